#pragma once
// Registers the painted theme pictures with the resource system (they live in a static
// library, whose resource initialiser the linker would otherwise drop). Idempotent.
namespace velmor {
void ensureShellArtwork();
}

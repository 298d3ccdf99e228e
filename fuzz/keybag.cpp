// The keybag comes from a backup's Manifest.plist and the per-file key from each
// Manifest.db row's keyed archive: both are untrusted. Parsing any bytes, unwrapping
// keys through the parsed class entries and reading a file key must never crash. The
// unlock itself is run only with the iteration counts bounded small, as the real
// bound would let one input take seconds.
#include "backup/history_model_itunes.h"

#include <cstddef>
#include <cstdint>

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Keybag keybag = historyModeliTunes::readiTunesBackupManifestPlistKeybag(bytes);

    // Give every entry a key so that the unwrap paths run on fuzzed wrapped keys.
    for (auto it = keybag.classKeys.begin(); it != keybag.classKeys.end(); ++it) {
        it->insert("KEY", it->value("WPKY").leftJustified(32, '\0', true));
        (void)historyModeliTunes::unwrapKeyForClass(keybag, it.key(), it->value("WPKY").leftJustified(40, '\0', true));
        (void)historyModeliTunes::AESUnwrap(it->value("KEY"), it->value("WPKY"));
    }

    const auto small = [&](const char* tag) {
        const QByteArray v = keybag.attrs.value(tag);
        return v.size() < 4 || (quint8(v[0]) == 0 && quint8(v[1]) == 0 && quint8(v[2]) == 0 && quint8(v[3]) < 8);
    };
    if (small("ITER") && small("DPIC")) {
        Keybag copy = keybag;
        (void)historyModeliTunes::unlockWithPasscodeV2(copy, QStringLiteral("pw"), nullptr);
        (void)historyModeliTunes::unlockWithPasscode(keybag, QStringLiteral("pw"), nullptr);
    }

    FileAtom atom;
    atom.file = bytes;
    atom.hasFile = true;
    (void)historyModeliTunes::wrappedFileKey(atom);
    atom.source = FileAtom::Source::ManifestMbdb;
    atom.unknown1 = bytes;
    (void)historyModeliTunes::wrappedFileKey(atom);
    return 0;
}

#pragma once
#include <QString>

// Writes the demo database (and the picture its picture message points at, under the
// database's folder as "~"). False when it cannot be written.
bool writeDemoDatabase(const QString& path);

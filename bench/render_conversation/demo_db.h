#pragma once
#include <QString>

// Writes the demo database (and the picture its picture message points at, under the
// database's folder as "~"). False when it cannot be written.
bool writeDemoDatabase(const QString& path);

// Writes a WhatsApp chat database (ChatStorage.sqlite), its contacts (ContactsV2.sqlite)
// and the media files its messages point at ("Media/...") into the folder. False when
// they cannot be written.
bool writeWhatsAppDemoDatabase(const QString& folder);

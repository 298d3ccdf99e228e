// Which UDIDs name a folder in a backup folder.
#include "backup/device_udid.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(DeviceUdid, OnlyTheRealFormNamesAFolder)
{
    QTemporaryDir backups;
    const struct {
        const char* udid;
        bool accepted;
    } cases[] = {
        {"00008110-001A2B3C4D5E6F70", true},                  // newer phones: 8 + "-" + 16
        {"a1b2c3d4e5f60718293a4b5c6d7e8f9012345678", true},   // older phones: 40 digits
        {"A1B2C3D4E5F60718293A4B5C6D7E8F9012345678", true},
        {"a1b2c3d4e5f60718293a4b5c6d7e8f90123456789", false}, // 41 characters
        {"", false},
        {"..", false},
        {"../../..", false},
        {"00008110/001A2B3C", false},
        {"00008110-001A2B3C4D5E6F7G", false},
        {"0000 8110", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.udid);
        const auto folder = deviceBackupFolder(backups.path(), QString::fromLatin1(c.udid));
        EXPECT_EQ(folder.has_value(), c.accepted);
        if (folder) {
            EXPECT_EQ(*folder, backups.path() + '/' + QString::fromLatin1(c.udid));
        }
    }
}

} // namespace
} // namespace velmor

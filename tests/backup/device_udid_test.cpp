// Which UDIDs name a folder in a backup folder.
#include "backup/device_udid.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(DeviceUdid, OnlyTheRealFormNamesAFolder)
{
    QTemporaryDir backups;
    const char* const notAUdid = "it is not a UDID (1 to 40 hexadecimal digits and \"-\")";
    const struct {
        const char* udid;
        const char* refusal; // null: accepted
    } cases[] = {
        {"00008110-001A2B3C4D5E6F70", nullptr},                  // newer phones: 8 + "-" + 16
        {"a1b2c3d4e5f60718293a4b5c6d7e8f9012345678", nullptr},   // older phones: 40 digits
        {"A1B2C3D4E5F60718293A4B5C6D7E8F9012345678", nullptr},
        {"a1b2c3d4e5f60718293a4b5c6d7e8f90123456789", notAUdid}, // 41 characters
        {"", "it is empty"},
        {"..", notAUdid},
        {"../../..", notAUdid},
        {"00008110/001A2B3C", notAUdid},
        {"00008110-001A2B3C4D5E6F7G", notAUdid},
        {"0000 8110", notAUdid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.udid);
        QString why;
        const auto folder = deviceBackupFolder(backups.path(), QString::fromLatin1(c.udid), &why);
        EXPECT_EQ(folder.has_value(), c.refusal == nullptr);
        if (folder) {
            EXPECT_EQ(*folder, backups.path() + '/' + QString::fromLatin1(c.udid));
        } else {
            EXPECT_EQ(why, QString::fromUtf8(c.refusal));
        }
    }
    // A refused UDID is the phone's word: shown without its control characters, cut short.
    EXPECT_EQ(printableUdid(QStringLiteral("../\n../x")), QStringLiteral("../?../x"));
    EXPECT_EQ(printableUdid(QString(100, u'a')), QString(64, u'a') + QStringLiteral("…"));
}

} // namespace
} // namespace velmor

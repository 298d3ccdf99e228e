#pragma once
// A WhatsApp store over a private working folder (the selected backup's "whatsapp/"),
// with the test kit's database builders at the names the store reads.
#include "kit/fake_app_services.h"
#include "kit/whatsapp_db.h"
#include "readers/chat/whatsapp_message_manager.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace velmor::test {

inline const QString kOwner = QStringLiteral("4915559999@s.whatsapp.net");
inline const QString kAnna = QStringLiteral("4915550001@s.whatsapp.net");
inline const QString kBen = QStringLiteral("4915550002@s.whatsapp.net");
inline const QString kCara = QStringLiteral("4915550003@s.whatsapp.net");
inline const QString kGroup = QStringLiteral("120363000000000001@g.us");

class WhatsappTest : public ::testing::Test {
protected:
    WhatsappTest()
    {
        services.currentSource = HistoryIndexCellBackup;
        folder = services.typeDataDir(HistoryIndexCellBackup) + QStringLiteral("whatsapp/");
        QDir().mkpath(folder);
        store.setWorkingFolder(folder);
        services.managers[MessageSourceiOSWhatsApp] = &store;
    }

    QString path(const QString& name) const { return folder + name; }

    // Reads the chat database at ChatStorage.sqlite as the store's last step does.
    bool readChats(bool fromBackup = true)
    {
        store.setFMessageDBPath(path(QStringLiteral("ChatStorage.sqlite")));
        return store.readSMSDBiOS(2, 40, ProgressNotifyMain, fromBackup);
    }

    // The normal list's message of a row.
    TMessageRecordPtr live(qint64 rowid) const
    {
        return const_cast<WhatsappMessageManager&>(store).GetMessageRecordList(MessageDBTypeNormal)
            .value(QStringLiteral("1-%1-0").arg(rowid));
    }
    TMessageIndexRecordPtr conversation(qint64 session, quint64 list = MessageDBTypeNormal)
    {
        return store.GetMessageIndexList(list).value(QString::number(session));
    }

    kit::FakeAppServices services;
    QString folder;
    WhatsappMessageManager store{MessageSourceiOSWhatsApp};
};

} // namespace velmor::test

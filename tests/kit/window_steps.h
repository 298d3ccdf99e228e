#pragma once
// Steps the window tests take as a user would, on the application's own objects.
#include "app/application.h"
#include "app/main_window_controller.h"
#include "kit/sample_phone.h"
#include "platform/files.h"
#include "ui/conversation/conversation_list_view.h"
#include "ui/conversation/conversation_ports.h"

#include <QString>
#include <QStringList>

namespace velmor::kit {

// Writes the sample phone as a backup named udid in the system backup folder; answers
// the backup's folder, or nothing (and why in error) when it could not be written.
inline QString addSamplePhoneBackup(const QString& udid, const SamplePhoneOptions& options = {},
                                    QString* error = nullptr)
{
    const QString folder = files::systemBackupFolder() + "/" + udid + "/";
    return writeSamplePhoneBackup(folder, options, error) ? folder : QString();
}

// A click on the history list's row of key, through the handler a user's click reaches.
inline void clickHistoryRow(MainWindowController& c, const QString& key)
{
    HistoryIndexController& h = c.historyIndexController();
    h.selectRow(h.historyCellsSort().indexOf(key));
    c.historyIndexClickByCell(h.getCellByKey(key));
}

// The names the conversation list shows, in list order.
inline QStringList listedNames(Application& app)
{
    QStringList names;
    SSMessageIndexView* list = app.conversationList().list();
    for (int i = 0; i < list->numberOfRows(); ++i)
        names << list->cellAtRow(i)->GetIndexAddress();
    return names;
}

} // namespace velmor::kit

#pragma once
// The window's state in one value: what it shows, which history row is selected and where
// its files lie, what the save wizard works on and whether a print job renders. Its one
// owner is the window controller (app/), which changes it on the main thread and tells of
// every change with one signal; every other part reads a copy, so the layers below the
// window can take one with them (a job keeps the copy it started with).
#include "model/enums.h"

#include <QString>
#include <QVariantMap>

namespace velmor {

struct WindowState {
    // CurrentMessageSourceDisplay, CurrentDBTypeMainDisplay: the source and list shown.
    MessageSourceType shownSource = MessageSourceiOSSMS;
    MessageDBType shownList = MessageDBTypeNormal;
    // CurrentMessageSourceCopy, CurrentDBTypeMainCopy: what the save wizard works on; they
    // follow the shown pair whenever it is set.
    MessageSourceType savedSource = MessageSourceiOSSMS;
    MessageDBType savedList = MessageDBTypeNormal;
    // isPrinting: a print or PDF job is rendering conversations (output cells take the
    // save options' font size).
    bool printing = false;

    // getCurrentSource: the type of the selected history row (HistoryIndexCellNone when
    // none is selected).
    HistoryIndexCellType historyType = HistoryIndexCellNone;
    // That type's folder in the data folder ("…/backup/"); the data folder itself for a
    // type without one.
    QString typeFolder;
    // The selected row's path: the backup's folder for a backup row and the connected
    // iPhone's row (the catalogue's key of its record), the file for an archive row.
    QString historyPath;
    // "ProductVersion" of the phone the selected row's messages come from: the backup
    // record's for a backup row and the connected iPhone's row, the archive description's
    // for an archive row; empty otherwise.
    QString productVersion;
    // currentDeviceInfo: the description of the archive last opened (readDeviceInfo),
    // empty when none was.
    QVariantMap deviceInfo;
    // The data folder "<data home>/Velmor Handset Message Keeper/" (ends in "/").
    QString dataFolder;

    bool operator==(const WindowState&) const = default;
};

// The selected row holds Messenger data: the Facebook row, or an archive whose
// description names Messenger as its source.
bool selectedItemHoldsMessenger(const WindowState& state);
// The selected row holds the iPhone messages and both WhatsApp stores: the connected
// iPhone, a backup, or an archive that is not of Messenger.
bool selectedItemHoldsPhoneMessages(const WindowState& state);

} // namespace velmor

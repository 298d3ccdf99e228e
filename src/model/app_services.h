#pragma once
// What the lower layers need of the window controller and its views. app/ installs the
// real implementation; tests install a fake. Every method has a harmless default so that
// code below the window runs (and is tested) without one.
#include "model/enums.h"
#include "model/message_manager.h"
#include "model/progress_sink.h"
#include "model/search_result.h"

#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmor {


class AppServices {
public:
    virtual ~AppServices() = default;

    // The data folder "<data home>/Velmor Handset Message Keeper/" (ends in "/").
    virtual QString dataFolder() const;
    // getDeviceTypeDataDir: the data folder of a HistoryIndexCellType ("device/" for 6
    // and 9, "backup/" for 7, "attachment/" for 8, "facebook/" for 10; the data folder
    // itself otherwise). Ends in "/".
    virtual QString getDeviceTypeDataDir(int historyIndexCellType) const;
    // getCurrentSource: the HistoryIndexCellType of the selected history row (0 none).
    virtual int getCurrentSource() const { return 0; }
    // The folder of the selected row's type as getDeviceTypeDataDir gives it, or with
    // relative its name alone ("attachment/"; empty when the type has no folder of its own).
    QString selectedTypeDataDir(bool relative) const;
    // The name of a HistoryIndexCellType's folder in the data folder, ending in "/"; empty
    // for a type without one (no selection, a group header).
    static QString deviceTypeFolderName(int historyIndexCellType);

    // The progress model; nullptr when nothing shows progress.
    virtual ProgressSink* progress() { return nullptr; }
    // stopReadDeletedMessageFlag: 1 when the user asked the deleted-record recovery to stop.
    virtual int stopReadDeletedMessageFlag() const { return 0; }
    // setDontClick: the interface lock.
    virtual void setDontClick(bool locked) {}

    // The store of a MessageSourceType (nullptr when there is none).
    virtual MessageManager* messageManager(int messageSource) { return nullptr; }
    // Data access by source, as the window controller gives it: the conversations by key,
    // their keys newest first, and the messages by key of a MessageSourceType and
    // MessageDBType; nullptr / nullopt when the source has no store.
    MessageIndexDictionary* GetMessageIndexList(int messageSource,
                                                quint64 dbTypeMain);
    std::optional<MessageIndexSortList> GetMessageIndexListSort(int messageSource, quint64 dbTypeMain);
    MessageRecordDictionary* GetMessageRecordList(int messageSource, quint64 dbTypeMain);

    // Attachment loaders: fetch a file into the data folder on demand (copying or
    // decrypting it out of a backup at most once per record) and answer whether it exists.
    // loadAttachmentiOSSMS: domain ("MediaDomain"), attachment key; out: record, path, destPath.
    virtual bool loadAttachmentiOSSMS(const QString& domain, const QString& key, QVariantMap* record, QString* path,
                                      QString* destPath) { return false; }
    // loadAttachmentiOSWhatsApp: source (1 WhatsApp, else Business), media key, media file (true)
    // or its thumbnail; out: path, destPath.
    virtual bool loadAttachmentiOSWhatsApp(int messageSource, const QString& key, bool fullOrThumb, QString* path,
                                           QString* destPath) { return false; }
    // loadAttachmentMessenger: attachment key; out: record, destPath.
    virtual bool loadAttachmentMessenger(const QString& key, QVariantMap* record, QString* destPath) { return false; }
    // loadAttachmentPreview: source file, destination base path, MIME type; out: small
    // preview path; resolution in dots per inch (horizontal used).
    virtual bool loadAttachmentPreview(const QString& path, const QString& destPath, const QString& destMime,
                                       QString* previewSmallPath, QSizeF resolution) { return false; }

    // The search panel's hits.
    virtual SearchResultDictionary* searchResults() { return nullptr; }
    // readDeviceInfo: the archive description of the current source's data folder.
    virtual QVariantMap currentDeviceInfo() { return {}; }

    // The busy overlay with a text (and a note and a bundle SVG picture name).
    virtual void showLoaderView(bool showProgress, const QString& text, const QString& note, bool inSearchMode,
                                const QString& imageSVG) {}
};

// The installed implementation (a default one that does nothing when none is installed).
AppServices& appServices();
// Installs services (not owned; nullptr restores the default). Answers the previous one.
AppServices* installAppServices(AppServices* services);

} // namespace velmor

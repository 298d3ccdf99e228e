#pragma once
// TMimeChecker: classifies attachments by file name and MIME type. A fixed table maps
// file extensions to MIME types for attachments whose database row has none; extensions
// the table lacks are asked of the system's MIME database (shared-mime-info through
// QMimeDatabase). The table is immutable once built, so any thread may classify.
#include "model/enums.h"

#include <QHash>
#include <QString>

namespace velmor {

class TMimeChecker {
public:
    // The one checker, built on first use (thread-safe).
    static TMimeChecker* sharedInstance();

    // Classifies an attachment named fileName whose stored MIME type is mime (null or empty
    // when the row has none). messageType gets the kind, ext1/ext2 the canonical extensions
    // with their leading dot (empty when there is none). Answers false only when nothing
    // at all is known (kind MessageTypeUndetermined).
    bool GetMimeTypeDetails(const QString& fileName, const QString& mime, MessageTypeFlag& messageType,
                            QString& ext1, QString& ext2) const;

    // MIME type of an extension without dot (case-insensitive): the table's value, else the
    // system's preferred type for that extension, else the empty text.
    QString GetMIMEFromExt(const QString& ext) const;
    // Human-readable kind of an extension (through its MIME type); empty when unknown.
    QString descriptionFromExt(const QString& ext) const;
    // Human-readable kind of a MIME type from the system's MIME database; "Pages Document"
    // for the table's private "customerized/pages"; empty otherwise.
    QString descriptionFromMIME(const QString& mime) const;

    // The extension table: lower-case extension without dot -> MIME type.
    const QHash<QString, QString>& FExtMIME() const { return extMime_; }

    TMimeChecker(const TMimeChecker&) = delete;
    TMimeChecker& operator=(const TMimeChecker&) = delete;

private:
    TMimeChecker();
    QHash<QString, QString> extMime_;
};

} // namespace velmor

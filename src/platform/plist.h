#pragma once
// Property lists (XML and binary) through libplist, as QVariant trees:
// dict -> QVariantMap, array -> QVariantList, string -> QString, integer -> qint64,
// real -> double, bool -> bool, date -> QDateTime (UTC), data -> QByteArray,
// UID -> PlistUid. An XML one-key {"CF$UID": n} dictionary is read as a UID too.
#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

namespace velmor {

struct PlistUid {
    quint64 value = 0;
    bool operator==(const PlistUid&) const = default;
};

namespace plist {

enum class Format { Xml, Binary };

// Parses XML or binary bytes; nullopt (and a reason in error) when they are no property list.
std::optional<QVariant> parse(const QByteArray& bytes, QString* error = nullptr);
std::optional<QVariant> readFile(const QString& path, QString* error = nullptr);

// Serialises a QVariant tree; values of other types are written as their text.
QByteArray serialize(const QVariant& value, Format format);
// Writes atomically (temporary file, then rename).
bool writeFile(const QString& path, const QVariant& value, Format format, QString* error = nullptr);

bool isUid(const QVariant& v);
// The UID's value, or nullopt when v holds no UID.
std::optional<quint64> uidValue(const QVariant& v);

} // namespace plist
} // namespace velmor

Q_DECLARE_METATYPE(velmor::PlistUid)

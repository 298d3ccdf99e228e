/*
 * Converts property-list bytes to QVariant trees and back. parse() sends bytes starting with
 * "bplist" to parseBinary() and the rest to libplist, whose tree toVariant() copies into Qt values
 * before it is freed. In the other direction fromVariant() builds a libplist tree and serialize()
 * turns that into XML or binary bytes. readFile() and writeFile() put file access around these
 * two. Both tree walks are recursive and carry their depth, so one limit bounds the nesting.
 */
#include "platform/plist.h"

#include "platform/files.h"
#include "platform/plist_binary.h"
#include "platform/apple_time.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <plist/plist.h>

#include <cmath>
#include <limits>
#include <memory>

namespace velmor::plist {

namespace {

// Frees a whole tree from its root. Items taken from an array or dictionary are borrowed from it,
// so only a root may be held by a Node.
struct PlistFree {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using Node = std::unique_ptr<void, PlistFree>;

constexpr int kMaxDepth = 256;
// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.

QVariant toVariant(plist_t node, int depth, bool& ok)
{
    // ok is shared by the whole recursion: once false it stops the loops of the enclosing
    // containers, and parse() discards the partial tree.
    if (depth > kMaxDepth) {
        ok = false;
        return {};
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return bool(b);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // libplist keeps signed values in two's complement in the same 64 bits.
        return QVariant::fromValue<qint64>(qint64(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    case PLIST_STRING: {
        uint64_t len = 0;
        const char* p = plist_get_string_ptr(node, &len);
        return p ? QString::fromUtf8(p, qsizetype(len)) : QString("");
    }
    case PLIST_DATA: {
        char* d = nullptr;
        uint64_t len = 0;
        // plist_get_data_val hands over an allocated copy, which must be freed here; the string
        // pointer above stays libplist's and must not be.
        plist_get_data_val(node, &d, &len);
        QByteArray out = d && len ? QByteArray(d, qsizetype(len)) : QByteArray("");
        free(d);
        return out;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Widening to 64 bits comes before the multiplication, which would overflow 32 bits. With
        // sec = 1 and usec = 500000 the result is 1500 ms past the 2001 epoch.
        const qint64 ms = (qint64(sec) + apple_time::kEpoch2001) * 1000 + usec / 1000;
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return QVariant::fromValue(PlistUid{v});
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        list.reserve(int(std::min<uint32_t>(n, 1u << 20)));
        for (uint32_t i = 0; i < n && ok; ++i)
            list.append(toVariant(plist_array_get_item(node, i), depth + 1, ok));
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        while (it && ok) {
            char* key = nullptr;
            plist_t val = nullptr;
            // The key is an allocated copy to free on both paths, the value is borrowed. A null
            // key or value marks the end of the dictionary.
            plist_dict_next_item(node, it, &key, &val);
            if (!key || !val) {
                free(key);
                break;
            }
            map.insert(QString::fromUtf8(key), toVariant(val, depth + 1, ok));
            free(key);
        }
        free(it);
        // XML has no UID element; keyed archives write {"CF$UID": n} in its place.
        if (map.size() == 1 && map.contains(QStringLiteral("CF$UID"))) {
            // {"CF$UID": 5} becomes PlistUid{5}, while a negative number or a text under that key
            // leaves the dictionary as it is.
            const QVariant v = map.value(QStringLiteral("CF$UID"));
            if (v.typeId() == QMetaType::LongLong && v.toLongLong() >= 0)
                return QVariant::fromValue(PlistUid{quint64(v.toLongLong())});
        }
        return map;
    }
    default:
        return {};
    }
}

// Returns a new node that the caller owns; adding it to an array or dictionary passes ownership to
// that container. Past the depth limit one string node stands for the subtree, as there is no
// error to return.
plist_t fromVariant(const QVariant& v, int depth)
{
    if (depth > kMaxDepth)
        return plist_new_string("");
    // Tested ahead of the switch, where a UID would fall to the default case and be written as
    // text. The exact type is compared because canConvert alone also accepts types that merely
    // convert.
    if (v.canConvert<PlistUid>() && v.metaType() == QMetaType::fromType<PlistUid>())
        return plist_new_uid(v.value<PlistUid>().value);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(v.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::Char:
    case QMetaType::SChar:
        return plist_new_uint(uint64_t(v.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return plist_new_uint(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return plist_new_data(b.constData(), uint64_t(b.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 ms = v.toDateTime().toMSecsSinceEpoch() - apple_time::kEpoch2001 * 1000;
        // Rounds down, not toward zero, so that the microseconds are never negative: 1500 ms
        // before 2001 gives sec = -2 and 500000 microseconds.
        const qint64 sec = qint64(std::floor(double(ms) / 1000.0));
        return plist_new_date(int32_t(sec), int32_t((ms - sec * 1000) * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t arr = plist_new_array();
        for (const QVariant& item : v.toList())
            plist_array_append_item(arr, fromVariant(item, depth + 1));
        return arr;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), fromVariant(it.value(), depth + 1));
        return dict;
    }
    default:
        return plist_new_string(v.toString().toUtf8().constData());
    }
}

} // namespace

std::optional<QVariant> parse(const QByteArray& bytes, QString* error)
{
    // Binary lists are read by our own bounds-checked reader: libplist's value getters
    // abort on strings with embedded NULs, which a damaged file can hold.
    if (bytes.startsWith("bplist"))
        return parseBinary(bytes, error);
    // The size is passed on as 32 bits, so larger input is refused instead of being cut by the
    // cast.
    if (bytes.size() < 8 || bytes.size() > std::numeric_limits<int32_t>::max()) {
        if (error)
            *error = QStringLiteral("not a property list: %1 bytes").arg(bytes.size());
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root) {
        if (error)
            *error = QStringLiteral("not a property list");
        return std::nullopt;
    }
    Node owner(root);
    bool ok = true;
    QVariant out = toVariant(root, 0, ok);
    if (!ok) {
        if (error)
            *error = QStringLiteral("property list nested too deeply");
        return std::nullopt;
    }
    return out;
}

std::optional<QVariant> readFile(const QString& path, QString* error)
{
    // A named pipe in a property list's place would block an ordinary open for ever.
    QFile f;
    if (!files::openRegularFile(f, path, error))
        return std::nullopt;
    return parse(f.readAll(), error);
}

// Has no way to report a failure: if libplist yields no buffer, the result is an empty array. The
// buffer is copied before libplist frees it.
QByteArray serialize(const QVariant& value, Format format)
{
    Node root(fromVariant(value, 0));
    char* out = nullptr;
    uint32_t len = 0;
    if (format == Format::Xml) {
        plist_to_xml(root.get(), &out, &len);
        QByteArray bytes(out, qsizetype(len));
        plist_to_xml_free(out);
        return bytes;
    }
    plist_to_bin(root.get(), &out, &len);
    QByteArray bytes(out, qsizetype(len));
    plist_to_bin_free(out);
    return bytes;
}

bool writeFile(const QString& path, const QVariant& value, Format format, QString* error)
{
    return files::atomicWrite(path, serialize(value, format), error);
}

// Compares the exact type, so a plain integer is no UID even where its value would fit.
bool isUid(const QVariant& v)
{
    return v.metaType() == QMetaType::fromType<PlistUid>();
}

std::optional<quint64> uidValue(const QVariant& v)
{
    if (!isUid(v))
        return std::nullopt;
    return v.value<PlistUid>().value;
}

} // namespace velmor::plist

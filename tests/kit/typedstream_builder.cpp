/*
 * Appends typedstream bytes to one buffer and numbers what it writes, so that later items can
 * point back at earlier ones. Strings and objects are numbered apart, each from 0 in writing
 * order, and number n is written as n - 110. The order of calls is therefore part of the data: a
 * type string goes before its values, and each beginObject needs its endObject.
 */
#include "kit/typedstream_builder.h"

namespace velmor::kit {

namespace {
constexpr qint64 kFirstReference = -110;
}

TypedStreamWriter::TypedStreamWriter()
{
    out_.append(char(4)).append(char(11)).append("streamtyped");
    integer(1000);
}

TypedStreamWriter& TypedStreamWriter::integer(qint64 v)
{
    auto le = [this](quint64 x, int n) {
        for (int i = 0; i < n; ++i)
            out_.append(char((x >> (8 * i)) & 0xff));
    };
    // Bytes 0x80 to 0x91 (-128 to -111) are kept for tags, so these values take the two-byte form:
    // -111 becomes 81 91 FF, and 1000 becomes 81 E8 03.
    if (v >= -110 && v <= 127) {
        out_.append(char(v));
    } else if (v >= INT16_MIN && v <= INT16_MAX) {
        out_.append(char(0x81));
        le(quint64(v), 2);
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
        out_.append(char(0x82));
        le(quint64(v), 4);
    } else {
        out_.append(char(0x87));
        le(quint64(v), 8);
    }
    return *this;
}

TypedStreamWriter& TypedStreamWriter::sharedString(const QByteArray& s)
{
    auto it = strings_.find(s);
    if (it != strings_.end())
        return integer(it->second + kFirstReference);
    const int n = int(strings_.size());
    strings_[s] = n;
    out_.append(char(0x84));
    return unsharedString(s);
}

TypedStreamWriter& TypedStreamWriter::unsharedString(const QByteArray& s)
{
    integer(s.size());
    out_.append(s);
    return *this;
}

TypedStreamWriter& TypedStreamWriter::beginObject(const QList<QPair<QByteArray, int>>& classChain)
{
    out_.append(char(0x84));
    ++objects_;
    for (const auto& [name, version] : classChain) {
        auto it = classes_.find(name);
        // A known class stands for the rest of its chain too, so no 0x85 follows. In
        // archivedAttributedString the first object is 0 and its classes 1 to 3, so the second
        // object writes NSObject as 3 - 110 = -107.
        if (it != classes_.end())
            return objectReference(it->second);
        classes_[name] = objects_++;
        out_.append(char(0x84));
        sharedString(name);
        integer(version);
    }
    out_.append(char(0x85));
    return *this;
}

TypedStreamWriter& TypedStreamWriter::endObject()
{
    out_.append(char(0x86));
    return *this;
}

TypedStreamWriter& TypedStreamWriter::objectReference(int n)
{
    return integer(n + kFirstReference);
}

TypedStreamWriter& TypedStreamWriter::raw(const QByteArray& b)
{
    out_.append(b);
    return *this;
}

TypedStreamWriter& TypedStreamWriter::nsString(const QString& s)
{
    types("@");
    beginObject({{"NSString", 1}, {"NSObject", 0}});
    types("+").unsharedString(s.toUtf8());
    return endObject();
}

QByteArray archivedAttributedString(const QString& text, const QList<QPair<QString, QString>>& attributes)
{
    TypedStreamWriter w;
    w.types("@").beginObject({{"NSMutableAttributedString", 0}, {"NSAttributedString", 0}, {"NSObject", 0}});
    w.types("@").beginObject({{"NSMutableString", 1}, {"NSString", 1}, {"NSObject", 0}});
    w.types("+").unsharedString(text.toUtf8()).endObject();
    // The run length counts UTF-16 units, while the text above is prefixed with its UTF-8 byte
    // count: for "é" these are 1 and 2.
    w.types("iI").integer(1).integer(text.size());
    w.types("@").beginObject({{"NSDictionary", 0}, {"NSObject", 0}});
    w.types("i").integer(attributes.size());
    for (const auto& [key, value] : attributes) {
        w.nsString(key);
        w.nsString(value);
    }
    w.endObject();
    w.endObject();
    return w.bytes();
}

} // namespace velmor::kit

#pragma once
// Writes typedstream bytes (the non-keyed Foundation archive the Messages database keeps
// in message.attributedBody) for fixtures: numbers, shared strings with back-references,
// class chains, objects, and a ready-made archived attributed string.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <map>

namespace velmor::kit {

class TypedStreamWriter {
public:
    TypedStreamWriter(); // writes the little-endian header

    // A number in head form (one byte, or 0x81/0x82/0x87 and 2, 4 or 8 bytes).
    TypedStreamWriter& integer(qint64 v);
    // A shared string: a new literal the first time, a back-reference afterwards.
    TypedStreamWriter& sharedString(const QByteArray& s);
    // An unshared string: length and bytes.
    TypedStreamWriter& unsharedString(const QByteArray& s);
    // Starts a group with its type string ("@", "iI", "+", ...).
    TypedStreamWriter& types(const QByteArray& t) { return sharedString(t); }
    // Opens a new object of the class chain (most derived first, root class last; the
    // classes written before are referenced). Close it with endObject().
    TypedStreamWriter& beginObject(const QList<QPair<QByteArray, int>>& classChain);
    TypedStreamWriter& endObject();
    // A back-reference to the n-th entry of the object table (objects, classes, C strings).
    TypedStreamWriter& objectReference(int n);
    TypedStreamWriter& raw(const QByteArray& b);
    // One "@" group holding a new NSString.
    TypedStreamWriter& nsString(const QString& s);

    int objectCount() const { return objects_; }
    QByteArray bytes() const { return out_; }

private:
    QByteArray out_;
    std::map<QByteArray, int> strings_;
    std::map<QByteArray, int> classes_;
    int objects_ = 0;
};

// An archived NSMutableAttributedString of text with one run whose attributes are the
// given string pairs (none: an empty dictionary), as the Messages database stores it.
QByteArray archivedAttributedString(const QString& text, const QList<QPair<QString, QString>>& attributes = {});

} // namespace velmor::kit

#pragma once
// Reader of the old, non-keyed Foundation archive format ("typedstream", written by
// NSArchiver), in which the Messages database keeps a message's attributed body.
//
// Layout of a stream:
//   header   streamer version (1 byte, 4), signature length (1 byte, 11), signature
//            "streamtyped" (little-endian numbers) or "typedstream" (big-endian),
//            system version (an integer, 1000)
//   body     groups of typed values: a type string (shared string, e.g. "@", "iI",
//            "[6c]", "{_NSRange=QQ}") followed by one value per type in it
// Numbers are "heads": one signed byte that is the value itself unless it falls in the
// tag range -128..-111; tag -127 (0x81) is followed by 2 bytes, -126 (0x82) by 4,
// -121 (0x87) by 8, -125 (0x83) by a float or double; -124 (0x84) opens a new string,
// class or object, -123 (0x85) is nil, -122 (0x86) ends an object. Any other head is a
// back-reference: head - (-110) indexes the shared-string table (type strings, class
// names) or the object table (objects, classes, C strings, in order of appearance).
//
// The reader keeps back-references as table indices and never copies a referenced
// object, bounds its nesting and its total number of values, and checks every length
// against the buffer: any malformed stream ends in a failure with the reason.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace velmor::typedstream {

struct Value {
    enum class Kind : quint8 {
        Nil,      // nil object, class, string, or an ignored "!" field
        Integer,  // c C s S i I l L q Q B
        Real,     // f d
        Bytes,    // "+" unshared string, "[Nc]" byte array, ":" selector, "%" atom
        CString,  // "*"
        Object,   // "@": ref indexes Archive::table
        Class,    // "#": ref indexes Archive::table
        Compound, // array of other elements, or struct: items
    };
    Kind kind = Kind::Nil;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes;
    int ref = -1;
    std::vector<Value> items;
};

struct Group {
    std::vector<QByteArray> encodings; // one per value
    std::vector<Value> values;
};

struct ClassInfo {
    QByteArray name;
    qint64 version = 0;
    int superRef = -1; // table index of the superclass, -1 for a root class
};

struct Object {
    int classRef = -1; // table index of the object's class
    std::vector<Group> groups;
};

struct Archive {
    enum class EntryKind : quint8 { Object, Class, CString };
    struct Entry {
        EntryKind kind;
        int index; // into objects, classes or cstrings
    };
    std::vector<Entry> table;
    std::vector<Object> objects;
    std::vector<ClassInfo> classes;
    std::vector<QByteArray> cstrings;
    std::vector<Group> roots;

    // The object a value refers to (nullptr for nil or a non-object value).
    const Object* object(const Value& v) const;
    // The object's most derived class name, and whether className appears on its class chain.
    QByteArray className(const Object& o) const;
    bool isKindOf(const Object& o, const char* className) const;
    // The first value of the first root group when it is an object.
    const Object* rootObject() const;
};

// Decodes a whole stream; nullopt with the reason in error for anything malformed.
std::optional<Archive> decode(const QByteArray& bytes, QString* error = nullptr);

// Common Foundation objects as QVariant: NSString -> QString, NSNumber/NSValue -> qint64 or
// double, NSData -> QByteArray, NSArray/NSSet -> QVariantList, NSDictionary -> QVariantMap,
// NSDate -> QDateTime (UTC), NSURL -> QString (resolved against its base), NSAttributedString
// -> its plain text; NSNull and unknown classes -> a null QVariant.
QVariant toVariant(const Archive& archive, const Value& value);

// The parts of an archived NSAttributedString the message reader needs.
struct AttributedString {
    QString text;
    QVariantMap attributesAtZero; // attributes of the run holding character 0
};

// Decodes an archived attributed string (NSAttributedString or a subclass as the root
// object); nullopt with the reason for a malformed stream or another root class.
std::optional<AttributedString> decodeAttributedString(const QByteArray& bytes, QString* error = nullptr);

} // namespace velmor::typedstream

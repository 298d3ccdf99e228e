#pragma once
// The persisted user defaults: a property list in the data folder holding the five keys
// the application keeps between runs, written (atomically) whenever a value changes.
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace velmor {

class UserDefaults {
public:
    // The file "userdefaults.plist" in the data folder (ending in "/").
    explicit UserDefaults(const QString& dataFolder);

    QString path() const { return path_; }
    // The stored value; invalid when the key is absent.
    QVariant value(const QString& key) const { return values_.value(key); }
    bool contains(const QString& key) const { return values_.contains(key); }
    // Stores and writes the file; writing an unchanged value writes nothing.
    void setValue(const QString& key, const QVariant& value);

    static const QStringList& persistedKeys();

private:
    QString path_;
    QVariantMap values_;
};

} // namespace velmor

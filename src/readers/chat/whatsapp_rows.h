#pragma once
// Column lookup of the WhatsApp readers: at a table's first row the positions of the
// columns a reader uses are taken by exact name and kept for the later rows. A required
// column the result lacks makes the reader take no row of that table; an optional one
// reads as "" (text) or 0 (number).
#include "platform/sqlite.h"

#include <QHash>
#include <QString>

#include <functional>
#include <initializer_list>

namespace velmor {

struct RowColumns {
    bool found = false;
    QHash<QString, int> positions;

    // Takes the positions; false when a required column is missing.
    bool find(const SqliteStatement& st, std::initializer_list<const char*> required,
              std::initializer_list<const char*> optional = {})
    {
        found = true;
        bool complete = true;
        for (const char* name : required) {
            const int i = st.indexOf(QLatin1String(name));
            positions.insert(QLatin1String(name), i);
            complete = complete && i >= 0;
        }
        for (const char* name : optional)
            positions.insert(QLatin1String(name), st.indexOf(QLatin1String(name)));
        return complete;
    }
    int at(const char* name) const { return positions.value(QLatin1String(name), -1); }
    bool has(const char* name) const { return at(name) >= 0; }
    // NULL and a missing column read as "".
    QString text(const SqliteStatement& st, const char* name) const
    {
        const int i = at(name);
        return i < 0 ? QString("") : st.textAt(i);
    }
    // The value as SQLite's 32-bit integer reading gives it.
    qint32 integer32(const SqliteStatement& st, const char* name) const
    {
        const int i = at(name);
        return i < 0 ? 0 : qint32(st.integerAt(i));
    }
    qint64 integer64(const SqliteStatement& st, const char* name) const
    {
        const int i = at(name);
        return i < 0 ? 0 : st.integerAt(i);
    }
    double real(const SqliteStatement& st, const char* name) const
    {
        const int i = at(name);
        return i < 0 ? 0.0 : st.realAt(i);
    }
    QByteArray blob(const SqliteStatement& st, const char* name) const
    {
        const int i = at(name);
        return i < 0 ? QByteArray() : st.blobAt(i);
    }
};

// Runs its function when it goes out of scope (closing a reader's connection on every path).
class ScopedClose {
public:
    explicit ScopedClose(std::function<void()> f) : f_(std::move(f)) {}
    ~ScopedClose() { f_(); }
    ScopedClose(const ScopedClose&) = delete;
    ScopedClose& operator=(const ScopedClose&) = delete;

private:
    std::function<void()> f_;
};

} // namespace velmor

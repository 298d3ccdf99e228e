#pragma once
// The command line of a bench tool: flags without a value, options with one, and
// positional words. A word starting with "-" that is neither, or an option without its
// value, makes the line wrong (ok false): the tool prints its usage. A number option whose
// value is not a whole number ends the tool with a line naming it (status 2), rather than
// running it with 0 or the default in its place.
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace velmor::bench {

class BenchArgs {
public:
    BenchArgs(int argc, char** argv, const QStringList& flags, const QStringList& options)
    {
        tool_ = argc > 0 ? QString::fromLocal8Bit(argv[0]).section(QLatin1Char('/'), -1) : QString();
        for (int i = 1; i < argc; ++i) {
            const QString word = QString::fromLocal8Bit(argv[i]);
            if (flags.contains(word)) {
                flags_.insert(word);
            } else if (options.contains(word)) {
                if (i + 1 >= argc) {
                    ok_ = false;
                    return;
                }
                values_.insert(word, QString::fromLocal8Bit(argv[++i]));
            } else if (word.startsWith(QLatin1Char('-'))) {
                ok_ = false;
                return;
            } else {
                positional_ << word;
            }
        }
    }

    bool ok() const { return ok_; }
    bool has(const QString& name) const { return flags_.contains(name) || values_.contains(name); }
    QString value(const QString& option, const QString& def = {}) const { return values_.value(option, def); }
    qint64 number(const QString& option, qint64 def) const
    {
        if (!values_.contains(option))
            return def;
        bool ok = false;
        const qint64 n = values_.value(option).toLongLong(&ok);
        if (!ok) {
            std::fprintf(stderr, "%s: %s takes a whole number, not \"%s\"\n", qPrintable(tool_), qPrintable(option),
                         qPrintable(values_.value(option)));
            std::exit(2);
        }
        return n;
    }
    const QStringList& positional() const { return positional_; }

private:
    QString tool_;
    bool ok_ = true;
    QSet<QString> flags_;
    QMap<QString, QString> values_;
    QStringList positional_;
};

} // namespace velmor::bench

#include "export/output_names.h"

#include "platform/dates.h"

#include <QFileInfo>

#include <atomic>

namespace velmor {

// A name to number: the folder part (ending in "/"), the safe base name and the extension.
struct NameParts {
    QString folder, base, extension;
};

namespace {

std::atomic<quint64> g_probes{0};

bool taken(const QString& path)
{
    g_probes.fetch_add(1, std::memory_order_relaxed);
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString folderPart(const QString& folder)
{
    QString f = folder + QLatin1Char('/');
    f.replace(QStringLiteral("//"), QStringLiteral("/"));
    return f;
}

NameParts namePartsOf(const QString& folder, const QString& name, const QString& extension)
{
    const QString safe = safeOutputName(name);
    return {folderPart(folder), safe.isEmpty() ? QStringLiteral("1") : safe, extension};
}

NameParts filePartsOf(const QString& folder, const QString& fileName)
{
    QString safe = safeOutputName(fileName);
    if (safe.isEmpty())
        safe = QStringLiteral("1");
    const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {folderPart(folder), safe, {}};
    return {folderPart(folder), safe.left(dot), safe.mid(dot)};
}

// The n-th name: base + ext for 0, base.n + ext after.
QString numbered(const NameParts& parts, quint64 n)
{
    return n == 0 ? parts.folder + parts.base + parts.extension
                  : parts.folder + parts.base + QStringLiteral(".%1").arg(n) + parts.extension;
}

// The first free name from the *number-th on; *number becomes its number.
QString firstFree(const NameParts& parts, quint64* number)
{
    quint64 n = *number;
    QString candidate = numbered(parts, n);
    while (taken(candidate))
        candidate = numbered(parts, ++n);
    *number = n;
    return candidate;
}

QString firstFree(const NameParts& parts)
{
    quint64 n = 0;
    return firstFree(parts, &n);
}

// The marks, embeddings, overrides and isolates that reorder the text around them: a
// name holding U+202E shows "evil\u202Etxt.exe" as "evilexe.txt" in every file manager.
bool reordersText(char16_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString safeOutputName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char(':') || reordersText(c.unicode()))
            continue;
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control;
        out.append(control || c == QLatin1Char('/') ? QLatin1Char('-') : c);
    }
    // Every leading dot goes, after the ":" are removed (".:.x" would start with one
    // again): a name from data never makes a hidden file or folder, nor "." or "..".
    qsizetype dots = 0;
    while (dots < out.size() && out.at(dots) == QLatin1Char('.'))
        ++dots;
    return out.mid(dots);
}

QString GetFileNameNoConflict(const QString& folder, const QString& name, const QString& extension)
{
    return firstFree(namePartsOf(folder, name, extension));
}

QString fileNameNoConflict(const QString& folder, const QString& fileName)
{
    return firstFree(filePartsOf(folder, fileName));
}

QString FreeOutputNames::GetFileNameNoConflict(const QString& folder, const QString& name, const QString& extension)
{
    return answer(namePartsOf(folder, name, extension));
}

QString FreeOutputNames::fileNameNoConflict(const QString& folder, const QString& fileName)
{
    return answer(filePartsOf(folder, fileName));
}

QString FreeOutputNames::answer(const NameParts& parts)
{
    // The folder part ends in "/" and a safe name holds none, so folder and base stand apart;
    // NUL never occurs in a path.
    quint64& number = lastNumbers_[parts.folder + parts.base + QChar(0) + parts.extension];
    return firstFree(parts, &number);
}

quint64 outputNameProbes() { return g_probes.load(std::memory_order_relaxed); }

QString proposedArchiveName(const QString& alias, const QDateTime& now)
{
    const QString date = dates::format(double(now.toSecsSinceEpoch()), QStringLiteral("yyyy-MM-dd"));
    const QString safe = safeOutputName(alias);
    return (safe.isEmpty() ? date : safe + QLatin1Char('.') + date) + QStringLiteral(".vmsb");
}

} // namespace velmor

#include "export/output_names.h"

#include "platform/dates.h"

#include <QFileInfo>

#include <atomic>

namespace velmor {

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

// base + ext, else base.n + ext for the first n from 1 that is free.
QString firstFree(const QString& folder, const QString& base, const QString& extension)
{
    QString candidate = folder + base + extension;
    for (quint64 n = 1; taken(candidate); ++n)
        candidate = folder + base + QStringLiteral(".%1").arg(n) + extension;
    return candidate;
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
    const QString safe = safeOutputName(name);
    return firstFree(folderPart(folder), safe.isEmpty() ? QStringLiteral("1") : safe, extension);
}

QString fileNameNoConflict(const QString& folder, const QString& fileName)
{
    QString safe = safeOutputName(fileName);
    if (safe.isEmpty())
        safe = QStringLiteral("1");
    const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return firstFree(folderPart(folder), safe, {});
    return firstFree(folderPart(folder), safe.left(dot), safe.mid(dot));
}

quint64 outputNameProbes() { return g_probes.load(std::memory_order_relaxed); }

QString proposedArchiveName(const QString& alias, const QDateTime& now)
{
    const QString date = dates::format(double(now.toSecsSinceEpoch()), QStringLiteral("yyyy-MM-dd"));
    const QString safe = safeOutputName(alias);
    return (safe.isEmpty() ? date : safe + QLatin1Char('.') + date) + QStringLiteral(".vmsb");
}

} // namespace velmor

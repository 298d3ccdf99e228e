#pragma once
// Reading and writing whole files in tests: a missing file reads as empty, a write makes
// the folders above the file and fails the test when the file cannot be opened. The pages
// of a PDF Qt wrote are counted by their page objects.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

namespace velmor::kit {

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// The pages of the PDF at path (0 for a missing file).
inline qsizetype pdfPageCount(const QString& path)
{
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?!s)"));
    return QString::fromLatin1(readAll(path)).count(page);
}

} // namespace velmor::kit

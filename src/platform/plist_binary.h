#pragma once
// Reader of binary property lists ("bplist00") over untrusted bytes.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace velmor::plist {

std::optional<QVariant> parseBinary(const QByteArray& bytes, QString* error = nullptr);

} // namespace velmor::plist

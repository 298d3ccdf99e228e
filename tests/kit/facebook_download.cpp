#include "kit/facebook_download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <json/writer.h>

namespace velmor::kit {

namespace {

QByteArray write(const Json::Value& value, bool indented)
{
    Json::StreamWriterBuilder b;
    b.settings_["indentation"] = indented ? "  " : "";
    b.settings_["emitUTF8"] = true;
    return QByteArray::fromStdString(Json::writeString(b, value));
}

} // namespace

QByteArray facebookJson(const Json::Value& value)
{
    const QByteArray raw = write(value, true);
    QByteArray out;
    out.reserve(raw.size() + raw.size() / 8);
    static const char hex[] = "0123456789abcdef";
    for (char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.append(c);
        } else {
            // Raw bytes above 0x7F stand only inside strings of the writer's output.
            out.append("\\u00");
            out.append(hex[b >> 4]);
            out.append(hex[b & 15]);
        }
    }
    return out;
}

QByteArray plainJson(const Json::Value& value)
{
    return write(value, true);
}

bool writeDownloadFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

Json::Value fbMessage(const char* sender, qint64 timestampMs, const char* content)
{
    Json::Value m(Json::objectValue);
    m["sender_name"] = sender;
    m["timestamp_ms"] = Json::Int64(timestampMs);
    if (content)
        m["content"] = content;
    m["is_geoblocked_for_viewer"] = false;
    return m;
}

Json::Value fbMedia(const QString& uri)
{
    Json::Value o(Json::objectValue);
    o["uri"] = uri.toStdString();
    o["creation_timestamp"] = 1700000000;
    return o;
}

} // namespace velmor::kit

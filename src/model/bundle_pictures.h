#pragma once
// Pictures and SVG icons of the application's own resources. They are built into the
// binary with the Qt resource system: src/resources/resources.qrc, prefix "/resources",
// so the picture "smscontact1.2x" of type "png" is ":/resources/smscontact1.2x.png".
// These loaders do not cache; commonController's resource cache calls them once per key.
// Safe on worker threads (QImage and QSvgRenderer only).
#include <QImage>
#include <QSizeF>
#include <QString>

namespace velmor {

// The folder the resources are read from: ":/resources" unless a test pointed it elsewhere.
QString bundleResourceFolder();
// Tests point the loaders at a folder of pictures they made; an empty text restores ":/resources".
void setBundleResourceFolder(const QString& folder);
// "<folder>/<name>.<type>".
QString bundleResourcePath(const QString& name, const QString& type);

// The resource "<name>.<type>" decoded as a picture (PNG, BMP, ICNS or any other format
// the decoders read); null when there is no such resource or it does not decode.
QImage loadBundlePicture(const QString& name, const QString& type);

// The resource "<name>.svg" rendered at size points (1 pixel a point, transparent
// background); null when there is no such icon, it is not valid SVG, or size is empty.
QImage renderBundleSvg(const QString& name, QSizeF size);

} // namespace velmor

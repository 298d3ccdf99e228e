#pragma once
// Walking keyed archives (NSKeyedArchiver property lists) without instantiating the
// archived classes: the functions only navigate and check types.
//
// The archive is a dictionary {"$objects": array, "$top": {"root": UID}, ...} parsed by
// platform/plist.h. Every function takes "$objects" as root. A UID is a PlistUid: an
// index into "$objects"; UID 0 (the "$null" marker) is never followed. An archived
// object is a dictionary with "$class" (UID of {"$classname": name}) and its fields;
// collections keep "NS.objects" / "NS.keys" (arrays of UIDs), URLs "NS.relative", dates
// "NS.time" (seconds since 2001-01-01), data "NS.data".
//
// The bool functions clear their out-parameters first, so false always leaves them empty.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace velmor::ka {

// The UID's index when value is a UID, else 0.
quint64 kaGetUIDFromObject(const QVariant& value);
// The "$classname" of the object's "$class"; empty when object is no archived object.
QString kaGetClassName(const QVariant& object, const QVariantList& root);
// root[uid] for a UID other than 0 inside root; else an invalid QVariant.
QVariant kaGetObjectFromUID(const QVariant& uid, const QVariantList& root);

// The text at uid.
bool kaGetValueFromUID_NSString(const QVariant& uid, const QVariantList& root, QString* value);
// An "NSURL" object: the text at its "NS.relative" UID.
bool kaGetValueFromUID_NSURL(const QVariant& uid, const QVariantList& root, QString* value);
// An "NSDate" object: "NS.time" truncated to whole seconds, as a UTC date.
bool kaGetValueFromUID_NSDate(const QVariant& uid, const QVariantList& root, QDateTime* value);
// An "NSArray" object: its "NS.objects" as stored (elements are still UIDs).
bool kaGetValueFromUID_NSArray(const QVariant& uid, const QVariantList& root, QVariantList* value);
// The object at uid decoded by kaGetValueFromObject_NSDictionary.
bool kaGetValueFromUID_NSDictionary(const QVariant& uid, const QVariantList& root, QVariantMap* value);
// An "NSDictionary" / "NSMutableDictionary" object with "NS.keys" and "NS.objects" of
// equal length: pairs whose key resolves to a text and whose value resolves to anything
// (values stay archived objects for the caller to decode further).
bool kaGetValueFromObject_NSDictionary(const QVariant& object, const QVariantList& root, QVariantMap* value);
// Raw data as it is, or an "NSData" / "NSMutableData" object's "NS.data".
bool kaGetValueFromObject_NSData(const QVariant& object, const QVariantList& root, QByteArray* value);
// A "RichLinkImageAttachmentSubstitute" object: the text at its "MIMEType" UID and its
// "richLinkImageAttachmentSubstituteIndex" number (stored directly).
bool kaGetValueFromUID_RichLinkImageAttachmentSubstitute(const QVariant& uid, const QVariantList& root,
                                                         QString* MIMEType,
                                                         qint64* richLinkImageAttachmentSubstituteIndex);

} // namespace velmor::ka

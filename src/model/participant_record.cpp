/*
 * Copies and compares contact and participant records and works out the text shown for them. A
 * participant's name comes from its matched contact through personDisplayName, and falls back to
 * the joined addresses when there is no contact or the contact yields no name. The default
 * avatar's initials use the first and last name alone, so a contact known only by nickname has
 * none. An empty name part counts as unknown.
 */
#include "model/participant_record.h"

#include "model/common_controller.h"

#include <QTextBoundaryFinder>

namespace velmor {

namespace {

// The first user-perceived character (grapheme cluster) of s.
QString firstGrapheme(const QString& s)
{
    if (s.isEmpty())
        return {};
    // An accented letter or an emoji can span several UTF-16 units, and a cut after one unit could
    // split it. The one-unit cut serves only when the finder reports no boundary.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    const qsizetype end = finder.toNextBoundary();
    return end <= 0 ? s.left(1) : s.left(end);
}

// Compares size and data pointer, so equal texts held in separate buffers count as different.
bool sameText(const QString& a, const QString& b)
{
    return a.size() == b.size() && a.constData() == b.constData();
}

} // namespace

TMessagePersonRecordPtr TMessagePersonRecord::copy() const
{
    auto c = std::make_shared<TMessagePersonRecord>();
    c->m_Key = m_Key;
    c->m_FirstName = m_FirstName;
    c->m_LastName = m_LastName;
    c->m_FullName = m_FullName;
    c->m_NickName = m_NickName;
    c->m_Organization = m_Organization;
    if (!m_icon.isNull())
        c->m_icon = m_icon;
    return c;
}

bool TMessagePersonRecord::isSame(const TMessagePersonRecord& other) const
{
    return sameText(m_FirstName, other.m_FirstName) && sameText(m_LastName, other.m_LastName)
        && sameText(m_FullName, other.m_FullName) && sameText(m_Organization, other.m_Organization)
        && sameText(m_NickName, other.m_NickName);
}

std::optional<QString> TMessagePersonRecord::defaultInitials() const
{
    const bool hasFirst = !m_FirstName.isEmpty();
    const bool hasLast = !m_LastName.isEmpty();
    if (hasFirst && hasLast) {
        // A family name in a script of 3-byte characters (Chinese, Japanese, Korean) is
        // shown alone, as the phone does.
        const QString a = firstGrapheme(m_LastName);
        const QString b = firstGrapheme(m_FirstName);
        // The size is that of the whole cluster in UTF-8: "李" takes 3 bytes and is returned alone,
        // "É" takes 2 and goes on to be joined.
        if (a.toUtf8().size() >= 3)
            return a;
        if (b.toUtf8().size() >= 3)
            return b;
        // The first name's initial leads: Anna Berg has b = "A" and a = "B", giving "AB".
        return (b + a).toUpper();
    }
    if (hasLast)
        return firstGrapheme(m_LastName).toUpper();
    if (hasFirst)
        return firstGrapheme(m_FirstName).toUpper();
    return std::nullopt;
}

QString personDisplayName(const TMessagePersonRecord& p)
{
    if (!p.NickName().isEmpty())
        return p.NickName();
    if (!p.FullName().isEmpty())
        return p.FullName();
    if (!p.FirstName().isEmpty() && !p.LastName().isEmpty()) {
        // The order matters only when both parts are known; an invalid QVariant reads as false,
        // which puts the first name first.
        const bool familyFirst = commonController::sharedInstance()
                                     .getVar(QStringLiteral("DisplayNameOrderReverseIniDeviceSettings"), QVariant())
                                     .toBool();
        return familyFirst ? p.LastName() + QLatin1Char(' ') + p.FirstName()
                           : p.FirstName() + QLatin1Char(' ') + p.LastName();
    }
    if (!p.FirstName().isEmpty())
        return p.FirstName();
    if (!p.LastName().isEmpty())
        return p.LastName();
    return p.Organization();
}

TMessageAccountRecordPtr TMessageAccountRecord::copy() const
{
    auto c = std::make_shared<TMessageAccountRecord>();
    c->m_Key = m_Key;
    c->m_HandleID = m_HandleID;
    c->m_Addresses = m_Addresses;
    // The contact is duplicated rather than shared, so changing the copy's contact leaves this
    // participant's alone.
    if (m_ABPersonRecord)
        c->m_ABPersonRecord = m_ABPersonRecord->copy();
    c->m_AppAdd = m_AppAdd;
    c->m_IsAdmin = m_IsAdmin;
    return c;
}

void TMessageAccountRecord::addAddress(const QString& address)
{
    // Null differs from empty here: an empty text that is not null is appended and takes an index.
    if (address.isNull())
        return;
    m_Addresses.append(address);
}

QString TMessageAccountRecord::getAddresses(qsizetype index) const
{
    // With the addresses "a" and "b", -1 gives "ab", 1 gives "b" and 2 gives the empty text.
    if (index == -1)
        return m_Addresses.join(QString());
    if (index < 0 || index >= m_Addresses.size())
        return {};
    return m_Addresses.at(index);
}

QString TMessageAccountRecord::getContactName(int flags, qsizetype) const
{
    // Tested first, so it also wins over ContactNameAddressOnly.
    if ((flags & ContactNameOmitAppAdded) && m_AppAdd)
        return {};
    if ((flags & ContactNameAddressOnly) || !m_ABPersonRecord)
        return getAddresses(-1);
    const QString name = personDisplayName(*m_ABPersonRecord);
    if (name.isEmpty())
        return getAddresses(-1);
    // A contact known by name only (a WhatsApp account without a number) keeps no
    // brackets: "Anna Berg", never "Anna Berg()".
    const QString addresses = getAddresses(-1);
    // The two-argument arg() fills both places in one pass, so a "%2" inside the name stays as it
    // is.
    if ((flags & ContactNameAddressInParentheses) && !addresses.isEmpty())
        return QStringLiteral("%1(%2)").arg(name, addresses);
    return name;
}

} // namespace velmor

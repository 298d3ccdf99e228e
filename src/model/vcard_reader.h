#pragma once
// A small reader of vCard files (versions 2.1, 3.0 and 4.0), enough for the contact-card
// bubble: the first contact's given and family names, its organisation and its picture.
//
// It takes any bytes: text that is not a vCard gives no contact, a damaged one gives what
// could be read. Lines folded with a leading space or tab are joined; vCard 2.1
// quoted-printable values (with their soft line breaks) and base64 pictures, inline or as
// "data:" addresses, are decoded; "\," "\;" "\n" escapes are undone; property names may
// carry a group prefix ("item1.ORG") and are matched without regard to case.
#include <QByteArray>
#include <QList>
#include <QString>

namespace velmor {

struct VCardContact {
    QString givenName;
    QString familyName;
    QString organization;
    QByteArray photo; // the picture's bytes as stored (JPEG, PNG ...); empty without one

    bool hasName() const { return !givenName.isEmpty() || !familyName.isEmpty(); }
};

// Every contact between BEGIN:VCARD and END:VCARD, in file order (a card cut short at the
// end of the data counts). Empty when there is none.
QList<VCardContact> readVCards(const QByteArray& data);

// The name a contact card is known by, from the first contact of a vCard file's data: its
// given and family names joined by one space ("Jane " for a given name alone) when it has
// either, else its organisation; empty without a contact or a name. The card's bubble shows
// it, and the text save writes it, so the two always agree.
QString contactCardName(const VCardContact& contact);
QString contactCardName(const QByteArray& data);

} // namespace velmor

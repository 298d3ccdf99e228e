// The contact-card reader: names, organisation and picture out of vCard files of every
// version, folded and encoded as phones write them, and any bytes without a crash.
#include "model/vcard_reader.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// Expected texts are UTF-8 and describe the first contact; contacts is the number of cards the
// reader should find in the whole input.
struct CardCase {
    const char* name;
    QByteArray data;
    int contacts;
    const char* given;
    const char* family;
    const char* organization;
};

TEST(VCardReader, NamesAndOrganisationOfTheFirstContact)
{
    // N lists the family name before the given name, and ORG keeps just its first part: "Acme
    // Tools;Sales" gives "Acme Tools". An escaped separator is plain text, so "O\;Neil;Mary"
    // splits once. Unfolding removes the line break and one space or tab: "Kuro", break, space,
    // "sawa" gives "Kurosawa". In the quoted-printable case the "=" at the line end joins the next
    // line, so both characters of the given name survive. A card without END still counts, while
    // an N line outside any card does not.
    const CardCase cases[] = {
        {"3.0 with CR LF", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\nEND:VCARD\r\n", 1, "Jane",
         "Doe", ""},
        {"given name only", "BEGIN:VCARD\nVERSION:3.0\nN:;Jane;;;\nEND:VCARD\n", 1, "Jane", "", ""},
        {"organisation only", "BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nORG:Acme Tools;Sales\nEND:VCARD\n", 1, "", "",
         "Acme Tools"},
        {"group prefix, lower case", "begin:vcard\nitem1.org:Harbour Caf\xC3\xA9\nend:vcard\n", 1, "", "",
         "Harbour Caf\xC3\xA9"},
        {"escaped separators", "BEGIN:VCARD\nN:O\\;Neil;Mary\\, Ann\nORG:Smith\\, Jones & Co\nEND:VCARD\n", 1,
         "Mary, Ann", "O;Neil", "Smith, Jones & Co"},
        {"folded with space and tab", "BEGIN:VCARD\nN:Kuro\n sawa;Aki\n\tra;;;\nEND:VCARD\n", 1, "Akira", "Kurosawa",
         ""},
        {"2.1 quoted-printable UTF-8 with a soft break",
         "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=B1=B1=E7=94=B0;=E5=A4=AA=\n=E9=83=8E;;;\n"
         "END:VCARD\n",
         1, "\xE5\xA4\xAA\xE9\x83\x8E", "\xE5\xB1\xB1\xE7\x94\xB0", ""},
        {"Arabic", "BEGIN:VCARD\nN:\xD8\xB9\xD9\x84\xD9\x8A;\xD8\xB9\xD9\x85\xD8\xB1\nEND:VCARD\n", 1,
         "\xD8\xB9\xD9\x85\xD8\xB1", "\xD8\xB9\xD9\x84\xD9\x8A", ""},
        {"two contacts: the first counts", "BEGIN:VCARD\nN:A;B\nEND:VCARD\nBEGIN:VCARD\nN:C;D\nEND:VCARD\n", 2, "B",
         "A", ""},
        {"cut short before END", "BEGIN:VCARD\nVERSION:4.0\nN:Lee;Sam", 1, "Sam", "Lee", ""},
        {"not a vCard", "Hello, this is a text file\nN:Doe;John\n", 0, "", "", ""},
        {"empty", "", 0, "", "", ""},
    };
    for (const CardCase& c : cases) {
        const QList<VCardContact> contacts = readVCards(c.data);
        // Fatal, because contacts[0] below would be out of range if the reader found no card.
        ASSERT_EQ(contacts.size(), c.contacts) << c.name;
        if (!c.contacts)
            continue;
        EXPECT_EQ(contacts[0].givenName, QString::fromUtf8(c.given)) << c.name;
        EXPECT_EQ(contacts[0].familyName, QString::fromUtf8(c.family)) << c.name;
        EXPECT_EQ(contacts[0].organization, QString::fromUtf8(c.organization)) << c.name;
    }
}

// A real encoded picture, so the photo tests handle the same kind of binary data as a card would,
// including bytes that are not text.
QByteArray smallPng()
{
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer must be open for writing before save can put the encoded bytes into it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Base64 folded at 74 characters with the given continuation prefix.
QByteArray folded(const QByteArray& base64, const QByteArray& prefix)
{
    QByteArray out;
    // The first piece gets no prefix, since it continues the PHOTO line itself. 100 characters,
    // for instance, become a line of 74 and then the prefix with the remaining 26.
    for (qsizetype i = 0; i < base64.size(); i += 74)
        out += (i ? prefix : QByteArray()) + base64.mid(i, 74) + "\r\n";
    return out;
}

TEST(VCardReader, PictureInEveryForm)
{
    const QByteArray png = smallPng();
    const QByteArray b64 = png.toBase64();
    ASSERT_GT(b64.size(), 74); // the picture really spans several lines
    // Each form marks base64 in its own way: ENCODING=b, ENCODING=BASE64 or a data address. In the
    // 2.1 case the extra line break after the folded text makes the blank line that ends the
    // picture, as its continuation lines have no leading space to mark them.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"3.0 ENCODING=b folded", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane\r\nPHOTO;ENCODING=b;TYPE=PNG:" +
                                      folded(b64, " ") + "END:VCARD\r\n"},
        {"2.1 BASE64, bare continuation lines and a blank line",
         "BEGIN:VCARD\nVERSION:2.1\nPHOTO;PNG;ENCODING=BASE64:" + folded(b64, "") + "\nEND:VCARD\n"},
        {"4.0 data address", "BEGIN:VCARD\nVERSION:4.0\nPHOTO:data:image/png;base64," + folded(b64, "\t") +
                                 "END:VCARD\n"},
    };
    for (const auto& c : cases) {
        const QList<VCardContact> contacts = readVCards(c.data);
        ASSERT_EQ(contacts.size(), 1) << c.name;
        // Compares the stored file bytes and not a decoded image, so one character lost or added
        // while joining lines is noticed.
        EXPECT_EQ(contacts[0].photo, png) << c.name;
    }
    // A picture given by its web address is not fetched.
    EXPECT_TRUE(readVCards("BEGIN:VCARD\nPHOTO;VALUE=uri:https://example.com/a.jpg\nEND:VCARD\n")[0].photo.isEmpty());
}

TEST(VCardReader, AnyBytesGiveAnAnswer)
{
    // Inputs that once troubled line joining and decoding: a lone "=" soft break at the end,
    // a half escape, a nested BEGIN, NUL and high bytes, base64 that is not.
    static const char binary[] = "BEGIN:VCARD\n\0\xff\xfe:\x80\nPHOTO;ENCODING=b:!!!!\n====\nEND:VCARD";
    // The binary input is given with its length because it contains a NUL, at which a plain C
    // string would end; the -1 leaves out the literal's own terminator. Checks below refer to the
    // nested BEGIN input by its index 2, so keep the order.
    const QByteArray inputs[] = {
        QByteArray("BEGIN:VCARD\nN;ENCODING=QUOTED-PRINTABLE:=\n=\n=4"),
        QByteArray("BEGIN:VCARD\nN:a\\"),
        QByteArray("BEGIN:VCARD\nBEGIN:VCARD\nN:x;y\nEND:VCARD"),
        QByteArray(binary, sizeof(binary) - 1),
        QByteArray(5000, '\n'),
        QByteArray("BEGIN:VCARD\nPHOTO;ENCODING=b:") + QByteArray(20000, 'A'),
    };
    // Nothing is compared here: returning at all, for each input, is the requirement.
    for (const QByteArray& input : inputs)
        (void)readVCards(input);
    // A BEGIN inside an open card starts another contact, so one END still yields two. The N line
    // belongs to the inner card, which comes last.
    EXPECT_EQ(readVCards(inputs[2]).size(), 2);
    EXPECT_EQ(readVCards(inputs[2]).last().givenName, "y");
}

} // namespace
} // namespace velmor

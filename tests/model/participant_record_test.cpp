/*
 * Checks how a participant's display name, joined addresses, initials and copies are derived from
 * records built in memory. The participant helper turns a list of addresses and an optional Person
 * into an account record, and the name tests pass that record to getContactName with different
 * flags. The family-name-first setting lives in the shared controller rather than in the record,
 * so the test that switches it on also has to leave it off for whatever runs later. The last tests
 * separate what a copy carries over from what it drops, and shared text from merely equal text.
 */
#include "model/common_controller.h"
#include "model/participant_record.h"

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// Empty defaults let a case give just the leading fields: Person{"Ann"} sets first, while
// Person{"", "", "", "", "Acme"} reaches organization. Cases rely on the field order, so a new
// field belongs at the end.
struct Person {
    const char* first = "";
    const char* last = "";
    const char* full = "";
    const char* nick = "";
    const char* organization = "";
};

// A missing person leaves the account without any contact record. That differs from Person{},
// which attaches a contact whose texts are all empty.
TMessageAccountRecord participant(std::initializer_list<const char*> addresses, std::optional<Person> person,
                                  bool appAdd = false)
{
    TMessageAccountRecord a;
    for (auto* addr : addresses)
        a.addAddress(QString::fromUtf8(addr));
    if (person) {
        auto p = std::make_shared<TMessagePersonRecord>();
        p->setFirstName(QString::fromUtf8(person->first));
        p->setLastName(QString::fromUtf8(person->last));
        p->setFullName(QString::fromUtf8(person->full));
        p->setNickName(QString::fromUtf8(person->nick));
        p->setOrganization(QString::fromUtf8(person->organization));
        a.setABPersonRecord(p);
    }
    a.setAppAdd(appAdd);
    return a;
}

TEST(ParticipantName, Rules)
{
    struct Case {
        const char* name;
        TMessageAccountRecord account;
        int flags;
        const char* expected;
    };
    // Flag 1 adds the joined addresses in brackets, but just when there is both a name and some
    // address text. Flag 4 shows the address even for a known contact, and flag 0x10 blanks the
    // name of an app-added participant without a contact. Among the names, nickname beats full
    // name, which beats first plus last. With no name part at all the addresses stand in,
    // unbracketed even under flag 1: "+1+2".
    const Case cases[] = {
        {"no contact: addresses run together", participant({"+1555", "a@b.c"}, std::nullopt), 0, "+1555a@b.c"},
        {"no contact, flag 1", participant({"+1555", "a@b.c"}, std::nullopt), 1, "+1555a@b.c"},
        {"no contact, flag 0x10", participant({"+1555"}, std::nullopt), 0x10, "+1555"},
        {"made up, flag 0x10", participant({"+1555"}, std::nullopt, true), 0x10, ""},
        {"made up, no flag", participant({"+1555"}, std::nullopt, true), 0, "+1555"},
        {"first name", participant({"+1555"}, Person{"Ann"}), 0, "Ann"},
        {"first name, flag 1", participant({"+1555"}, Person{"Ann"}), 1, "Ann(+1555)"},
        {"flag 1 without addresses", participant({}, Person{"Ann"}), 1, "Ann"},
        {"flag 1 with an empty address", participant({""}, Person{"Ann"}), 1, "Ann"},
        {"flag 4", participant({"+1555"}, Person{"Ann"}), 4, "+1555"},
        {"first and last", participant({"+1"}, Person{"Anna", "Berg"}), 0, "Anna Berg"},
        {"nickname first", participant({"+1"}, Person{"Anna", "Berg", "Full", "Nicky"}), 0, "Nicky"},
        {"full name before parts", participant({"+1"}, Person{"Anna", "Berg", "Full"}), 0, "Full"},
        {"last only", participant({"+1"}, Person{"", "Berg"}), 0, "Berg"},
        {"organisation, flag 1", participant({"+1"}, Person{"", "", "", "", "Acme"}), 1, "Acme(+1)"},
        {"no name parts, flag 1", participant({"+1", "+2"}, Person{}), 1, "+1+2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.account.getContactName(c.flags, 0), QString::fromUtf8(c.expected)) << c.name;
}

TEST(ParticipantName, FamilyNameFirstSetting)
{
    auto& settings = commonController::sharedInstance();
    const QString key = QStringLiteral("DisplayNameOrderReverseIniDeviceSettings");
    const auto ann = participant({"+1"}, Person{"Anna", "Berg"});
    // The same record is asked again after each change, so the setting must be read at call time
    // and not baked into the record.
    settings.setVar(key, true);
    EXPECT_EQ(ann.getContactName(0, 0), QStringLiteral("Berg Anna"));
    settings.setVar(key, false);
    EXPECT_EQ(ann.getContactName(0, 0), QStringLiteral("Anna Berg"));
    // An invalid QVariant must give the same order as false, and it keeps a true value from
    // leaking into later tests through the shared controller.
    settings.setVar(key, QVariant());
    EXPECT_EQ(ann.getContactName(0, 0), QStringLiteral("Anna Berg"));
}

TEST(ParticipantAddresses, ByIndex)
{
    auto a = participant({"+1", "+2"}, std::nullopt);
    // The null address adds no text and the repeated "+1" is kept, so joining everything gives
    // "+1+2+1".
    a.addAddress(QString());
    a.addAddress(QStringLiteral("+1"));
    // Index -1 asks for all addresses run together; an index from 0 up picks a single one.
    EXPECT_EQ(a.getAddresses(-1), QStringLiteral("+1+2+1"));
    EXPECT_EQ(a.getAddresses(1), QStringLiteral("+2"));
    // An index past the end gives empty text, and so does -2: no negative index but -1 means
    // "all".
    EXPECT_TRUE(a.getAddresses(5).isEmpty());
    EXPECT_TRUE(a.getAddresses(-2).isEmpty());
    EXPECT_TRUE(TMessageAccountRecord().getAddresses(-1).isEmpty());
}

TEST(PersonInitials, Table)
{
    struct Case {
        const char* first;
        const char* last;
        std::optional<QString> expected;
    };
    // Two initials are paired and upper-cased when both first characters are short in UTF-8: "é"
    // takes two bytes and still gives "ÉZ". A first character of three bytes or more stands alone,
    // the family name's being preferred: 明 with 王 gives 王, while 明 with Wang gives 明.
    const Case cases[] = {
        {"John", "Smith", QStringLiteral("JS")},
        {"john", "smith", QStringLiteral("JS")},
        {"明", "王", QStringLiteral("王")},
        {"Ming", "王", QStringLiteral("王")},
        {"明", "Wang", QStringLiteral("明")},
        {"eve", "", QStringLiteral("E")},
        {"", "berg", QStringLiteral("B")},
        {"\U0001F600x", "Smith", QStringLiteral("\U0001F600")}, // a 4-byte first character is shown alone
        {"\u00e9mile", "Zola", QStringLiteral("\u00c9Z")},
        {"e\u0301mile", "Zola", QStringLiteral("e\u0301")}, // three UTF-8 bytes: shown alone, whole
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        TMessagePersonRecord p;
        p.setFirstName(QString::fromUtf8(c.first));
        p.setLastName(QString::fromUtf8(c.last));
        // The comparison is between optionals, so a record without names must return no value; an
        // empty string would fail the last case.
        EXPECT_EQ(p.defaultInitials(), c.expected) << c.first << " " << c.last;
    }
}

TEST(PersonRecord, CopyAndIdentity)
{
    TMessagePersonRecord p;
    p.setKey(QStringLiteral("7"));
    p.setFirstName(QStringLiteral("Ann"));
    p.setNote(QStringLiteral("note"));
    p.seticon(QByteArray("png"));
    const auto c = p.copy();
    EXPECT_EQ(c->Key(), QStringLiteral("7"));
    EXPECT_EQ(c->icon(), QByteArray("png"));
    // The note is dropped by copy(), while key, names and icon are carried over.
    EXPECT_TRUE(c->Note().isEmpty());
    // A field that was never set stays null in the copy instead of turning into an empty string.
    EXPECT_TRUE(c->Middle().isNull());
    // The copy has lost its note and still counts as the same, so the note plays no part in
    // isSame.
    EXPECT_TRUE(p.isSame(*c)) << "a copy shares its texts";

    TMessagePersonRecord other;
    // fromLatin1 builds a new string with its own storage, so the characters match p's but the
    // buffer does not.
    other.setFirstName(QString::fromLatin1("Ann"));
    EXPECT_FALSE(p.isSame(other)) << "equal text made separately is not the same";
}

TEST(ParticipantRecord, CopyCopiesTheContact)
{
    auto a = participant({"+1"}, Person{"Ann"});
    a.setKey(QStringLiteral("k"));
    a.setHandleID(QStringLiteral("3"));
    a.setIsAdmin(true);
    const auto c = a.copy();
    EXPECT_EQ(c->Key(), QStringLiteral("k"));
    EXPECT_EQ(c->HandleID(), QStringLiteral("3"));
    EXPECT_TRUE(c->IsAdmin());
    // Fatal on failure, because the lines below dereference this pointer.
    ASSERT_TRUE(c->ABPersonRecord());
    // The pointers must differ: the copy owns a separate contact, so changing one participant's
    // contact does not alter the other's.
    EXPECT_NE(c->ABPersonRecord(), a.ABPersonRecord());
    EXPECT_EQ(c->ABPersonRecord()->FirstName(), QStringLiteral("Ann"));
}

} // namespace

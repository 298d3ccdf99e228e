/*
 * Checks the conversion between Unix times and day keys such as "Nov 14, 2023" in several time
 * zones and languages. The zone and the locale are process-wide settings, so small guard objects
 * switch them and put UTC and en_US back at the end of a scope. Most expected numbers are exact
 * day boundaries, because errors in zone handling or in remembered days show up there first.
 */
#include "platform/dates.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmor;

namespace {

// Restores UTC after a test that moves to another zone.
struct ZoneGuard {
    // The destructor sets UTC and not the zone that was active before, so nested guards would not
    // return to the outer zone.
    explicit ZoneGuard(const QString& zone) { dates::setTimeZone(zone); }
    ~ZoneGuard() { dates::setTimeZone(QStringLiteral("UTC")); }
};

} // namespace

TEST(Dates, DayKeysInLocalZone)
{
    EXPECT_EQ(dates::dayKey(0), QStringLiteral("Jan 1, 1970"));
    EXPECT_EQ(dates::dayKey(1700000000), QStringLiteral("Nov 14, 2023"));
    EXPECT_EQ(dates::format(1700000000, QStringLiteral("yyyy-MM-dd HH:mm")), QStringLiteral("2023-11-14 22:13"));
    // 22:13 UTC is 07:13 the next morning in Tokyo, nine hours ahead, so the same time gets a
    // different key.
    ZoneGuard tokyo(QStringLiteral("Asia/Tokyo"));
    EXPECT_EQ(dates::dayKey(1700000000), QStringLiteral("Nov 15, 2023")) << "the local day, not the UTC day";
}

TEST(Dates, ParseDayKeyGivesStartOfLocalDay)
{
    EXPECT_EQ(dates::parseDayKey(QStringLiteral("Nov 14, 2023")), 1699920000.0);
    // Text that is no day key gives no value, which keeps it apart from 0, the valid start of Jan
    // 1, 1970.
    EXPECT_FALSE(dates::parseDayKey(QStringLiteral("not a day")).has_value());

    ZoneGuard ny(QStringLiteral("America/New_York"));
    // The day the clocks go back has 25 hours; it still starts at local midnight (UTC-4).
    EXPECT_EQ(dates::parseDayKey(QStringLiteral("Nov 5, 2023")), 1699156800.0);
    // On this day New York's clocks go forward and the day has 23 hours; its start must still map
    // back to the same key.
    EXPECT_EQ(dates::dayKey(*dates::parseDayKey(QStringLiteral("Mar 12, 2023"))), QStringLiteral("Mar 12, 2023"));
}

TEST(Dates, DayWhoseMidnightDoesNotExist)
{
    // Sao Paulo moved its clocks from 00:00 to 01:00 on 4 November 2018: the day starts at 01:00 local (03:00 UTC).
    ZoneGuard sp(QStringLiteral("America/Sao_Paulo"));
    const auto start = dates::parseDayKey(QStringLiteral("Nov 4, 2018"));
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, 1541300400.0);
    EXPECT_EQ(dates::dayKey(*start), QStringLiteral("Nov 4, 2018"));
    // Five hours into the day the start must still be 01:00 local time, not a midnight that was
    // skipped.
    EXPECT_EQ(dates::startOfLocalDay(1541300400.0 + 5 * 3600), 1541300400.0);
    // One second before the start is already the previous day, so there is no gap between the two.
    EXPECT_EQ(dates::dayKey(*start - 1), QStringLiteral("Nov 3, 2018"));
}

TEST(Dates, RemembersTheDaysMetOnlyWithinThem)
{
    // Days met before are reused, in any order; the boundaries and a zone change must not.
    EXPECT_EQ(dates::dayKey(1699919999), QStringLiteral("Nov 13, 2023"));
    // In UTC the days begin at multiples of 86400: 1699920000 is the first second of Nov 14 and
    // 1700006399 its last. The calls jump back and forth, so a remembered day with a bound off by
    // one second would give a wrong key.
    EXPECT_EQ(dates::dayKey(1699920000), QStringLiteral("Nov 14, 2023"));
    EXPECT_EQ(dates::dayKey(1700006399), QStringLiteral("Nov 14, 2023"));
    EXPECT_EQ(dates::dayKey(1700006400), QStringLiteral("Nov 15, 2023"));
    EXPECT_EQ(dates::dayKey(1699833600), QStringLiteral("Nov 13, 2023"));
    EXPECT_EQ(dates::dayKey(1699833599), QStringLiteral("Nov 12, 2023"));
    EXPECT_EQ(dates::dayKey(1700092799), QStringLiteral("Nov 15, 2023"));
    EXPECT_EQ(dates::dayKey(1699920000), QStringLiteral("Nov 14, 2023"));
    EXPECT_EQ(dates::dayKey(1700092800), QStringLiteral("Nov 16, 2023"));
    EXPECT_EQ(dates::parseDayKey(QStringLiteral("Nov 13, 2023")), 1699833600.0);
    EXPECT_EQ(dates::parseDayKey(QStringLiteral("Nov 15, 2023")), 1700006400.0);
    EXPECT_EQ(dates::format(1699919999, QStringLiteral("MMM d, yyyy")), QStringLiteral("Nov 13, 2023"));
    EXPECT_EQ(dates::parseDayKey(QStringLiteral("Nov 14, 2023")), 1699920000.0);
    {
        ZoneGuard ny(QStringLiteral("America/New_York"));
        // The 25-hour day: its last hour still belongs to it.
        EXPECT_EQ(dates::dayKey(1699156800), QStringLiteral("Nov 5, 2023"));
        // 24 and a half hours after the start is still the same day here. Assuming 86400 seconds
        // for a remembered day would give Nov 6.
        EXPECT_EQ(dates::dayKey(1699156800 + 24 * 3600 + 1800), QStringLiteral("Nov 5, 2023"));
        EXPECT_EQ(dates::dayKey(1699156800 + 25 * 3600), QStringLiteral("Nov 6, 2023"));
        // This time was Nov 15 in UTC a few lines up, but it is 19:00 on Nov 14 in New York, so
        // days remembered for UTC must not be used.
        EXPECT_EQ(dates::dayKey(1700006400), QStringLiteral("Nov 14, 2023"));
        // Midnight in New York is five hours later than in UTC: 1699920000 + 18000.
        EXPECT_EQ(dates::parseDayKey(QStringLiteral("Nov 14, 2023")), 1699938000.0);
    }
    // The guard has restored UTC, so the answers must change back as well.
    EXPECT_EQ(dates::dayKey(1700006400), QStringLiteral("Nov 15, 2023"));
    EXPECT_EQ(dates::parseDayKey(QStringLiteral("Nov 14, 2023")), 1699920000.0);
}

TEST(Dates, DayKeysFollowTheCurrentLocaleBothWays)
{
    // Returns to en_US, the language the other tests' keys are written in.
    struct LocaleGuard {
        explicit LocaleGuard(const char* name) { dates::setLocale(QString::fromLatin1(name)); }
        ~LocaleGuard() { dates::setLocale(QStringLiteral("en_US")); }
    };
    struct Case {
        const char* locale;
        double time;
        const char* key;
    } cases[] = {
        {"de_DE", 1583366400 + 3600, "M\u00e4rz 5, 2020"},
        {"fr_FR", 1578182400 + 60, "janv. 5, 2020"},
        {"ja_JP", 1578182400, "1\u6708 5, 2020"},
    };
    for (const auto& c : cases) {
        // Created anew in each round, so the locale is reset before the next case and after a
        // fatal failure too.
        LocaleGuard locale(c.locale);
        const QString key = dates::dayKey(c.time);
        // Just the month name follows the language; the order of month, day and year stays the
        // same.
        EXPECT_EQ(key, QString::fromUtf8(c.key)) << c.locale;
        const auto start = dates::parseDayKey(key);
        ASSERT_TRUE(start) << c.locale;
        // Rounding down to a multiple of 86400 gives the start of the day because the zone is UTC
        // here: 1583366400 + 3600 goes back to 1583366400.
        EXPECT_EQ(*start, std::floor(c.time / 86400) * 86400) << c.locale;
    }
    // The same day had a German key in the first case, so a key remembered under another language
    // must not be returned.
    EXPECT_EQ(dates::dayKey(1583366400), QStringLiteral("Mar 5, 2020"));
}

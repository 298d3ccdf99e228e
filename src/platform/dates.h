#pragma once
// Date formatting and parsing with ICU's LDML patterns ("MMM d, yyyy"), in the local
// time zone and the current locale. Times are seconds since 1970 as a double.
#include <QString>

#include <optional>
#include <utility>

namespace velmor::dates {

QString format(double unixTime, const QString& pattern);

// Parses text with the pattern (strictly); fields the pattern lacks are 0 / January 1.
std::optional<double> parse(const QString& text, const QString& pattern);

// The first instant of the local day that holds unixTime; on a day whose midnight does
// not exist (a daylight-saving jump at 00:00) that is the first valid time of the day.
double startOfLocalDay(double unixTime);

// The local calendar year (month false) or month (month true) holding unixTime: its first
// instant and the first instant of the next one (December is followed by January of the
// next year). Times before 1970 give negative bounds. nullopt for a time that is not finite.
std::optional<std::pair<double, double>> localPeriod(double unixTime, bool month);

// The day key of conversations, "MMM d, yyyy", and its parse back to the start of that day.
QString dayKey(double unixTime);
std::optional<double> parseDayKey(const QString& key);

// Whether two times fall in the same week of the same year of the Gregorian calendar
// (local time zone, the current locale's first weekday). False for a time that is not finite.
bool sameYearAndWeek(double unixTimeA, double unixTimeB);

// The IANA zone used from now on (empty: the host's zone, from TZ). Used by tests.
void setTimeZone(const QString& ianaId);
// The ICU locale used from now on ("en_US", "de_DE"; empty: from the environment).
void setLocale(const QString& name);

} // namespace velmor::dates

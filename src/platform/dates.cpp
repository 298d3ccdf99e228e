#include "platform/dates.h"

#include <QHash>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace velmor::dates {

namespace {

std::mutex g_mutex;
std::atomic<int> g_generation{0};

icu::UnicodeString toIcu(const QString& s)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), int32_t(s.size()));
}

QString fromIcu(const icu::UnicodeString& s)
{
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// ICU formatters are not thread-safe: each thread keeps its own, rebuilt when the
// zone or locale changes.
struct ThreadFormats {
    int generation = -1;
    std::map<QString, std::unique_ptr<icu::SimpleDateFormat>> formats;
    std::unique_ptr<icu::Calendar> calendar;
    // Readers book every message under its day key and parse the key back, for the
    // message and for the tail of its conversation, which may lie on another day: the
    // days met are kept, by their start (start -> end and key), and so are parsed keys.
    std::map<double, std::pair<double, QString>> days;
    QHash<QString, std::optional<double>> parsed;
};

// More days than a phone's history holds in any likely case; past it the caches restart.
constexpr size_t kDayCacheLimit = 100000;

ThreadFormats& threadFormats()
{
    thread_local ThreadFormats tf;
    const int gen = g_generation.load();
    if (tf.generation != gen) {
        tf.formats.clear();
        tf.calendar.reset();
        tf.days.clear();
        tf.parsed.clear();
        tf.generation = gen;
    }
    return tf;
}

QString formatUncached(double unixTime, const QString& pattern);

icu::SimpleDateFormat* formatter(const QString& pattern, bool utc = false)
{
    auto& tf = threadFormats();
    const QString cacheKey = utc ? QStringLiteral("UTC|") + pattern : pattern;
    auto it = tf.formats.find(cacheKey);
    if (it != tf.formats.end())
        return it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale;
    {
        std::lock_guard lock(g_mutex);
        locale = icu::Locale::getDefault();
    }
    auto fmt = std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), locale, status);
    if (U_FAILURE(status))
        return nullptr;
    fmt->setLenient(false);
    if (utc)
        fmt->adoptTimeZone(icu::TimeZone::getGMT()->clone());
    auto* raw = fmt.get();
    tf.formats.emplace(cacheKey, std::move(fmt));
    return raw;
}

icu::Calendar* calendar()
{
    auto& tf = threadFormats();
    if (!tf.calendar) {
        UErrorCode status = U_ZERO_ERROR;
        tf.calendar.reset(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
        if (U_FAILURE(status)) {
            tf.calendar.reset();
            return nullptr;
        }
        tf.calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    }
    return tf.calendar.get();
}

const QString kDayKeyPattern = QStringLiteral("MMM d, yyyy");

} // namespace

QString format(double unixTime, const QString& pattern)
{
    if (!std::isfinite(unixTime))
        return {};
    if (pattern == kDayKeyPattern)
        return dayKey(unixTime);
    return formatUncached(unixTime, pattern);
}

namespace {

QString formatUncached(double unixTime, const QString& pattern)
{
    auto* fmt = formatter(pattern);
    if (!fmt)
        return {};
    icu::UnicodeString out;
    fmt->format(UDate(unixTime * 1000.0), out);
    return fromIcu(out);
}

} // namespace

std::optional<double> parse(const QString& text, const QString& pattern)
{
    auto* fmt = formatter(pattern);
    if (!fmt)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const UDate d = fmt->parse(toIcu(text), status);
    if (U_FAILURE(status))
        return std::nullopt;
    return d / 1000.0;
}

// The first instant of the local day named by the era, year, month and day that `from`
// holds at `when` (setSkippedWallTimeOption makes a missing midnight the day's first
// valid time).
static std::optional<double> localDayStart(icu::Calendar& from, UDate when)
{
    auto* cal = calendar();
    if (!cal)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    from.setTime(when, status);
    const int32_t era = from.get(UCAL_ERA, status);
    const int32_t y = from.get(UCAL_YEAR, status);
    const int32_t m = from.get(UCAL_MONTH, status);
    const int32_t d = from.get(UCAL_DATE, status);
    cal->clear();
    cal->set(UCAL_ERA, era);
    cal->set(y, m, d, 0, 0, 0);
    const UDate start = cal->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return start / 1000.0;
}

static std::optional<double> parseDayKeyUncached(const QString& key);

std::optional<std::pair<double, double>> localPeriod(double unixTime, bool month)
{
    auto* cal = calendar();
    if (!cal || !std::isfinite(unixTime))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(UDate(unixTime * 1000.0), status);
    const int32_t era = cal->get(UCAL_ERA, status);
    const int32_t y = cal->get(UCAL_YEAR, status);
    const int32_t m = month ? cal->get(UCAL_MONTH, status) : 0;
    if (U_FAILURE(status))
        return std::nullopt;
    cal->clear();
    cal->set(UCAL_ERA, era);
    cal->set(y, m, 1, 0, 0, 0);
    const UDate start = cal->getTime(status);
    cal->add(month ? UCAL_MONTH : UCAL_YEAR, 1, status);
    const UDate end = cal->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return std::make_pair(start / 1000.0, end / 1000.0);
}

double startOfLocalDay(double unixTime)
{
    auto* cal = calendar();
    if (!cal || !std::isfinite(unixTime))
        return unixTime;
    return localDayStart(*cal, UDate(unixTime * 1000.0)).value_or(unixTime);
}

QString dayKey(double unixTime)
{
    if (!std::isfinite(unixTime))
        return {};
    auto& tf = threadFormats();
    // The day starting last at or before the time, when the time lies before its end.
    auto it = tf.days.upper_bound(unixTime);
    if (it != tf.days.begin()) {
        --it;
        if (unixTime < it->second.first)
            return it->second.second;
    }
    const QString key = formatUncached(unixTime, kDayKeyPattern);
    // A local day lasts 23 to 25 hours: 30 hours after its start lies in the next one.
    const double start = startOfLocalDay(unixTime);
    const double end = startOfLocalDay(start + 30 * 3600.0);
    if (start <= unixTime && unixTime < end) {
        if (tf.days.size() >= kDayCacheLimit)
            tf.days.clear();
        tf.days.insert_or_assign(start, std::make_pair(end, key));
    }
    return key;
}

std::optional<double> parseDayKey(const QString& key)
{
    auto& tf = threadFormats();
    if (const auto it = tf.parsed.constFind(key); it != tf.parsed.constEnd())
        return *it;
    auto start = parseDayKeyUncached(key);
    if (size_t(tf.parsed.size()) >= kDayCacheLimit)
        tf.parsed.clear();
    tf.parsed.insert(key, start);
    return start;
}

std::optional<double> parseDayKeyUncached(const QString& key)
{
    // Read the calendar day in UTC, where every midnight exists, then find where that
    // day starts in the local zone.
    auto* fmt = formatter(QStringLiteral("MMM d, yyyy"), true);
    if (!fmt)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const UDate utcMidnight = fmt->parse(toIcu(key), status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::unique_ptr<icu::Calendar> utcCal(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), status));
    if (U_FAILURE(status))
        return std::nullopt;
    return localDayStart(*utcCal, utcMidnight);
}

void setTimeZone(const QString& ianaId)
{
    std::lock_guard lock(g_mutex);
    if (ianaId.isEmpty())
        icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
    else
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(toIcu(ianaId)));
    ++g_generation;
}

void setLocale(const QString& name)
{
    std::lock_guard lock(g_mutex);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(name.isEmpty() ? icu::Locale("") : icu::Locale(name.toUtf8().constData()), status);
    ++g_generation;
}

bool sameYearAndWeek(double unixTimeA, double unixTimeB)
{
    if (!std::isfinite(unixTimeA) || !std::isfinite(unixTimeB))
        return false;
    UErrorCode status = U_ZERO_ERROR;
    auto cal = std::make_unique<icu::GregorianCalendar>(icu::Locale::getDefault(), status);
    if (U_FAILURE(status))
        return false;
    auto yearAndWeek = [&](double t) {
        cal->setTime(t * 1000.0, status);
        const int32_t year = cal->get(UCAL_YEAR, status);
        const int32_t week = cal->get(UCAL_WEEK_OF_YEAR, status);
        return std::pair{year, week};
    };
    const auto a = yearAndWeek(unixTimeA);
    const auto b = yearAndWeek(unixTimeB);
    return U_SUCCESS(status) && a == b;
}

} // namespace velmor::dates

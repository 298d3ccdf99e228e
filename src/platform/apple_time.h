#pragma once
// The phone's clock: its times count from 2001-01-01 00:00:00 UTC, in seconds, or in
// nanoseconds in the message databases of newer phones. Each rule that tells seconds from
// nanoseconds has its own bound, named for the rule.
#include <QtGlobal>

namespace velmor::apple_time {

// Seconds from 1970-01-01 to 2001-01-01 (UTC).
inline constexpr qint64 kEpoch2001 = 978307200;

// A live message database's "date" above this is nanoseconds (10^16 itself is seconds).
inline constexpr qint64 kLiveDateNanosecondsAbove = 10'000'000'000'000'000;
// A "date" carved out of free space (deleted rows) above this is nanoseconds.
inline constexpr double kCarvedDateNanosecondsAbove = 1e17;
// A message record's time (seconds since 1970) above this is nanoseconds.
inline constexpr double kRecordTimeNanosecondsAbove = 1e17;

// A live "date" in whole seconds since 2001: nanoseconds are divided, the rest dropped.
inline constexpr qint64 liveDateSeconds(qint64 raw)
{
    return raw > kLiveDateNanosecondsAbove ? raw / 1'000'000'000 : raw;
}

} // namespace velmor::apple_time

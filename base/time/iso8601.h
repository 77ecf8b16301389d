#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace base::time {

using UtcMicros = std::chrono::sys_time<std::chrono::microseconds>;

// Reads an ISO 8601 date-time: "YYYY-MM-DD" or "YYYYMMDD" (a signed year has six digits), then
// optionally "T", "t" or a blank and "hh:mm[:ss[.fraction]]" or "hhmm[ss[.fraction]]", then
// optionally "Z", "z", "+hh", "+hh:mm" or "+hhmm" (or "-"). Without a zone the time is local.
// The instant is kept to the microsecond (further fraction digits are dropped). None for any
// other text or a date or time that does not exist.
std::optional<UtcMicros> parseIso8601(std::string_view text);

// UTC with three fraction digits, six when the microseconds are not zero, and "Z":
// 2026-12-18T02:10:00.000Z, 2026-12-18T02:10:00.000250Z.
std::string formatIso8601Utc(UtcMicros t);

}  // namespace base::time

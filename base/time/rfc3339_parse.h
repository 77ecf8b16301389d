#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace base::time {

// One instant read from an RFC 3339 date-time.
struct Rfc3339Time {
  int64_t unixSeconds = 0;  // the instant, offset applied
  int32_t nanos = 0;        // fractional second, 0..999999999
  int32_t offsetSeconds = 0;
};

// Reads "YYYY-MM-DDTHH:MM:SS" with an optional fraction ("." and one or more digits, nine kept)
// and "Z" or a numeric offset "+hh:mm"/"-hh:mm". The date must exist; hours 0..23, minutes and
// seconds 0..59. Upper-case "T" and "Z" only; no surrounding text.
Result<Rfc3339Time> parseRfc3339(std::string_view text);

}  // namespace base::time

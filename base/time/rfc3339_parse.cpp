#include "base/time/rfc3339_parse.h"

#include <chrono>
#include <optional>
#include <string>

#include "base/text/text.h"

namespace base::time {
namespace {

std::optional<int> digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool literalAt(std::string_view s, size_t pos, char c) { return pos < s.size() && s[pos] == c; }

}  // namespace

Result<Rfc3339Time> parseRfc3339(std::string_view text) {
  const Error bad("cannot parse " + text::quote(text) + " as an RFC 3339 time");
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !literalAt(text, 4, '-') ||
      !literalAt(text, 7, '-') || !literalAt(text, 10, 'T') || !literalAt(text, 13, ':') ||
      !literalAt(text, 16, ':')) {
    return bad;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                            std::chrono::day(*day)};
  if (!date.ok()) return Error("day out of range in " + text::quote(text));
  if (*hour > 23 || *minute > 59 || *second > 59) {
    return Error("time out of range in " + text::quote(text));
  }
  size_t pos = 19;
  int32_t nanos = 0;
  if (literalAt(text, pos, '.')) {
    ++pos;
    const size_t start = pos;
    int64_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += static_cast<int32_t>((text[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad;
  }
  int32_t offset = 0;
  if (literalAt(text, pos, 'Z')) {
    ++pos;
  } else if (literalAt(text, pos, '+') || literalAt(text, pos, '-')) {
    const auto oh = digits(text, pos + 1, 2);
    const auto om = digits(text, pos + 4, 2);
    if (!oh || !om || !literalAt(text, pos + 3, ':')) return bad;
    if (*oh > 23 || *om > 59) return Error("offset out of range in " + text::quote(text));
    offset = (*oh * 3600 + *om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad;
  }
  if (pos != text.size()) return bad;
  const int64_t days = sys_days(date).time_since_epoch().count();
  Rfc3339Time t;
  t.unixSeconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

}  // namespace base::time

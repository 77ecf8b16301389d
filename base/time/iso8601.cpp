/*
 * Converts between ISO 8601 text and a UTC time in microseconds. Parsing moves a cursor once from
 * left to right through date, time, fraction and zone, and any leftover character makes the whole
 * text invalid. A text with a zone is shifted by its offset, while one without is read as local
 * time through the C library, so its result depends on the process's time zone. Formatting always
 * writes UTC, in a shape the parser accepts.
 */
#include "base/time/iso8601.h"

#include <cstdio>
#include <ctime>

namespace base::time {

namespace {

// A read position over the text. A failed take or digits call leaves the position unmoved, so the
// caller can try another form.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++i_;
    return true;
  }
  bool peekDigit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
  // Exactly n digits.
  std::optional<int> digits(size_t n) {
    if (i_ + n > s_.size()) return std::nullopt;
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    i_ += n;
    return v;
  }
  std::string_view rest() const { return s_.substr(i_); }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<UtcMicros> parseIso8601(std::string_view text) {
  using namespace std::chrono;
  Cursor c(text);
  int sign = 1;
  std::optional<int> year;
  if (c.peek('+') || c.peek('-')) {
    // The comma expression consumes the plus sign and yields 1. A signed year then needs exactly
    // six digits, an unsigned one four.
    sign = c.take('-') ? -1 : (c.take('+'), 1);
    year = c.digits(6);
  } else {
    year = c.digits(4);
  }
  // std::chrono::year keeps only -32767..32767; a larger signed year would wrap into that range.
  if (!year || sign * *year < static_cast<int>(std::chrono::year::min()) ||
      sign * *year > static_cast<int>(std::chrono::year::max())) {
    return std::nullopt;
  }
  // A dash after the year commits to the dashed form: 2024-02-29 and 20240229 pass, 2024-0229 does
  // not.
  bool extended = c.take('-');
  auto month = c.digits(2);
  if (!month || (extended && !c.take('-'))) return std::nullopt;
  auto day = c.digits(2);
  if (!day) return std::nullopt;
  year_month_day date{std::chrono::year(sign * *year), std::chrono::month(*month),
                      std::chrono::day(*day)};
  // Refuses dates outside the calendar, such as month 13 or 30 February.
  if (!date.ok()) return std::nullopt;

  int hour = 0, minute = 0, second = 0;
  int64_t micros = 0;
  bool hasZone = false;
  int offsetMinutes = 0;
  // A date alone means midnight, and local midnight since hasZone stays false.
  if (!c.done()) {
    if (!(c.take('T') || c.take('t') || c.take(' '))) return std::nullopt;
    auto h = c.digits(2);
    if (!h) return std::nullopt;
    bool colon = c.take(':');
    auto m = c.digits(2);
    if (!m) return std::nullopt;
    hour = *h;
    minute = *m;
    // Seconds are optional but must follow the separator style of the minutes. In 12:3045 the 45
    // is left unread and the final done() check fails.
    if ((colon && c.take(':')) || (!colon && c.peekDigit())) {
      auto s = c.digits(2);
      if (!s) return std::nullopt;
      second = *s;
      if (c.take('.') || c.take(',')) {
        if (!c.peekDigit()) return std::nullopt;
        int kept = 0;
        while (c.peekDigit()) {
          int d = *c.digits(1);
          // Digits past the sixth are consumed but dropped, not rounded. The loop below pads short
          // fractions, so .5 becomes 500000.
          if (kept < 6) {
            micros = micros * 10 + d;
            ++kept;
          }
        }
        while (kept++ < 6) micros *= 10;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (c.take('Z') || c.take('z')) {
      hasZone = true;
    } else if (c.peek('+') || c.peek('-')) {
      int offsetSign = c.take('-') ? -1 : (c.take('+'), 1);
      auto oh = c.digits(2);
      if (!oh) return std::nullopt;
      int om = 0;
      // Offset minutes may be absent: +05, +0530 and +05:30 are all accepted.
      if (c.take(':')) {
        auto v = c.digits(2);
        if (!v) return std::nullopt;
        om = *v;
      } else if (c.peekDigit()) {
        auto v = c.digits(2);
        if (!v) return std::nullopt;
        om = *v;
      }
      if (*oh > 23 || om > 59) return std::nullopt;
      hasZone = true;
      offsetMinutes = offsetSign * (*oh * 60 + om);
    }
    if (!c.done()) return std::nullopt;
  }

  sys_seconds wall = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  sys_seconds utc;
  if (hasZone) {
    // An offset is local time minus UTC, so 12:00+05:30 gives 330 minutes and 06:30 UTC.
    utc = wall - minutes(offsetMinutes);
  } else {
    // The wall time is local: let the C library find the zone's offset at that moment.
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = static_cast<int>(date.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value makes mktime decide whether daylight saving time applies.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    utc = sys_seconds(seconds(t));
  }
  return UtcMicros(duration_cast<microseconds>(utc.time_since_epoch()) + microseconds(micros));
}

std::string formatIso8601Utc(UtcMicros t) {
  using namespace std::chrono;
  // floor rounds toward the past, so rest is never negative. One microsecond before 1970 becomes
  // 1969-12-31 with 23:59:59.999999 left over.
  auto days = floor<std::chrono::days>(t);
  year_month_day date{days};
  auto rest = t - days;
  auto h = duration_cast<hours>(rest);
  auto m = duration_cast<minutes>(rest - h);
  auto s = duration_cast<seconds>(rest - h - m);
  int64_t micros = (rest - h - m - s).count();
  int y = static_cast<int>(date.year());
  char yearText[16];
  if (y >= 0 && y <= 9999) {
    std::snprintf(yearText, sizeof yearText, "%04d", y);
  } else {
    // Years outside 0 to 9999 get a sign and six digits: 12024 is written +012024 and -5 as
    // -000005.
    std::snprintf(yearText, sizeof yearText, "%c%06d", y < 0 ? '-' : '+', y < 0 ? -y : y);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s-%02u-%02uT%02d:%02d:%02d.%03d", yearText,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(h.count()), static_cast<int>(m.count()),
                static_cast<int>(s.count()), static_cast<int>(micros / 1000));
  std::string out = buf;
  // Milliseconds always appear; three more digits follow only when needed. 120000 gives .120 and
  // 123456 gives .123456.
  if (micros % 1000 != 0) {
    std::snprintf(buf, sizeof buf, "%03d", static_cast<int>(micros % 1000));
    out += buf;
  }
  return out + "Z";
}

}  // namespace base::time

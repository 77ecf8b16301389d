#include "base/time/iso8601.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace base::time {
namespace {

using namespace std::chrono;

UtcMicros at(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t us = 0) {
  return UtcMicros(
      duration_cast<microseconds>((sys_days(year_month_day{year(y), month(mo), day(d)}) + hours(h) +
                                   minutes(mi) + seconds(s))
                                      .time_since_epoch()) +
      microseconds(us));
}

TEST(Iso8601Test, ReadsTheFormsItAccepts) {
  struct Case {
    const char* text;
    std::optional<UtcMicros> want;
  };
  const std::vector<Case> cases = {
      {"2026-12-18T02:10:00Z", at(2026, 12, 18, 2, 10, 0)},
      {"2026-12-18t02:10:00z", at(2026, 12, 18, 2, 10, 0)},
      {"2026-12-18 02:10Z", at(2026, 12, 18, 2, 10, 0)},
      {"20261218T021000Z", at(2026, 12, 18, 2, 10, 0)},
      {"2026-12-18T02:10:00.1234567Z", at(2026, 12, 18, 2, 10, 0, 123456)},
      {"2026-12-18T02:10:00,5Z", at(2026, 12, 18, 2, 10, 0, 500000)},
      {"2026-12-18T05:10:00+03:00", at(2026, 12, 18, 2, 10, 0)},
      {"2026-12-18T00:10:00-0200", at(2026, 12, 18, 2, 10, 0)},
      {"2026-12-18T04:10:00+02", at(2026, 12, 18, 2, 10, 0)},
      {"+002026-12-18T02:10:00Z", at(2026, 12, 18, 2, 10, 0)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
      {"2026-12-18", std::nullopt},  // local midnight: checked below
      {"", std::nullopt},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-12-18T24:00:00Z", std::nullopt},
      {"2026-12-18T02:10:00.Z", std::nullopt},
      {"2026-12-18T02:10:00Zjunk", std::nullopt},
      {"2026-1218", std::nullopt},
      {"+2026-12-18", std::nullopt},
      {"+032767-12-31T00:00:00Z", at(32767, 12, 31, 0, 0, 0)},
      {"+065536-01-01T00:00:00Z", std::nullopt},  // would wrap to year 0
      {"+200000-01-01T00:00:00Z", std::nullopt},
      {"-999999-01-01T00:00:00Z", std::nullopt},
      {"not a date", std::nullopt},
  };
  setenv("TZ", "UTC", 1);
  tzset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (std::string_view(c.text) == "2026-12-18") continue;
    EXPECT_EQ(parseIso8601(c.text), c.want);
  }
}

TEST(Iso8601Test, NoZoneMeansLocalTime) {
  setenv("TZ", "XYZ-3", 1);  // three hours east of UTC, no summer time
  tzset();
  EXPECT_EQ(parseIso8601("2026-12-18T05:10:00"), at(2026, 12, 18, 2, 10, 0));
  EXPECT_EQ(parseIso8601("2026-12-18"), at(2026, 12, 17, 21, 0, 0));
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(Iso8601Test, WritesUtcWithMillisecondsAndMicrosecondsWhenPresent) {
  EXPECT_EQ(formatIso8601Utc(at(2026, 12, 18, 2, 10, 0)), "2026-12-18T02:10:00.000Z");
  EXPECT_EQ(formatIso8601Utc(at(2026, 12, 18, 2, 10, 0, 123000)), "2026-12-18T02:10:00.123Z");
  EXPECT_EQ(formatIso8601Utc(at(2026, 12, 18, 2, 10, 0, 123456)), "2026-12-18T02:10:00.123456Z");
  EXPECT_EQ(formatIso8601Utc(at(1969, 12, 31, 23, 59, 59, 999999)), "1969-12-31T23:59:59.999999Z");
  auto t = at(2026, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(parseIso8601(formatIso8601Utc(t)), t);
}

}  // namespace
}  // namespace base::time

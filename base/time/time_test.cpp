#include "base/time/time.h"

#include <gtest/gtest.h>

namespace base::time {
namespace {

TEST(FormatRfc3339Utc, SecondsWithZuluSuffix) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point t;
    const char* want;
  };
  const Case cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {system_clock::time_point{milliseconds(1797535451999)}, "2026-12-17T19:24:11Z"},
      {system_clock::time_point{milliseconds(-1)}, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(formatRfc3339Utc(c.t), c.want);
  }
  EXPECT_EQ(unixMillis(system_clock::time_point{milliseconds(1797535451999)}), 1797535451999);
  EXPECT_EQ(unixSeconds(system_clock::time_point{milliseconds(1797535451999)}), 1797535451);
}

}  // namespace
}  // namespace base::time

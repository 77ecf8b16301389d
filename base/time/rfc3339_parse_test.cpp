#include "base/time/rfc3339_parse.h"

#include <gtest/gtest.h>

namespace base::time {
namespace {

TEST(ParseRfc3339, ReadsInstantFractionAndOffset) {
  struct Case {
    const char* in;
    int64_t seconds;
    int32_t nanos;
    int32_t offset;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2026-12-17T19:24:11Z", 1797535451, 0, 0},
      {"2026-12-17T20:24:11+01:00", 1797535451, 0, 3600},
      {"2026-12-17T19:24:11.000Z", 1797535451, 0, 0},
      {"2026-12-17T19:24:11.5Z", 1797535451, 500000000, 0},
      {"2026-12-17T19:24:11.123456789-00:30", 1797537251, 123456789, -1800},
      {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
      {"1969-12-31T23:59:59Z", -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = parseRfc3339(c.in);
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(t->unixSeconds, c.seconds);
    EXPECT_EQ(t->nanos, c.nanos);
    EXPECT_EQ(t->offsetSeconds, c.offset);
  }
}

TEST(ParseRfc3339, RefusesMalformed) {
  const char* cases[] = {
      "",
      "2026-12-17",
      "2026-12-17T19:24:11",
      "2026-12-17t19:24:11Z",
      "2026-12-17T19:24:11z",
      "2026-12-17 19:24:11Z",
      "2026-12-17T19:24:11.Z",
      "2026-12-17T24:00:00Z",
      "2026-12-17T19:60:00Z",
      "2026-12-17T19:24:60Z",
      "2026-02-30T00:00:00Z",
      "2025-02-29T00:00:00Z",
      "2026-13-01T00:00:00Z",
      "2026-12-17T19:24:11+0100",
      "2026-12-17T19:24:11+24:00",
      "2026-12-17T19:24:11Z ",
      " 2026-12-17T19:24:11Z",
      "26-12-17T19:24:11Z",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(parseRfc3339(c).ok());
  }
}

}  // namespace
}  // namespace base::time

/*
 * Checks how the TV-mode setting is read, first with chosen strings and then through the provider.
 */
#include "client/src/core/platform/client_platform.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"

namespace clientcore {
namespace {

TEST(ClientPlatformTest, TvModeSwitchReading) {
  struct Case {
    const char* setting;
    bool want;
  };
  const Case cases[] = {{" On ", true}, {"ON", true},   {"1", true},
                        {"yes", true},  {"TRUE", true}, {"enabled", false},
                        {"0", false},   {"", false},    {"off", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(parseTvModeDefine(c.setting), c.want);
  }
}

TEST(ClientPlatformTest, DefaultBuildHasTvModeOff) {
  // Declared before the container, so it is destroyed after it.
  base::async::FakeEventLoop loop;
  base::state::ProviderContainer c;
  // Reads the compiled setting, so a build with TV mode on would fail here.
  EXPECT_FALSE(c.read(tvModeProvider));
}

}  // namespace
}  // namespace clientcore

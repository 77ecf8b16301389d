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

TEST(ClientPlatformTest, ProvidersAndClaims) {
  base::async::FakeEventLoop loop;
  base::state::ProviderContainer c;
  EXPECT_EQ(c.read(clientPlatformProvider), "linux");
  EXPECT_FALSE(c.read(tvModeProvider)) << "the default desktop build has TV mode off";
  base::state::ProviderContainer tv({tvModeProvider.overrideWith([] {
    struct On : TvModeNotifier {
      bool build(base::state::Ref&) override { return true; }
    };
    return std::make_shared<On>();
  })});
  EXPECT_TRUE(tv.read(tvModeProvider));
  for (const char* scope : {"all", "", "linux"}) {
    EXPECT_EQ(public_claims::resolveClientPublicClaim("Version 1.2", scope).text, "Version 1.2");
  }
}

}  // namespace
}  // namespace clientcore

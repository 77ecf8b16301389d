/*
 * Runs bootstrap() against fakes on a virtual clock and checks the log, the container and how far
 * a failed start gets. The fixture's deps() builds callbacks that read and write its members;
 * start() runs them and moves the clock past their delays, so the tests can inspect the returned
 * future at once. Tests therefore set arguments and primeFails before start() and look at lines,
 * attached and the counters after it. The last test does without the fixture and reads from a bare
 * container.
 */
#include "client/bootstrap/bootstrap.h"

#include <gtest/gtest.h>

#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/settings/application/desktop_login_launch.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::bootstrap {
namespace {

using namespace std::chrono;

platform::BuildSettings settingsOf(std::string flavor) {
  platform::BuildSettings s;
  s.apiBaseUrl = "https://vantorell.app/v1";
  s.webBaseUrl = "https://vantorell.app";
  s.flavor = std::move(flavor);
  s.channel = "direct";
  return s;
}

class BootstrapTest : public ::testing::Test {
 protected:
  // engineOverrides stays empty here, which bootstrap() allows. The lambdas reach the fixture
  // through its pointer, so lines and counters add up over several starts in one test.
  BootstrapDependencies deps(platform::BuildSettings settings) {
    BootstrapDependencies d;
    d.arguments = arguments;
    d.initDiagLog = [this] { lines.push_back("<opened>"); };
    d.log = [this](std::string_view l) { lines.emplace_back(l); };
    d.loadEnvironment = [this, settings]() -> base::async::Future<platform::AppEnvironment> {
      // These 12 ms pass before the settings are looked at, so a start that fails validation also
      // reports 12 ms.
      co_await base::async::delayed(milliseconds(12));
      co_return platform::AppEnvironment::fromSettings(settings);
    };
    d.createVault = [this]() -> std::shared_ptr<secure_storage::SecureVault> {
      ++vaults;
      return std::make_shared<secure_storage::fakes::InMemorySecureVault>();
    };
    d.createBridge = [this]() -> std::shared_ptr<tunnel::TunnelHostBridge> {
      ++bridges;
      return bridge;
    };
    d.primeNotificationContext = [this](tunnel::TunnelHostBridge&) -> base::async::Future<void> {
      co_await base::async::delayed(milliseconds(5));
      if (primeFails) throw base::async::StateError("prime refused");
    };
    d.installPlatformErrorHook = [] {};
    d.installFrameworkErrorHook = [] {};
    d.installFrameTimingMonitor = [this] { lines.push_back("FrameTiming: monitor installed"); };
    d.tunnelHostOverrides = [] { return std::vector<base::state::Override>{}; };
    d.installObservabilitySink = [](base::state::ProviderContainer&) {};
    d.attachRoot = [this](std::shared_ptr<base::state::ProviderContainer> c) { attached = c; };
    return d;
  }
  base::async::Future<std::shared_ptr<base::state::ProviderContainer>> start(
      platform::BuildSettings settings) {
    auto f = bootstrap(deps(std::move(settings)));
    // The two delays add up to 12 + 5 = 17 ms, well within the 100.
    loop.advance(milliseconds(100));
    loop.runUntilIdle();
    return f;
  }

  // Declared first, so it is destroyed last: the fixture lets go of the container and the bridge
  // while the loop still exists.
  base::async::FakeEventLoop loop;
  std::vector<std::string> arguments{"vantorell_client"};
  std::vector<std::string> lines;
  int vaults = 0;
  int bridges = 0;
  bool primeFails = false;
  std::shared_ptr<tunnel::testing::FakeTunnelHostBridge> bridge =
      std::make_shared<tunnel::testing::FakeTunnelHostBridge>();
  std::shared_ptr<base::state::ProviderContainer> attached;
};

TEST_F(BootstrapTest, NormalStartLogsTheStepsInOrderWithLoopTimedElapsed) {
  auto f = start(settingsOf("dev"));
  ASSERT_TRUE(f.isDone());
  ASSERT_FALSE(f.hasError());
  EXPECT_EQ(attached, f.value());
  // The whole log is compared, so a new, missing or moved line fails the test. Lines logged inside
  // a step precede its done line, and the total is 12 + 0 + 0 + 5 = 17.
  std::vector<std::string> want = {
      "<opened>",
      "Bootstrap: load environment begin",
      "Bootstrap: load environment done flavor=dev api=https://vantorell.app/v1",
      "Bootstrap: environment validation passed",
      "Bootstrap: load_environment done elapsed_ms=12",
      "Bootstrap: flavor=dev api=https://vantorell.app/v1 web=https://vantorell.app channel=direct",
      "DevLogin: hasCode=false hasTestFixture=false partialTestFixture=false auto=false "
      "deviceId=<none>",
      "Vault ready",
      "Bootstrap: create_secure_vault done elapsed_ms=0",
      "Bootstrap: create_tunnel_bridge done elapsed_ms=0",
      "Bootstrap: prime_notification_context done elapsed_ms=5",
      "TunnelBridge ready",
      "FrameTiming: monitor installed",
      "Bootstrap: ready_before_run_app total_elapsed_ms=17",
      "Bootstrap: apple_storekit_startup skipped platform=linux",
  };
  EXPECT_EQ(lines, want);
  // The container answers with what start-up made.
  EXPECT_EQ(attached->read(appEnvironmentProvider).flavor(), "dev");
  EXPECT_EQ(bridges, 1);
  // Compares pointers: the provider must give out the bridge that createBridge returned, not a
  // second one.
  EXPECT_EQ(attached->read(tunnel::tunnelHostBridgeProvider), bridge);
  EXPECT_FALSE(attached->read(settings::desktopLoginLaunchProvider));
  EXPECT_EQ(attached->observers().size(), 1u);
}

TEST_F(BootstrapTest, MisconfiguredProductionBuildStopsBeforeTheVault) {
  auto prod = settingsOf("prod");
  prod.apiBaseUrl = "http://localhost/v1";
  auto f = start(prod);
  ASSERT_TRUE(f.hasError());
  EXPECT_EQ(vaults, 0);
  EXPECT_EQ(bridges, 0);
  EXPECT_EQ(attached, nullptr);
  // Guards the size() - 2 below, which would wrap around on a shorter list.
  ASSERT_GE(lines.size(), 2u);
  // The recorder logs first and bootstrap()'s own catch second, and nothing may follow them.
  const auto& recorderLine = lines[lines.size() - 2];
  const auto& failedLine = lines.back();
  // With position 0, rfind can match only at the start, so this checks a prefix.
  EXPECT_EQ(recorderLine.rfind("Bootstrap: load_environment FAILED elapsed_ms=12 ", 0), 0u)
      << recorderLine;
  EXPECT_EQ(failedLine.rfind("Bootstrap: load/validate FAILED ", 0), 0u) << failedLine;
  for (const auto* l : {&recorderLine, &failedLine}) {
    EXPECT_NE(l->find("AppEnvironment validation failed: "), std::string::npos) << *l;
  }
}

TEST_F(BootstrapTest, FailingPrimeIsLoggedAndStartUpGoesOn) {
  primeFails = true;
  auto f = start(settingsOf("staging"));
  ASSERT_FALSE(f.hasError());
  // The catch inside the step logs this line, and the recorder still reports the step as done with
  // its full 5 ms.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "TunnelBridge notification context prime failed: prime refused stack="),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Bootstrap: prime_notification_context done elapsed_ms=5"),
            lines.end());
  EXPECT_NE(attached, nullptr);
}

TEST_F(BootstrapTest, ObserversPerFlavorAndTheLoginArgument) {
  struct Row {
    const char* flavor;
    std::vector<std::string> args;
    size_t observers;
    bool login;
  };
  // Only the first row has the exact argument as an element of its own. The others differ in case,
  // carry a value, or hold it inside a longer element, and none of these may count as a login
  // launch.
  const std::vector<Row> rows = {
      {"dev", {"x", "--vantorell-login"}, 1, true},
      {"staging", {"x", "--Vantorell-Login"}, 1, false},
      {"dev", {"x", "--vantorell-login=1"}, 1, false},
      {"dev", {"x --vantorell-login"}, 1, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.flavor);
    arguments = r.args;
    // Drops the previous row's container, so a start that attaches nothing cannot pass on old
    // results.
    attached.reset();
    auto f = start(settingsOf(r.flavor));
    ASSERT_FALSE(f.hasError());
    EXPECT_EQ(attached->observers().size(), r.observers);
    EXPECT_EQ(attached->read(settings::desktopLoginLaunchProvider), r.login);
    EXPECT_EQ(attached->read(session::browser_auth_broker::entryArgumentsProvider), r.args);
  }
  // A production build that is configured well has no observer.
  auto prod = settingsOf("prod");
  prod.buildCommitSha = std::string(40, 'a');
  prod.workflowRunId = "12";
  prod.buildTimestamp = "2026-01-01T00:00:00Z";
  auto f = start(prod);
  // If validation fails, the last line logged is the load/validate error, which names the cause.
  ASSERT_FALSE(f.hasError()) << lines.back();
  EXPECT_TRUE(attached->observers().empty());
}

TEST(BootstrapProvidersTest, BareContainerFailsAndAFailedProviderStaysFailed) {
  base::async::FakeEventLoop loop;
  base::state::ProviderContainer container({}, {}, base::state::neverRetry());
  // The second round comes 60 fake seconds after the first and must fail the same way: the error
  // is kept and the provider is not retried.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      container.read(appEnvironmentProvider);
      ADD_FAILURE() << "read without override";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Override in bootstrap()");
    }
    EXPECT_THROW(container.read(secureVaultProvider), std::exception);
    loop.advance(seconds(60));
  }
  // A planned retry would show up here as a pending timer.
  EXPECT_EQ(loop.pendingTimers(), 0u);
  // Trimming leaves the six characters of dev-id.
  EXPECT_EQ(_redactedBootstrapValue("  dev-id "), "<present:6>");
  EXPECT_EQ(_redactedBootstrapValue(" \t"), "<none>");
}

}  // namespace
}  // namespace clientcore::bootstrap

#include "client/src/features/home/route/home_update_actions.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "client/src/core/platform/developer_log.h"
#include "client/src/features/home/route/home_route_test_support.h"

namespace clientcore::home {
namespace {

using base::async::FakeEventLoop;
using base::async::Future;
using testing_support::FakeHost;
using tunnel::TunnelPhase;

class HomeUpdateActionsTest : public ::testing::Test {
 protected:
  void run(Future<void> f) {
    loop.runUntilIdle();
    ASSERT_TRUE(f.isDone());
    EXPECT_FALSE(f.hasError());
  }

  FakeEventLoop loop;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::vector<std::string> logLines;
  platform::ScopedDeveloperLogSink logSink{[this](const platform::DeveloperLogEntry& e) {
    if (e.message.starts_with("[HOME]")) logLines.emplace_back(e.message);
  }};
};

TEST_F(HomeUpdateActionsTest, ReconnectFlagIsSetOnlyWhileTheTunnelIsActive) {
  struct Case {
    std::optional<TunnelPhase> phase;
    bool flagged;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {TunnelPhase::idle, false},
      {TunnelPhase::permissionRequired, false},
      {TunnelPhase::resolvingRuntimeBundle, true},
      {TunnelPhase::handshaking, true},
      {TunnelPhase::connected, true},
      {TunnelPhase::degraded, true},
      {TunnelPhase::reconnecting, true},
      {TunnelPhase::disconnecting, false},
      {TunnelPhase::blocked, false},
      {TunnelPhase::error, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase ? std::string(tunnel::tunnelPhaseName(*c.phase)) : "no snapshot");
    host = std::make_shared<FakeHost>();
    host->storedSettings.desktopUpdaterState.phase = settings::DesktopUpdaterPhase::downloading;
    host->storedSettings.desktopUpdaterState.targetVersion = "1.2.0";
    if (c.phase) {
      host->snapshot = tunnel::TunnelSnapshot{};
      host->snapshot->phase = *c.phase;
    }
    const auto before = host->storedSettings.desktopUpdaterState;
    run(markReconnectAfterUpdateIfTunnelActive(host));
    if (!c.flagged) {
      EXPECT_TRUE(host->updaterWrites.empty());
      continue;
    }
    ASSERT_EQ(host->updaterWrites.size(), 1u);
    // The stored state is kept; only the flag is added.
    auto expected = before;
    expected.reconnectAfterUpdate = true;
    EXPECT_EQ(host->updaterWrites[0], expected);
  }
}

TEST_F(HomeUpdateActionsTest, AFailedReconnectFlagWriteIsLoggedAndSwallowed) {
  host->snapshot = tunnel::TunnelSnapshot{};
  host->snapshot->phase = TunnelPhase::connected;
  host->updaterWriteFails = true;
  run(markReconnectAfterUpdateIfTunnelActive(host));
  host->updaterWriteFails = false;
  host->settingsLoadFails = true;
  run(markReconnectAfterUpdateIfTunnelActive(host));
  EXPECT_EQ(logLines, (std::vector<std::string>{
                          "[HOME] Failed to persist post-update reconnect flag: runtime_error",
                          "[HOME] Failed to persist post-update reconnect flag: runtime_error"}));
}

}  // namespace
}  // namespace clientcore::home

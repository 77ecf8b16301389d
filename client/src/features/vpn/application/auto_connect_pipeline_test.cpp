// Auto-connect end to end across relaunches: every process is a new provider container over the
// same vault, service and daemon, with the real connection and auto-connect coordinators, the
// real tunnel controller, bridge and daemon adapter, the real physical-network reader and the
// process environment as the app reads them; only the app's lifecycle is scripted.

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/src/features/settings/application/network_trust.h"
#include "client/src/features/settings/application/testing/fake_app_lifecycle.h"
#include "client/src/features/vpn/application/auto_connect_coordinator.h"
#include "tests/client/vpn_pipeline_world.h"

namespace vantorell_tests::pipeline {
namespace {

using clientcore::settings::AppLifecycleState;
using tunnel::TunnelPhase;

constexpr char kArmed[] = "vt_auto_connect_armed";
constexpr char kSuppression[] = "vt_network_auto_connect_suppression_v1";
constexpr char kSwitch[] = "VANTORELL_DISABLE_AUTO_CONNECT";

// Sets (or, with none, removes) a variable of the process environment for the life of the
// object.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironmentVariable() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class AutoConnectPipelineTest : public ::testing::Test {
 protected:
  // A process as start-up runs it: the auto-connect coordinator behind the connection
  // coordinator's hooks, built and kept alive from the start; its launch pass settles.
  std::shared_ptr<vpn::AutoConnectCoordinator> relaunch() {
    w.launch({
        vpn::autoConnectSuppressionProvider.overrideWith(
            [](base::state::Ref& ref) -> std::shared_ptr<vpn::AutoConnectSuppression> {
              return ref.watch(vpn::autoConnectCoordinatorProvider);
            }),
        clientcore::settings::appLifecycleEventsProvider.overrideWithValue(
            std::shared_ptr<clientcore::settings::AppLifecycleEvents>(lifecycle)),
    });
    keepAlive = w.container->listen(
        vpn::autoConnectCoordinatorProvider,
        [](const auto&, const std::shared_ptr<vpn::AutoConnectCoordinator>&) {});
    auto coordinator = w.container->read(vpn::autoConnectCoordinatorProvider);
    settleLaunch(*coordinator);
    return coordinator;
  }
  void settleLaunch(vpn::AutoConnectCoordinator& coordinator) {
    w.settle(coordinator.start());
    // Arming and the last proofs of a connect take a few polls.
    w.loop.advance(std::chrono::seconds(3));
    w.loop.drain();
  }
  void backToTheForeground(vpn::AutoConnectCoordinator& coordinator) {
    lifecycle->report(AppLifecycleState::paused);
    lifecycle->report(AppLifecycleState::resumed);
    settleLaunch(coordinator);
  }
  // The tunnel ends while the app is not running (a reboot): no user disconnect.
  void tunnelWentDownWhileAway() {
    auto down = w.settle(w.bridge->disconnect());
    ASSERT_TRUE(down.isDone() && !down.error());
  }
  std::optional<std::string> stored(const char* key) const { return w.vault->value(key); }

  ScopedEnvironmentVariable noSwitch{kSwitch, std::nullopt};
  PipelineWorld w;
  std::shared_ptr<clientcore::settings::testing::FakeAppLifecycle> lifecycle = [] {
    auto l = std::make_shared<clientcore::settings::testing::FakeAppLifecycle>();
    l->last = AppLifecycleState::resumed;
    return l;
  }();
  base::state::ProviderSubscription keepAlive;
};

TEST_F(AutoConnectPipelineTest, ArmingOneLaunchConnectAndTheUserDisconnectsSuppression) {
  // First process: nothing was ever connected by hand, so nothing connects by itself.
  auto first = relaunch();
  EXPECT_TRUE(w.handoffs().empty());
  EXPECT_FALSE(first->launchStarted());

  // A manual connect that reaches connected arms auto-connect.
  ASSERT_FALSE(w.connect().error());
  w.loop.advance(std::chrono::seconds(2));
  w.loop.drain();
  EXPECT_EQ(stored(kArmed), std::optional<std::string>("true"));
  ASSERT_EQ(w.handoffs().size(), 1u);

  // A relaunch after the tunnel went down makes exactly one launch connect, proven on the host,
  // and none more when the app comes back to the front.
  tunnelWentDownWhileAway();
  auto second = relaunch();
  EXPECT_EQ(w.handoffs().size(), 2u);
  EXPECT_TRUE(second->launchStarted());
  EXPECT_EQ(w.state().phase, TunnelPhase::connected);
  backToTheForeground(*second);
  EXPECT_EQ(w.handoffs().size(), 2u);

  // The user disconnects: the suppression is stored (without a network on this platform) and
  // auto-connect is disarmed.
  ASSERT_FALSE(w.settle(w.coordinator->disconnect(true)).error());
  w.loop.drain();
  EXPECT_EQ(w.state().phase, TunnelPhase::idle);
  EXPECT_EQ(stored(kSuppression),
            std::optional<std::string>(R"({"version":1,"attachment_key":null})"));
  EXPECT_EQ(stored(kArmed), std::optional<std::string>("false"));

  // The next relaunch connects nothing.
  auto third = relaunch();
  EXPECT_EQ(w.handoffs().size(), 2u);
  EXPECT_FALSE(third->launchStarted());

  // A manual success clears the suppression and arms again, but in this process the launch stays
  // off: the tunnel dropping and the app coming back to the front start nothing.
  ASSERT_FALSE(w.connect().error());
  w.loop.advance(std::chrono::seconds(2));
  w.loop.drain();
  EXPECT_EQ(w.handoffs().size(), 3u);
  EXPECT_FALSE(stored(kSuppression).has_value());
  EXPECT_EQ(stored(kArmed), std::optional<std::string>("true"));
  tunnelWentDownWhileAway();
  backToTheForeground(*third);
  EXPECT_EQ(w.handoffs().size(), 3u);

  // Only the next process connects at launch again.
  auto fourth = relaunch();
  EXPECT_EQ(w.handoffs().size(), 4u);
  EXPECT_TRUE(fourth->launchStarted());

  // With the switch set to " On " in the process environment, nothing connects by itself.
  tunnelWentDownWhileAway();
  ScopedEnvironmentVariable switchOn(kSwitch, " On ");
  auto fifth = relaunch();
  EXPECT_EQ(stored(kArmed), std::optional<std::string>("true"));
  EXPECT_FALSE(stored(kSuppression).has_value());
  EXPECT_EQ(w.handoffs().size(), 4u);
  EXPECT_TRUE(fifth->launchDisabled());
  EXPECT_EQ(w.state().phase, TunnelPhase::idle);
}

}  // namespace
}  // namespace vantorell_tests::pipeline

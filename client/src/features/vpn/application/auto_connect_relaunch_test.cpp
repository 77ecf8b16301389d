// Auto-connect across relaunches: each process is a new provider container over the same vault
// and the same daemon, with the real connection and auto-connect coordinators, the scripted
// controller and the real bridge over the fake daemon.

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/src/features/vpn/application/testing/auto_connect_world.h"

namespace clientcore::vpn::testing {
namespace {

// Sets a variable of the process environment for the life of the object.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnvironmentVariable() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class AutoConnectRelaunchTest : public ::testing::Test, public AutoConnectWorld {
 protected:
  void tunnelWentDownWhileAway() { daemon.scriptSnapshots({idleSnapshot()}); }
};

TEST_F(AutoConnectRelaunchTest, ArmingOneLaunchConnectAndTheUserDisconnectsSuppression) {
  // First run: never connected by hand, so nothing is armed and nothing connects on its own.
  vault->seed(kArmed, "false");
  auto first = launch();
  EXPECT_EQ(hostStarts, 0);

  // A manual connect that reaches connected arms auto-connect.
  Future<void> manual = run(coordinator->connect());
  ASSERT_FALSE(manual.hasError());
  settleFor(milliseconds(15'000));
  EXPECT_EQ(hostStarts, 1);
  EXPECT_EQ(vault->value(kArmed), std::optional<std::string>("true"));

  // Relaunch with the tunnel down: exactly one launch connect, also after coming back to front.
  tunnelWentDownWhileAway();
  auto second = relaunch();
  EXPECT_EQ(hostStarts, 1);
  EXPECT_TRUE(second->launchStarted());
  EXPECT_EQ(controller->currentSnapshot()->phase, TunnelPhase::connected);
  lifecycle->report(AppLifecycleState::paused);
  lifecycle->report(AppLifecycleState::resumed);
  settleFor(milliseconds(20'000));
  EXPECT_EQ(hostStarts, 1);

  // The user disconnects: the suppression is stored and auto-connect disarmed.
  Future<void> off = run(coordinator->disconnect(true));
  ASSERT_FALSE(off.hasError());
  settleFor(milliseconds(5'000));
  EXPECT_EQ(vault->value(kSuppression),
            std::optional<std::string>(R"({"version":1,"attachment_key":null})"));
  EXPECT_EQ(vault->value(kArmed), std::optional<std::string>("false"));
  EXPECT_TRUE(second->launchDisabled());

  // A manual connect in the same process clears the suppression and arms again, but the launch
  // stays off until this process ends.
  Future<void> again = run(coordinator->connect());
  ASSERT_FALSE(again.hasError());
  settleFor(milliseconds(15'000));
  EXPECT_FALSE(vault->value(kSuppression).has_value());
  EXPECT_EQ(vault->value(kArmed), std::optional<std::string>("true"));
  EXPECT_TRUE(second->launchDisabled());
  Future<void> offAgain = run(coordinator->disconnect(true));
  ASSERT_FALSE(offAgain.hasError());
  settleFor(milliseconds(5'000));

  // That disconnect stored the suppression again: the next relaunch connects nothing, even with
  // the flag armed by hand.
  vault->seed(kArmed, "true");
  auto third = relaunch();
  EXPECT_EQ(hostStarts, 0);
  EXPECT_TRUE(controller->connectCalls().empty());
  EXPECT_FALSE(third->launchStarted());

  // A manual success clears it; the process after that connects once at launch again.
  Future<void> manualThird = run(coordinator->connect());
  ASSERT_FALSE(manualThird.hasError());
  settleFor(milliseconds(15'000));
  EXPECT_FALSE(vault->value(kSuppression).has_value());
  lifecycle->report(AppLifecycleState::paused);
  lifecycle->report(AppLifecycleState::resumed);
  settleFor(milliseconds(20'000));
  EXPECT_EQ(hostStarts, 1) << "only the manual connect: this process's launch pass is over";

  tunnelWentDownWhileAway();
  auto fourth = relaunch();
  EXPECT_EQ(hostStarts, 1);
  EXPECT_TRUE(fourth->launchStarted());

  // With the switch set in the process environment, nothing connects on its own.
  tunnelWentDownWhileAway();
  ScopedEnvironmentVariable disable("VANTORELL_DISABLE_AUTO_CONNECT", " On ");
  auto fifth = relaunch(true);
  EXPECT_EQ(vault->value(kArmed), std::optional<std::string>("true"));
  EXPECT_FALSE(vault->value(kSuppression).has_value());
  EXPECT_EQ(hostStarts, 0);
  EXPECT_TRUE(controller->connectCalls().empty());
  EXPECT_TRUE(fifth->launchDisabled());
}

}  // namespace
}  // namespace clientcore::vpn::testing

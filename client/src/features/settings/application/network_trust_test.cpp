/*
 * Drives the lifecycle notifiers, the sampling flag and the stored switch through a provider
 * container whose vault and lifecycle are in-memory fakes, on an event loop the tests run by hand.
 * A test seeds the vault or sets the last state first, then reads a provider, which builds the
 * container on first use, and runs the loop so that pending vault work can settle. The vault's
 * operation log and stored values then show what was written and in which order.
 */
#include "client/src/features/settings/application/network_trust.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "base/state/provider_container.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/features/settings/application/testing/fake_app_lifecycle.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::settings {
namespace {

using secure_storage::fakes::InMemorySecureVault;
using State = AppLifecycleState;

using FakeLifecycle = testing::FakeAppLifecycle;

TEST(NetworkMonitoringTest, AllowedPerPlatformAndState) {
  struct Case {
    std::optional<State> state;
    const char* platform;
    bool want;
  };
  // No reported state counts as not allowed, even on a desktop platform. The last row shows that
  // the platform name is matched by case: hidden is allowed for "linux" but not for "Linux".
  const std::vector<Case> cases = {
      {State::resumed, "linux", true},     {State::resumed, "android", true},
      {State::inactive, "linux", true},    {State::hidden, "linux", true},
      {State::hidden, "windows", true},    {State::inactive, "macos", true},
      {State::inactive, "android", false}, {State::hidden, "ios", false},
      {State::paused, "linux", false},     {State::detached, "linux", false},
      {std::nullopt, "linux", false},      {State::hidden, "Linux", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + std::to_string(c.state ? int(*c.state) : -1));
    EXPECT_EQ(NetworkTrustAppNetworkMonitoring::_allowed(c.state, c.platform), c.want);
  }
}

class NetworkTrustTest : public ::testing::Test {
 protected:
  // Built on the first call, so a test must seed or swap the fakes before it. A vault swapped in
  // later takes effect only after container_ is reset.
  base::state::ProviderContainer& container() {
    if (!container_) {
      container_ =
          std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
              bootstrap::secureVaultProvider.overrideWithValue(vault),
              appLifecycleEventsProvider.overrideWithValue(lifecycle),
          });
    }
    return *container_;
  }

  // Members are destroyed in reverse order, so the container and its providers go first and the
  // loop they ran on goes last.
  base::async::FakeEventLoop loop;
  std::shared_ptr<InMemorySecureVault> vault = std::make_shared<InMemorySecureVault>();
  std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
  std::unique_ptr<base::state::ProviderContainer> container_;
};

TEST_F(NetworkTrustTest, LifecycleNotifiersFollowTheEngineAndLetGo) {
  // Set without a report, as nothing listens yet: the notifiers take their first value from the
  // last state.
  lifecycle->last = State::hidden;
  EXPECT_TRUE(container().read(networkTrustAppNetworkMonitoringProvider))
      << "hidden on linux still monitors";
  EXPECT_FALSE(container().read(networkTrustAppResumedProvider));

  // The loop is not run between a report and the next read, so the new value has to be visible at
  // once.
  lifecycle->report(State::paused);
  EXPECT_FALSE(container().read(networkTrustAppNetworkMonitoringProvider));
  lifecycle->report(State::resumed);
  EXPECT_TRUE(container().read(networkTrustAppNetworkMonitoringProvider));
  EXPECT_TRUE(container().read(networkTrustAppResumedProvider));
  // One listener for each of the two notifiers; reading them again adds none.
  EXPECT_EQ(lifecycle->listeners.size(), 2u);

  container().dispose();
  EXPECT_TRUE(lifecycle->listeners.empty()) << "listeners released with the providers";
}

TEST_F(NetworkTrustTest, SamplingNeedsAutoConnectAndAPolicyType) {
  struct Case {
    const char* name;
    std::optional<std::string> autoConnect;
    std::optional<std::string> policy;
    bool want;
  };
  // An entry without a value is left out of the vault. The second row therefore shows that a
  // missing switch counts as on, and the last that "other" and "none" do not count as network
  // types although the list is not empty.
  const std::vector<Case> cases = {
      {"defaults: empty policy", std::nullopt, std::nullopt, false},
      {"policy with wifi", std::nullopt, R"({"version":1,"auto_connect_on":["wifi"]})", true},
      {"auto-connect off", "false", R"({"version":1,"auto_connect_on":["wifi"]})", false},
      {"only other types", "true", R"({"version":1,"auto_connect_on":["other","none"]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a new vault, or seeds of the row before would remain, and a new container,
    // which would otherwise keep the old vault and its loaded values.
    vault = std::make_shared<InMemorySecureVault>();
    if (c.autoConnect) vault->seed("vt_auto_connect", *c.autoConnect);
    if (c.policy) vault->seed("vt_network_trust_policy_v1", *c.policy);
    container_.reset();
    EXPECT_FALSE(container().read(networkAutoConnectSamplingEnabledProvider)) << "while loading";
    loop.runUntilIdle();
    EXPECT_EQ(container().read(networkAutoConnectSamplingEnabledProvider), c.want);
  }

  vault = std::make_shared<InMemorySecureVault>();
  vault->seed("vt_network_trust_policy_v1", R"({"version":1,"auto_connect_on":["wifi"]})");
  // The same policy without the failure gives true in the second row above, so false here comes
  // from the failed read of the switch.
  vault->failOn(InMemorySecureVault::Op::kRead, "vt_auto_connect");
  container_.reset();
  container().read(networkAutoConnectSamplingEnabledProvider);
  loop.runUntilIdle();
  EXPECT_FALSE(container().read(networkAutoConnectSamplingEnabledProvider)) << "failed read";
  EXPECT_EQ(container().read(physicalNetworkPollIntervalProvider), std::chrono::seconds(5));
}

TEST_F(NetworkTrustTest, SwitchesAreSerialisedAndAFailureDoesNotBlockTheNext) {
  vault->seed("vt_network_trust_policy_v1", R"({"version":1,"auto_connect_on":["wifi"]})");
  vault->seed("vt_auto_connect_armed", "true");
  container().read(networkAutoConnectEnabledProvider);
  container().read(networkTrustPolicyProvider);
  loop.runUntilIdle();
  ASSERT_TRUE(container().read(networkAutoConnectEnabledProvider).requireValue());

  auto& controller = container().element(networkTrustPolicyProvider).notifier();

  // In call order: the second switch waits until the first has settled.
  vault->hangOn(InMemorySecureVault::Op::kWrite, "vt_auto_connect");
  vault->clearOperations();
  auto off = controller.setAutoConnectEnabled(false);
  auto on = controller.setAutoConnectEnabled(true);
  loop.runUntilIdle();
  // The held write is logged when it starts. The second switch has not reached the vault, so one
  // entry is all there is.
  EXPECT_EQ(vault->operations(), std::vector<std::string>{"write vt_auto_connect=false"});
  vault->release();
  loop.runUntilIdle();
  ASSERT_TRUE(off.isDone() && on.isDone());
  // Switching off writes the switch and then the armed flag; switching on writes the switch alone.
  // Both writes of the first call come before the one of the second.
  EXPECT_EQ(vault->operations(), (std::vector<std::string>{"write vt_auto_connect=false",
                                                           "write vt_auto_connect_armed=false",
                                                           "write vt_auto_connect=true"}));

  // A failing first switch still lets the second be stored.
  vault->failOn(InMemorySecureVault::Op::kWrite, "vt_auto_connect", nullptr, 1);
  // Both calls write the same entry, but the failure is used up by the first.
  auto failing = controller.setAutoConnectEnabled(true);
  auto next = controller.setAutoConnectEnabled(false);
  loop.runUntilIdle();
  ASSERT_TRUE(failing.isDone() && next.isDone());
  EXPECT_TRUE(failing.hasError());
  EXPECT_FALSE(next.hasError());
  // The earlier switches left "true" here, so "false" can only come from the second call.
  EXPECT_EQ(vault->value("vt_auto_connect"), "false");
  // The policy keeps its one network type through the failed switch and the stored one.
  EXPECT_EQ(container().read(networkTrustPolicyProvider).requireValue().autoConnectOn.size(), 1u);

  container().read(networkAutoConnectEnabledProvider);
  loop.runUntilIdle();
  EXPECT_FALSE(container().read(networkAutoConnectEnabledProvider).requireValue())
      << "the flag was read again";
}

}  // namespace
}  // namespace clientcore::settings

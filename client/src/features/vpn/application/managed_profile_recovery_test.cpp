// Managed-profile recovery, the legacy protocol mapping and the preference revision bus.

#include "client/src/features/vpn/application/managed_profile_recovery.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"
#include "client/src/features/vpn/application/vpn_preference_revision_bus.h"

namespace clientcore::vpn {
namespace {

using base::async::Future;
using tunnel_api::AppleNetworkExtensionRepairResult;

// A result that meets each condition of isProvenManagedProfileRepair, so a test can break a single
// field and know which condition turned the verdict.
AppleNetworkExtensionRepairResult provenRepair() {
  AppleNetworkExtensionRepairResult r;
  r.platform = "macos";
  r.supported = true;
  r.action = "reloaded";
  r.profileReloadCount = 1;
  r.thirdPartyProfilesUntouched = true;
  return r;
}

// The names match by case after trimming: " amneziawg\t" gives fast, while " AmneziaWG " is
// unknown and gives stable. The printed line quotes the trimmed name, without the spaces around
// it.
TEST(LegacyProtocolTest, MapsTrimmedNamesAndLogsUnknownOnes) {
  base::async::FakeEventLoop loop;
  std::vector<std::string> lines;
  // The sink writes into lines by reference, so lines is declared first and outlives it.
  platform::ScopedConsolePrintSink sink([&](std::string_view line) { lines.emplace_back(line); });
  struct Case {
    std::optional<std::string_view> protocol;
    VpnTransportMode mode;
    const char* line;
  };
  const Case cases[] = {
      {" amneziawg\t", VpnTransportMode::fast, nullptr},
      {"xray.reality", VpnTransportMode::stable, nullptr},
      {"xray.vless.reality", VpnTransportMode::stable, nullptr},
      {"wireguard", VpnTransportMode::stable,
       "[TRANSPORT] Unknown legacy protocol \"wireguard\", defaulting to stable"},
      {" AmneziaWG ", VpnTransportMode::stable,
       "[TRANSPORT] Unknown legacy protocol \"AmneziaWG\", defaulting to stable"},
      {std::nullopt, VpnTransportMode::stable, nullptr},
      {"", VpnTransportMode::stable, nullptr},
      {"   ", VpnTransportMode::stable, nullptr},
  };
  for (const auto& c : cases) {
    // An absent protocol has no text to trace, so a placeholder names that case in a failure
    // message.
    SCOPED_TRACE(std::string(c.protocol.value_or("<none>")));
    // The vector is shared by all cases; without clearing it, a line from an earlier case would
    // fail a later one that expects silence.
    lines.clear();
    EXPECT_EQ(vpnTransportModeFromLegacyProtocol(c.protocol), c.mode);
    // The loop is drained before the check, so that output delivered through it would be counted
    // too.
    loop.runUntilIdle();
    if (c.line) {
      EXPECT_EQ(lines, std::vector<std::string>{c.line});
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

// Each case starts from a fresh proven result and applies one change, so cases cannot affect each
// other. The last row shows that "skipped_" inside the action, rather than at its start, does not
// spoil the proof.
TEST(ManagedProfileRecoveryTest, ProvenRepairRules) {
  struct Case {
    const char* name;
    std::function<void(AppleNetworkExtensionRepairResult&)> change;
    bool proven;
  };
  const Case cases[] = {
      {"all holds", [](auto&) {}, true},
      {"unsupported", [](auto& r) { r.supported = false; }, false},
      {"error code", [](auto& r) { r.errorCode = "E1"; }, false},
      {"no profile reloaded", [](auto& r) { r.profileReloadCount = 0; }, false},
      {"other apps touched", [](auto& r) { r.thirdPartyProfilesUntouched = false; }, false},
      {"skipped", [](auto& r) { r.action = "skipped_no_profile"; }, false},
      {"failed", [](auto& r) { r.action = "repair_failed"; }, false},
      {"a failure word elsewhere", [](auto& r) { r.action = "reloaded_after_skipped_"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = provenRepair();
    c.change(r);
    EXPECT_EQ(isProvenManagedProfileRepair(r), c.proven);
  }
  // The result for Linux must not count as proven either, since otherwise recovery there would
  // retry the connect instead of opening the diagnostics.
  EXPECT_FALSE(isProvenManagedProfileRepair(tunnel::linuxAppleNetworkExtensionRepairResult()));
}

// Drives the recovery coroutine on a fake event loop. Both callbacks append to actions, so a test
// can check which of them ran and in what order. Tests set the bridge's result or failure and
// retryFailure before they call run().
class RecoveryRun : public ::testing::Test {
 protected:
  Future<ManagedProfileRecoveryOutcome> run() {
    auto f = runManagedProfileRecovery(
        bridge,
        [this] {
          actions.push_back("diagnostics");
          return Future<void>::ready();
        },
        [this] {
          actions.push_back("retry");
          // An empty exception_ptr converts to false, so the retry succeeds unless a test has set
          // a failure.
          if (retryFailure) return Future<void>::failed(retryFailure);
          return Future<void>::ready();
        });
    f.onComplete([] {});
    loop.runUntilIdle();
    // Checked here because the tests read value() from the returned future straight away.
    EXPECT_TRUE(f.isDone());
    return f;
  }

  // Members are destroyed in reverse order, so the loop, declared first, outlives the bridge.
  base::async::FakeEventLoop loop;
  std::shared_ptr<tunnel::testing::FakeTunnelHostBridge> bridge =
      std::make_shared<tunnel::testing::FakeTunnelHostBridge>();
  std::vector<std::string> actions;
  std::exception_ptr retryFailure;
};

// No repairResult is set, so the fake's own default answer is used, and it is not a proven repair.
// The operations list shows that the host was still asked, and just once.
TEST_F(RecoveryRun, LinuxRepairEndsInDiagnostics) {
  EXPECT_EQ(run().value(), ManagedProfileRecoveryOutcome::diagnosticsFallback);
  EXPECT_EQ(actions, std::vector<std::string>{"diagnostics"});
  EXPECT_EQ(bridge->operations(), std::vector<std::string>{"repairAppleNetworkExtension"});
}

// The list holds "retry" alone, which shows that a successful retry ends the coroutine before it
// reaches the diagnostics.
TEST_F(RecoveryRun, ProvenRepairRetries) {
  bridge->repairResult = provenRepair();
  EXPECT_EQ(run().value(), ManagedProfileRecoveryOutcome::repairedAndRetried);
  EXPECT_EQ(actions, std::vector<std::string>{"retry"});
}

// The retry fails after a good repair: std::runtime_error is not a std::logic_error, so the
// coroutine goes on to the diagnostics, and both actions appear in that order.
TEST_F(RecoveryRun, ThrowingRetryAfterProvenRepairFallsBackToDiagnostics) {
  bridge->repairResult = provenRepair();
  retryFailure = std::make_exception_ptr(std::runtime_error("connect failed"));
  EXPECT_EQ(run().value(), ManagedProfileRecoveryOutcome::diagnosticsFallback);
  EXPECT_EQ(actions, (std::vector<std::string>{"retry", "diagnostics"}));
}

// Both runs fail in the repair itself and differ only in the type of the exception, which decides
// between falling back and propagating.
TEST_F(RecoveryRun, ThrowingRepairFallsBackAndProgrammingErrorsPropagate) {
  bridge->failNext("repairAppleNetworkExtension",
                   std::make_exception_ptr(std::runtime_error("host gone")));
  EXPECT_EQ(run().value(), ManagedProfileRecoveryOutcome::diagnosticsFallback);
  EXPECT_EQ(actions, std::vector<std::string>{"diagnostics"});

  // The fixture is shared by both runs, so the first run's "diagnostics" must go before the second
  // can prove that nothing was called.
  actions.clear();
  bridge->failNext("repairAppleNetworkExtension",
                   std::make_exception_ptr(base::async::StateError("bridge disposed")));
  // The error does not leave run(); it is stored in the future and thrown by value().
  auto f = run();
  EXPECT_THROW(f.value(), base::async::StateError);
  EXPECT_TRUE(actions.empty());
}

// A bus fresh from the container counts 1, 2. The wrap is tested on a second bus that starts one
// below the maximum: the first publish gives kMaxRevision, the next gives 1 and not 0.
TEST(VpnPreferenceRevisionBusTest, RevisionsWrapToOneAndReachListeners) {
  base::async::FakeEventLoop loop;
  base::state::ProviderContainer container;
  std::vector<int64_t> seen;
  auto bus = container.read(vpnPreferenceRevisionBusProvider);
  auto sub = bus->stream().listen([&](const int64_t& v) { seen.push_back(v); });
  publishVpnPreferenceRevision(container);
  publishVpnPreferenceRevision(container);
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));

  VpnPreferenceRevisionBus wrapping(VpnPreferenceRevisionBus::kMaxRevision - 1);
  wrapping.publish();
  EXPECT_EQ(wrapping.revision(), VpnPreferenceRevisionBus::kMaxRevision);
  wrapping.publish();
  EXPECT_EQ(wrapping.revision(), 1);
  wrapping.dispose();
  loop.runUntilIdle();
}

// The first publish still moves the revision to 1 although nobody hears it, so the listener that
// comes later sees 2 as its first value.
TEST(VpnPreferenceRevisionBusTest, StreamProviderFollowsTheBusAndLateListenersSeeOnlyLaterValues) {
  base::async::FakeEventLoop loop;
  base::state::ProviderContainer container;
  publishVpnPreferenceRevision(container);  // nobody listens: lost
  std::vector<int64_t> seen;
  auto sub = container.listen(vpnPreferenceRevisionStreamProvider,
                              [&](const auto&, const base::state::AsyncValue<int64_t>& v) {
                                // An AsyncValue can be without a value, so it is asked before
                                // requireValue.
                                if (v.hasValue()) seen.push_back(v.requireValue());
                              });
  // Drained before the second publish, so that the subscription is in place when revision 2 is
  // sent.
  loop.runUntilIdle();
  publishVpnPreferenceRevision(container);
  loop.runUntilIdle();
  EXPECT_EQ(seen, std::vector<int64_t>{2});
}

}  // namespace
}  // namespace clientcore::vpn

// Failover settings, the cool-down table, the candidate failure's message and the desktop's
// notification permission answer.

#include "client/src/features/vpn/application/managed_ingress_settings.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "base/state/provider_container.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "client/src/features/vpn/application/connect_request.h"
#include "client/src/features/vpn/application/coordinator_errors.h"
#include "client/src/features/vpn/application/foreground_notification_permission.h"

namespace clientcore::vpn {
namespace {

using std::chrono::milliseconds;
using tunnel::UtcTime;

// Builds a time from whole seconds since the epoch, so the tests can name instants without reading
// a clock.
UtcTime at(int64_t seconds) { return UtcTime(std::chrono::seconds(seconds)); }

// Reads the platform-dependent providers once per platform, then the fixed defaults, then the
// clamp on attempts.
TEST(ManagedIngressSettingsTest, PlatformDependentLimitsAndAttemptBounds) {
  struct Case {
    const char* platform;
    milliseconds hostProof;
    milliseconds disconnectProof;
    bool rescue;
  };
  // The padded, capitalized " Windows " must get the longer Windows limits, which proves that the
  // providers normalize the name before comparing. Android shares the short limits with linux and
  // macos but has the rescue on, so the two choices are checked apart.
  const Case cases[] = {
      {"linux", milliseconds(20'000), milliseconds(5'000), false},
      {" Windows ", milliseconds(60'000), milliseconds(15'000), true},
      {"android", milliseconds(20'000), milliseconds(5'000), true},
      {"macos", milliseconds(20'000), milliseconds(5'000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    // A fresh container for each case carries that case's platform override, so no value read for
    // one platform can reach the next.
    base::state::ProviderContainer container(
        {clientPlatformProvider.overrideWithValue(std::string(c.platform))});
    EXPECT_EQ(container.read(connectHostProofTimeoutProvider), c.hostProof);
    EXPECT_EQ(container.read(disconnectHostProofTimeoutProvider), c.disconnectProof);
    EXPECT_EQ(container.read(managedXhttpRescueEnabledProvider), c.rescue);
  }
  // No override is needed here, because these four providers ignore their Ref and so do not depend
  // on the platform.
  base::state::ProviderContainer defaults;
  EXPECT_TRUE(defaults.read(managedIngressFailoverEnabledProvider));
  EXPECT_EQ(defaults.read(managedIngressFailoverTotalBudgetProvider), milliseconds(60'000));
  EXPECT_EQ(defaults.read(managedIngressFailoverCooldownProvider), milliseconds(120'000));
  EXPECT_EQ(defaults.read(canonicalConnectedProofBudgetProvider), milliseconds(25'000));

  struct Bound {
    int configured;
    bool automatic;
    int want;
  };
  // The pairs with 3 and 10 show the upper bound changing with the mode, 3 against 2. The values
  // 0, -4 and 1 cover the lower bound, a negative input raised to it, and a value passed through
  // unchanged.
  const Bound bounds[] = {{3, true, 3}, {3, false, 2},  {10, true, 3}, {10, false, 2},
                          {0, true, 0}, {-4, false, 0}, {1, false, 1}};
  for (const Bound& b : bounds) {
    EXPECT_EQ(clampManagedIngressMaxAttempts(b.configured, b.automatic), b.want)
        << b.configured << (b.automatic ? " automatic" : " fixed");
  }
}

TEST(ManagedIngressSettingsTest, InitialAttemptIdOnlyOnAndroid) {
  EXPECT_EQ(managedIngressInitialAttemptId("linux"), std::nullopt);
  EXPECT_EQ(managedIngressInitialAttemptId("windows"), std::nullopt);
  // The padded mixed-case name must still count as android. Sixteen random bytes at two digits
  // each give the 32 characters checked below.
  auto id = managedIngressInitialAttemptId(" Android ");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two independent draws of 128 random bits are practically never equal, so this comparison does
  // not make the test flaky.
  EXPECT_NE(managedIngressInitialAttemptId("android"), id) << "fresh random bytes each time";
}

// Uses one entry ending at 120 and asks just before the end and exactly at it. The order matters,
// because the query at 120 erases the entry that the earlier query relies on.
TEST(ManagedIngressSettingsTest, CooldownEndsExactlyAtItsEndAndIsRemoved) {
  ManagedIngressCooldowns cooldowns;
  cooldowns.start("s1|xray.reality|tcp", at(120));
  EXPECT_TRUE(cooldowns.isCoolingDown("s1|xray.reality|tcp", at(119)));
  // Asking about an unknown key must not insert it; a lookup with operator[] would leave an s2
  // entry behind and break the empty check at the end.
  EXPECT_FALSE(cooldowns.isCoolingDown("s2|xray.reality|tcp", at(0)));
  EXPECT_FALSE(cooldowns.isCoolingDown("s1|xray.reality|tcp", at(120)));
  EXPECT_TRUE(cooldowns.entries().empty()) << "an expired entry is removed when looked at";
}

TEST(ConnectRequestTest, ReprofileCopyKeepsAdmissionTime) {
  ConnectRequest request;
  // The trailing 999 microseconds make the rounding visible: the copy must keep them in
  // admittedAt, while admittedAtMs drops them and ends in 123.
  request.admittedAt = UtcTime(std::chrono::microseconds(1'700'000'000'123'999));
  request.initiator = VpnConnectInitiator::manual;
  ConnectRequest copy = request.withActiveReprofile();
  EXPECT_TRUE(copy.allowWhileActive);
  EXPECT_TRUE(copy.suppressDisconnectTailSnapshots);
  EXPECT_EQ(copy.admittedAt, request.admittedAt);
  EXPECT_EQ(copy.initiator, VpnConnectInitiator::manual);
  EXPECT_EQ(copy.admittedAtMs(), 1'700'000'000'123);
  // One microsecond before the epoch separates flooring from truncation: flooring gives -1 ms,
  // truncation toward zero would give 0.
  request.admittedAt = UtcTime(std::chrono::microseconds(-1));
  EXPECT_EQ(request.admittedAtMs(), -1) << "rounded toward minus infinity";
}

// Checks which detail the failure message puts in parentheses: the error code if set, else the
// phase, else the class name of the cause.
TEST(CoordinatorErrorsTest, CandidateFailureMessageAndClassNames) {
  using product_truth::CustomerConnectionProofFailure;
  struct Case {
    const char* name;
    ManagedIngressCandidateFailureFields fields;
    std::string want;
  };
  // Both an error code and a phase are set, so the expected text, which holds only
  // handshake_timeout, shows that the code wins over the phase.
  ManagedIngressCandidateFailureFields byCode;
  byCode.stage = NetworkDiagnosisConnectionStage::localEngineTunReadiness;
  byCode.errorCode = tunnel::TunnelErrorCode::handshakeTimeout;
  byCode.phase = tunnel::TunnelPhase::error;
  ManagedIngressCandidateFailureFields byPhase;
  byPhase.stage = NetworkDiagnosisConnectionStage::protectedHttpsEgress;
  byPhase.phase = tunnel::TunnelPhase::degraded;
  // The proof failure is carried inside the cause and is added after the phase. The cause's own
  // text, "late", does not appear in the message.
  byPhase.cause = std::make_exception_ptr(NetworkDiagnosisProofTimeoutStateError(
      "late", CustomerConnectionProofFailure::runtimeProofStale));
  // Only the cause is set, so the stage prints as unknown and the class name is all that is left
  // for the parentheses.
  ManagedIngressCandidateFailureFields byCause;
  byCause.cause = std::make_exception_ptr(base::async::StateError("x"));
  const Case cases[] = {
      {"error code first", byCode,
       "Managed ingress candidate failed at local_engine_tun_readiness (handshake_timeout)."},
      {"phase, and the proof failure of a proof time-out", byPhase,
       "Managed ingress candidate failed at protected_https_egress (degraded; "
       "proof=runtimeProofStale)."},
      {"the cause's class name", byCause,
       "Managed ingress candidate failed at unknown (StateError)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(ManagedIngressCandidateFailure(c.fields).what()), c.want);
  }
  // The reported names start with an underscore that the C++ types lack, so renaming a type must
  // not change these strings.
  EXPECT_EQ(
      platform::errorClassName(std::make_exception_ptr(ManagedIngressCandidateFailure(byCode))),
      "_ManagedIngressCandidateFailure");
  EXPECT_EQ(platform::errorClassName(ConnectSupersededException::instance()),
            "_ConnectSupersededException");
  EXPECT_EQ(platform::errorClassName(HostSnapshotPollTimeout::instance()),
            "_HostSnapshotPollTimeout");
  // Comparing exception pointers compares the exception objects they refer to, so equality here
  // means that both calls hand out one shared object.
  EXPECT_EQ(ConnectSupersededException::instance(), ConnectSupersededException::instance());
  EXPECT_TRUE(isConnectSuperseded(ConnectSupersededException::instance()));
  EXPECT_FALSE(isConnectSuperseded(HostSnapshotPollTimeout::instance()));
}

TEST(ForegroundNotificationPermissionTest, DesktopAnswersCheckedAndUnsupportedWithoutAsking) {
  base::async::FakeEventLoop loop;
  base::state::ProviderContainer container;
  auto requester = container.read(foregroundNotificationPermissionRequesterProvider);
  // The loop is passed to settle along with the pending result, so the answer can be read as a
  // plain value on the next lines.
  auto status = tunnel::testing::settle(loop, requester->ensurePermission()).value();
  EXPECT_EQ(base::json::writeCompact(status.toJson()), R"({"checked":true,"supported":false})");
  EXPECT_EQ(tunnel::testing::settle(loop, requester->currentStatus()).value(), status);
  // Filling every field shows the complete key order in the JSON. The desktop answer above has
  // just two keys, so fields without a value are left out rather than written as null.
  ForegroundNotificationPermissionStatus full{true, true, false, "denied", true, false};
  EXPECT_EQ(base::json::writeCompact(full.toJson()),
            R"({"checked":true,"supported":true,"granted":false,"failure_code":"denied",)"
            R"("app_notifications_enabled":true,"channel_blocked":false})");
}

}  // namespace
}  // namespace clientcore::vpn

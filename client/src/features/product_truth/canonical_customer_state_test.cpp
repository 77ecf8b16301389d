/*
 * Checks the state derived from the full input set, then the separate mapping functions and the
 * platform parsers. The fixtures build a signed-in Linux customer with an active subscription and
 * no snapshot, and a test changes what its case is about. Tables that carry a case name report it
 * through SCOPED_TRACE, so a failure points to its row. Several rows set two competing conditions
 * at once; those fix the order of the branches, and a reordering in the implementation shows up
 * there.
 */
#include "client/src/features/product_truth/canonical_customer_state.h"

#include <gtest/gtest.h>

#include <functional>

namespace clientcore::product_truth {
namespace {

using A = CustomerAccessState;
using T = CustomerTunnelState;
using session::SessionStatus;
using subscription::ClientRuntimeAccess;
using subscription::SubscriptionSnapshot;
using subscription::SubscriptionStatus;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

// verified is not set here. canConnect=true passes the verification gate by itself, which is what
// lets the active status through.
SubscriptionSnapshot activeSubscription() {
  SubscriptionSnapshot s;
  s.status = SubscriptionStatus::active;
  s.canConnect = true;
  return s;
}

// The snapshot, the update requirement and the loading flags keep their defaults, so a result that
// differs from this baseline comes from the case's own change.
CanonicalCustomerStateInputs signedIn() {
  CanonicalCustomerStateInputs in;
  in.session = SessionStatus::authenticated;
  in.subscription = activeSubscription();
  // The contract decides the platform while it is present. The label is kept in agreement with it
  // because the system-settings check reads the label either way.
  in.contract = compiledClientProductContractForRuntime("direct", "linux");
  in.platformLabel = "linux";
  return in;
}

// Starts from the idle snapshot, so the phase is the one difference and a test adds any error,
// pause or location itself.
TunnelSnapshot withPhase(TunnelPhase phase) {
  TunnelSnapshot s = tunnel::idleTunnelSnapshot();
  s.phase = phase;
  return s;
}

// Without a snapshot the computation uses an idle one, so the tunnel reads disconnected and not
// unconfigured. Access is already active, although nothing proves a connection yet.
TEST(CustomerStateTest, BeforeTheFirstSnapshot) {
  auto state = canonicalCustomerStateFromAuthoritativeInputs(signedIn());
  EXPECT_EQ(state.tunnel, T::disconnected);
  EXPECT_EQ(state.permission, CustomerPermissionState::granted);
  EXPECT_EQ(state.network, CustomerNetworkState::online);
  EXPECT_FALSE(state.connectionProof.isSufficient());
  EXPECT_EQ(state.access, A::active);
  EXPECT_EQ(state.update, CustomerUpdateState::current);
  EXPECT_EQ(state.platform, ManagedRecoveryPlatform::linux);
  EXPECT_EQ(state.targetLabel, "Автоматически");
  EXPECT_EQ(state.connectedTargetLabel, std::nullopt);
  EXPECT_EQ(state.stableErrorCode, std::nullopt);
}

// Covers the choice between private access, the session, the loading flags and the subscription.
// Only the access field is compared.
TEST(CustomerStateTest, AccessFromInputs) {
  struct Case {
    const char* name;
    // The lambdas take auto&, and this signature fixes the parameter to a mutable reference, so a
    // row edits its inputs in place.
    std::function<void(CanonicalCustomerStateInputs&)> change;
    A want;
  };
  const Case cases[] = {
      {"session restoring wins over the subscription", [](auto& in) { in.sessionLoading = true; },
       A::authenticating},
      {"no session", [](auto& in) { in.session.reset(); }, A::signedOut},
      {"session expired", [](auto& in) { in.session = SessionStatus::expired; }, A::signedOut},
      {"subscription failed",
       [](auto& in) {
         // The subscription has to go as well, because the failed flag is read only when none is
         // present.
         in.subscription.reset();
         in.subscriptionFailed = true;
       },
       A::unverified},
      {"subscription loading",
       [](auto& in) {
         in.subscription.reset();
         in.subscriptionLoading = true;
       },
       A::authenticating},
      {"subscription absent", [](auto& in) { in.subscription.reset(); }, A::unknown},
      {"device limit flag",
       [](auto& in) {
         // canConnect is still true from the fixture, yet the limit wins because it is tested
         // before the status. The reason is upper-case, so the limit check has to accept that
         // spelling.
         in.subscription->runtimeAccess = ClientRuntimeAccess{false, "DEVICE_LIMIT_EXCEEDED"};
       },
       A::deviceLimit},
      {"private server selected while idle, subscription absent",
       [](auto& in) {
         // With no snapshot the tunnel counts as idle, so the selection makes the state private
         // and the missing subscription is not consulted.
         in.subscription.reset();
         in.privateServerSelected = true;
       },
       A::active},
      {"private server selected but signed out",
       [](auto& in) {
         // Private access still needs an authenticated session. Without one the ordinary path runs
         // and returns signedOut.
         in.privateServerSelected = true;
         in.session = SessionStatus::signedOut;
       },
       A::signedOut},
      {"private server selected, managed tunnel active: subscription decides",
       [](auto& in) {
         // Handshaking is an active phase, so the snapshot, which is not a private profile,
         // overrides the selection. canConnect is still true, which takes the expired status past
         // the verification gate to A::expired.
         in.privateServerSelected = true;
         in.subscription->status = SubscriptionStatus::expired;
         in.snapshot = withPhase(TunnelPhase::handshaking);
       },
       A::expired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so an edit cannot carry over into the next case.
    auto in = signedIn();
    c.change(in);
    EXPECT_EQ(canonicalCustomerStateFromAuthoritativeInputs(in).access, c.want);
  }
}

// Calls the mapping directly to reach combinations of absent, false and true flags that the
// signed-in fixture does not produce.
TEST(CustomerStateTest, AccessFromSubscriptionFields) {
  struct Case {
    const char* name;
    std::optional<bool> canConnect;
    std::string status;
    std::optional<bool> verified;
    bool deviceLimit;
    A want;
  };
  // The first two rows stop at the verification gate, the first even with the device limit set,
  // and the third passes on canConnect alone. A refusal turns active and grace into unavailable
  // but leaves expired as it is. "ACTIVE" gives unknown because status names are case-sensitive.
  const Case cases[] = {
      {"unverified, can connect absent", std::nullopt, "active", false, true, A::unverified},
      {"unverified, can connect false", false, "active", std::nullopt, false, A::unverified},
      {"unverified but may connect", true, "grace", false, false, A::grace},
      {"device limit before unavailable", false, "active", true, true, A::deviceLimit},
      {"active refused", false, "active", true, false, A::unavailable},
      {"grace refused", false, "grace", true, false, A::unavailable},
      {"unknown refused", false, "unknown", true, false, A::signedOut},
      {"expired refused", false, "expired", true, false, A::expired},
      {"revoked", std::nullopt, "revoked", true, false, A::suspended},
      {"active, can connect absent", std::nullopt, "active", true, false, A::active},
      {"other status", true, "ACTIVE", true, false, A::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(customerAccessStateFromSubscriptionFields(c.canConnect, c.status, c.verified,
                                                        c.deviceLimit),
              c.want);
  }
}

// A private state must leave out managed-service facts. The incident and the reason code are both
// present in the inputs, and neither may appear in the result.
TEST(CustomerStateTest, PrivateServerStateFields) {
  auto in = signedIn();
  in.privateServerSelected = true;
  in.serviceState = CustomerServiceState::incident;
  in.subscription->runtimeAccess = ClientRuntimeAccess{false, "device_slot_not_allocated"};
  auto state = canonicalCustomerStateFromAuthoritativeInputs(in);
  EXPECT_EQ(state.service, CustomerServiceState::normal);
  EXPECT_EQ(state.runtimeAccessReasonCode, std::nullopt);
  EXPECT_EQ(state.targetLabel, "Свой сервер");

  TunnelSnapshot named = tunnel::idleTunnelSnapshot();
  // A display name replaces the default label even though the tunnel is idle, because the
  // selection already makes the state private.
  named.serverDisplayName = "Home box";
  in.snapshot = named;
  EXPECT_EQ(canonicalCustomerStateFromAuthoritativeInputs(in).targetLabel, "Home box");

  // A connected private-profile snapshot counts as private with nothing selected.
  auto managed = signedIn();
  managed.serviceState = CustomerServiceState::maintenance;
  managed.subscription->runtimeAccess = ClientRuntimeAccess{true, "ok"};
  TunnelSnapshot connected = withPhase(TunnelPhase::connected);
  // These two fields make the snapshot a private profile. No display name is set, so the default
  // private label is expected.
  connected.routingMode = "private_profile";
  connected.serverId = "private:x";
  managed.snapshot = connected;
  auto privateState = canonicalCustomerStateFromAuthoritativeInputs(managed);
  EXPECT_EQ(privateState.service, CustomerServiceState::normal);
  EXPECT_EQ(privateState.targetLabel, "Свой сервер");
  EXPECT_EQ(privateState.runtimeAccessReasonCode, std::nullopt);

  // The same inputs without the snapshot give the managed values back, which shows that the
  // snapshot alone had made the state private.
  managed.snapshot.reset();
  auto managedState = canonicalCustomerStateFromAuthoritativeInputs(managed);
  EXPECT_EQ(managedState.service, CustomerServiceState::maintenance);
  EXPECT_EQ(managedState.runtimeAccessReasonCode, "ok");
}

TEST(CustomerStateTest, UpdatePermissionNetworkAndLabels) {
  auto in = signedIn();
  // The pair is {required, available}; with both true, required has to win.
  in.updateRequirement = CustomerUpdateRequirement{true, true};
  EXPECT_EQ(canonicalCustomerStateFromAuthoritativeInputs(in).update,
            CustomerUpdateState::required);
  in.updateRequirement = CustomerUpdateRequirement{false, true};
  EXPECT_EQ(canonicalCustomerStateFromAuthoritativeInputs(in).update,
            CustomerUpdateState::optional);
  in.updateRequirement = CustomerUpdateRequirement{false, false};
  EXPECT_EQ(canonicalCustomerStateFromAuthoritativeInputs(in).update, CustomerUpdateState::current);

  // The error phase by itself would give granted on Linux, so damaged shows that the stable code
  // takes priority over the phase.
  TunnelSnapshot rejected = withPhase(TunnelPhase::error);
  rejected.lastErrorCode = tunnel::TunnelErrorCode::osProfileRejected;
  rejected.lastErrorMessage = "profile rejected";
  in.snapshot = rejected;
  auto state = canonicalCustomerStateFromAuthoritativeInputs(in);
  EXPECT_EQ(state.permission, CustomerPermissionState::damaged);
  EXPECT_EQ(state.stableErrorCode, "os_profile_rejected");
  EXPECT_EQ(state.errorMessage, "profile rejected");
  EXPECT_EQ(state.tunnel, T::error);

  struct Label {
    std::optional<std::string> country, city, want;
  };
  // Parts are trimmed before joining, and a blank part is dropped together with its comma. A blank
  // country without a city leaves no label at all.
  const Label labels[] = {
      {" Germany ", " Berlin", "Germany, Berlin"},
      {"Germany", "  ", "Germany"},
      {std::nullopt, "Berlin ", "Berlin"},
      {" ", std::nullopt, std::nullopt},
  };
  for (const auto& l : labels) {
    TunnelSnapshot s = withPhase(TunnelPhase::connected);
    s.country = l.country;
    s.city = l.city;
    // in is shared by the rows, which works because each row replaces the whole snapshot.
    in.snapshot = s;
    EXPECT_EQ(canonicalCustomerStateFromAuthoritativeInputs(in).connectedTargetLabel, l.want);
  }

  // Without a contract the platform comes from the label.
  in.contract.reset();
  // Padding and capitals show that the label is normalised before it is matched. The snapshot left
  // from the last row has no influence on the platform.
  in.platformLabel = " Windows ";
  EXPECT_EQ(canonicalCustomerStateFromAuthoritativeInputs(in).platform,
            ManagedRecoveryPlatform::windows);
  in.platformLabel = "beos";
  EXPECT_EQ(canonicalCustomerStateFromAuthoritativeInputs(in).platform,
            ManagedRecoveryPlatform::unknown);
}

// The lookup goes through tunnelPhaseName, so a phase whose name stopped matching a branch would
// fall to unconfigured and fail its row. permissionRequired expects unconfigured because the
// permission field reports that condition.
TEST(CustomerStateTest, TunnelStateFromPhases) {
  const std::vector<std::pair<TunnelPhase, T>> phases = {
      {TunnelPhase::idle, T::disconnected},
      {TunnelPhase::permissionRequired, T::unconfigured},
      {TunnelPhase::resolvingRuntimeBundle, T::preparing},
      {TunnelPhase::installingProfile, T::preparing},
      {TunnelPhase::startingHost, T::preparing},
      {TunnelPhase::armingKillSwitch, T::preparing},
      {TunnelPhase::handshaking, T::connecting},
      {TunnelPhase::connected, T::connected},
      {TunnelPhase::degraded, T::degraded},
      {TunnelPhase::reconnecting, T::reconnecting},
      {TunnelPhase::disconnecting, T::disconnecting},
      {TunnelPhase::blocked, T::blocked},
      {TunnelPhase::error, T::error},
  };
  for (const auto& [phase, want] : phases) {
    SCOPED_TRACE(std::string(tunnel::tunnelPhaseName(phase)));
    EXPECT_EQ(customerTunnelStateFromSnapshot(withPhase(phase)), want);
  }
  TunnelSnapshot paused = tunnel::idleTunnelSnapshot();
  // Only the presence of a resume time matters, so 1 is enough.
  paused.pauseResumesAtMs = 1;
  EXPECT_EQ(customerTunnelStateFromSnapshot(paused), T::paused);
  TunnelSnapshot errorPaused = withPhase(TunnelPhase::error);
  // The phase outranks the pause: with the same resume time, an error stays an error.
  errorPaused.pauseResumesAtMs = 1;
  EXPECT_EQ(customerTunnelStateFromSnapshot(errorPaused), T::error);

  // Case, spaces, hyphens and repeated underscores must not matter: "dis__connecting" reduces to
  // "disconnecting". "paused" is not a phase name, since a pause is recognised from the snapshot
  // alone, and the "!" in "connected!" is not stripped.
  const std::vector<std::pair<std::string, T>> names = {
      {" Resolving_Runtime-Bundle ", T::preparing},
      {"ARMING KILL SWITCH", T::preparing},
      {"hand-shaking", T::connecting},
      {"IDLE", T::disconnected},
      {"paused", T::unconfigured},
      {"", T::unconfigured},
      {"connected!", T::unconfigured},
      {"dis__connecting", T::disconnecting},
  };
  for (const auto& [name, want] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(customerTunnelStateFromPhaseName(name), want);
  }
}

// Runs the settings check and the permission mapping on the same snapshot, because the second
// depends on the first before it looks at the phase.
TEST(CustomerStateTest, PermissionAndSystemSettings) {
  using P = CustomerPermissionState;
  struct Case {
    const char* name;
    TunnelPhase phase;
    std::optional<std::string> raw;
    std::optional<tunnel::TunnelErrorCode> code;
    std::optional<std::string> message;
    std::string platform;
    // When this is true, want must be required. The reverse does not hold: in the Linux permission
    // phase the phase alone gives required.
    bool settings;
    P want;
  };
  // Code "x" matches nothing, so the access-denied row rests on its message, and the service-name
  // row has no code at all. A known service code is ignored while connected. The Linux rows carry
  // texts that would match on another platform, which shows that the platform label selects the
  // rules.
  const Case cases[] = {
      {"windows service code", TunnelPhase::error, " Service_Not_Running ", std::nullopt,
       std::nullopt, "windows", true, P::required},
      {"windows access denied message", TunnelPhase::error, "x", std::nullopt, "Access is DENIED",
       " WINDOWS ", true, P::required},
      {"windows service name", TunnelPhase::permissionRequired, std::nullopt, std::nullopt,
       "VantorellTunnelService gone", "windows", true, P::required},
      {"windows other code while connected", TunnelPhase::connected, "service_unavailable",
       std::nullopt, std::nullopt, "windows", false, P::granted},
      {"windows unrelated", TunnelPhase::error, "engine_crashed", std::nullopt, "crash", "windows",
       false, P::granted},
      {"macos extension", TunnelPhase::error, "macos_system_extension_blocked", std::nullopt,
       std::nullopt, "macos", true, P::required},
      {"macos code from the error code", TunnelPhase::error, std::nullopt,
       tunnel::TunnelErrorCode::permissionDenied, std::nullopt, "macos", false, P::granted},
      {"linux never", TunnelPhase::error, "service_unavailable", std::nullopt, "access denied",
       "linux", false, P::granted},
      {"linux permission phase", TunnelPhase::permissionRequired, "macos_system_extension_x",
       std::nullopt, "access denied", "linux", false, P::required},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelSnapshot s = withPhase(c.phase);
    // The raw and typed codes are set separately because the typed one is read only when the raw
    // one is absent. The macOS row with permissionDenied takes that path and finds no matching
    // prefix.
    s.rawLastErrorCode = c.raw;
    s.lastErrorCode = c.code;
    s.lastErrorMessage = c.message;
    EXPECT_EQ(customerSystemSettingsRecoveryRequired(s, c.platform), c.settings);
    EXPECT_EQ(customerPermissionStateFromSnapshot(s, c.platform), c.want);
  }
  // Phase names are normalised here too, but they are matched whole, so "permission" alone is not
  // enough.
  EXPECT_EQ(customerPermissionStateFromTunnelPhaseName(" permission_required "), P::required);
  EXPECT_EQ(customerPermissionStateFromTunnelPhaseName("permission"), P::granted);
}

// The captive and unavailable codes are accepted with an underscore or a dot. Other codes need the
// prefix with its separator: "network." is constrained, but "networks" is online.
TEST(CustomerStateTest, NetworkFromStableCode) {
  using N = CustomerNetworkState;
  const std::vector<std::pair<std::optional<std::string>, N>> cases = {
      {"network_captive_portal", N::captive},
      {" NETWORK.CAPTIVE_PORTAL ", N::captive},
      {"network_unavailable", N::offline},
      {"network.unavailable", N::offline},
      {"network.offline", N::constrained},
      {"network_blocked", N::constrained},
      {"network.", N::constrained},
      {"handshake_timeout", N::online},
      {"networks", N::online},
      {std::nullopt, N::online},
  };
  for (const auto& [code, want] : cases) {
    SCOPED_TRACE(code.value_or("<none>"));
    // The view points into the row's own string, which outlives the call. A row without a code
    // passes nullopt, not an empty view.
    std::optional<std::string_view> c;
    if (code) c = *code;
    EXPECT_EQ(customerNetworkStateFromStableErrorCode(c), want);
  }
}

// A result other than normal needs a usable status from every server. The row with two "down"
// entries and an absent one is normal for that reason, and so is the row with a blank. Different
// failure words still add up to an incident.
TEST(CustomerStateTest, ServiceFromCatalog) {
  using S = CustomerServiceState;
  using L = std::vector<std::optional<std::string>>;
  const std::vector<std::pair<L, S>> cases = {
      {{}, S::normal},
      {{"MAINTENANCE ", "Maintenance", " maintenance"}, S::maintenance},
      {{"down", "down", std::nullopt}, S::normal},
      {{"down", "Offline", "unhealthy", "failed"}, S::incident},
      {{"down", " "}, S::normal},
      {{"maintenance", "down"}, S::normal},
      {{"ok", "down"}, S::normal},
      {{"critical"}, S::incident},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The lists have no names, so the index identifies a failing row.
    SCOPED_TRACE(i);
    EXPECT_EQ(customerServiceStateFromCatalog(cases[i].first), cases[i].second);
  }
}

// The two text parsers differ in strictness: the wire one trims and ignores case, while the other
// wants the exact lower-case code, so "Linux" gives unknown there.
TEST(CustomerStateTest, Platforms) {
  using P = ManagedRecoveryPlatform;
  EXPECT_EQ(managedRecoveryPlatformFromWire(" LINUX "), P::linux);
  EXPECT_EQ(managedRecoveryPlatformFromWire("macOS"), P::macos);
  EXPECT_EQ(managedRecoveryPlatformFromWire("web"), P::unknown);
  EXPECT_EQ(parseManagedRecoveryPlatform("Linux"), P::unknown);
  EXPECT_EQ(parseManagedRecoveryPlatform("ios"), P::ios);
  EXPECT_EQ(managedRecoveryPlatformFromClientProductPlatform(ClientProductPlatform::android),
            P::android);
  EXPECT_EQ(managedRecoveryPlatformFromClientProductPlatform(ClientProductPlatform::windows),
            P::windows);
}

// Each row sets a few fields on a default state, which has no class of its own, and checks both
// the class and its wire code.
TEST(CustomerStateTest, DiagnosisClass) {
  using D = ManagedRecoveryDiagnosisClass;
  struct Case {
    const char* name;
    std::function<void(CanonicalCustomerState&)> change;
    D want;
    // Spelled out as text, so a changed wire code fails here even when the enum value is still
    // right.
    const char* wire;
  };
  // Rows that set only stableErrorCode leave the other fields at their defaults, so they reach the
  // code tests at the end of the function. A computed state with "os_profile_rejected" would stop
  // earlier, at its damaged permission.
  const Case cases[] = {
      {"update beats everything",
       [](auto& s) {
         // Device limit alone would give deviceLimit. The update test comes first, and unsupported
         // counts there the same as required.
         s.update = CustomerUpdateState::unsupported;
         s.access = A::deviceLimit;
       },
       D::update, "update"},
      {"device limit before profile",
       [](auto& s) {
         // Both fields lead to a class of their own; the access test comes before the permission
         // test.
         s.access = A::deviceLimit;
         s.permission = CustomerPermissionState::damaged;
       },
       D::deviceLimit, "device_limit"},
      {"profile", [](auto& s) { s.permission = CustomerPermissionState::damaged; }, D::profile,
       "profile"},
      {"denied", [](auto& s) { s.permission = CustomerPermissionState::denied; }, D::permission,
       "permission"},
      {"service before captive",
       [](auto& s) {
         // Either field alone would give its own class, so this row fixes that service is tested
         // ahead of the network.
         s.service = CustomerServiceState::incident;
         s.network = CustomerNetworkState::captive;
       },
       D::service, "service"},
      {"captive", [](auto& s) { s.network = CustomerNetworkState::captive; }, D::captivePortal,
       "captive_portal"},
      {"vpn preempted code", [](auto& s) { s.stableErrorCode = " VPN_PREEMPTED "; }, D::permission,
       "permission"},
      {"profile code", [](auto& s) { s.stableErrorCode = "os_profile_rejected"; }, D::profile,
       "profile"},
      {"captive code", [](auto& s) { s.stableErrorCode = "network_captive_portal"; },
       D::captivePortal, "captive_portal"},
      {"route mismatch", [](auto& s) { s.stableErrorCode = "route_mismatch"; }, D::serverLocation,
       "server_location"},
      {"monitor unavailable", [](auto& s) { s.stableErrorCode = "network_monitor_unavailable"; },
       D::transport, "transport"},
      {"update code", [](auto& s) { s.stableErrorCode = "update_required"; }, D::update, "update"},
      {"reason code is not a raw code",
       [](auto& s) { s.stableErrorCode = "tunnel.handshake_timeout"; }, D::unknown, "unknown"},
      {"nothing", [](auto&) {}, D::unknown, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CanonicalCustomerState state;
    c.change(state);
    const D got = managedRecoveryDiagnosisClassForState(state);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(wireCode(got), c.wire);
  }
  // managedRecoveryDiagnosisClassForState does not return setup, so no row above can cover its
  // text.
  EXPECT_EQ(wireCode(D::setup), "setup");
}

}  // namespace
}  // namespace clientcore::product_truth

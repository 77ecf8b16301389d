/*
 * Declares the customer-state value, the inputs it is computed from and the mapping functions
 * behind it. A caller fills CanonicalCustomerStateInputs, passes it to
 * canonicalCustomerStateFromAuthoritativeInputs, and can hand the result to
 * managedRecoveryDiagnosisClassForState for a recovery class. The smaller functions settle one
 * dimension each and can be called on their own. The dimensions are separate enums, so an expired
 * subscription and a connected tunnel can be reported together.
 */
#pragma once

// The one derived answer to the customer's situation right now, recomputed from authoritative
// inputs by fixed rules and never stored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/core/platform/client_product_contract.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/product_truth/managed_recovery_contract.h"
#include "client/src/features/session/application/session_state.h"
#include "client/src/features/subscription/data/subscription_snapshot.h"
#include "client/src/features/vpn/application/customer_connection_proof.h"

namespace clientcore::product_truth {

// unknown means no subscription answer or an unrecognised status; unverified means the answer
// failed to load, or neither verified nor canConnect is true.
enum class CustomerAccessState {
  unknown,
  authenticating,
  signedOut,
  unverified,
  active,
  grace,
  expired,
  suspended,
  deviceLimit,
  unavailable,
};
// The diagnosis treats unsupported like required.
enum class CustomerUpdateState { current, optional, required, unsupported };
// No unknown member: a neutral state uses granted.
enum class CustomerPermissionState { granted, requesting, required, denied, damaged };
enum class CustomerNetworkState { online, offline, captive, constrained };
// Coarser than the tunnel phases: several setup phases share preparing, and paused comes from an
// idle snapshot with a resume time.
enum class CustomerTunnelState {
  unconfigured,
  disconnected,
  preparing,
  connecting,
  connected,
  reconnecting,
  disconnecting,
  degraded,
  blocked,
  paused,
  error,
};
enum class CustomerServiceState { normal, maintenance, incident };

// The defaults describe a state without problems, for which the diagnosis class is unknown.
struct CanonicalCustomerState {
  CustomerAccessState access = CustomerAccessState::unknown;
  // Left empty for a private server, and when the subscription holds no runtime access.
  std::optional<std::string> runtimeAccessReasonCode;
  CustomerUpdateState update = CustomerUpdateState::current;
  CustomerPermissionState permission = CustomerPermissionState::granted;
  CustomerNetworkState network = CustomerNetworkState::online;
  CustomerTunnelState tunnel = CustomerTunnelState::disconnected;
  CustomerServiceState service = CustomerServiceState::normal;
  ManagedRecoveryPlatform platform = ManagedRecoveryPlatform::unknown;
  CustomerConnectionProof connectionProof;
  std::optional<std::string> stableErrorCode;
  std::optional<std::string> errorMessage;
  // Names the choice, automatic or private, while connectedTargetLabel gives the place reported by
  // the snapshot.
  std::string targetLabel;
  std::optional<std::string> connectedTargetLabel;

  // Compares all fields, so a new field joins the comparison by itself and its type must support
  // ==.
  friend bool operator==(const CanonicalCustomerState&, const CanonicalCustomerState&) = default;
};

// What the update-requirement controller says, when it has said anything.
struct CustomerUpdateRequirement {
  // Wins over available when both are set.
  bool required = false;
  bool available = false;
};

// Only what the computation reads. A loading or failed input is absent, with its flags set.
struct CanonicalCustomerStateInputs {
  // Absent reads as signed out unless sessionLoading is set.
  std::optional<session::SessionStatus> session = std::nullopt;
  bool sessionLoading = false;
  std::optional<subscription::SubscriptionSnapshot> subscription = std::nullopt;
  bool subscriptionLoading = false;
  // Outranks subscriptionLoading; both are read only while subscription is absent.
  bool subscriptionFailed = false;
  std::optional<CustomerUpdateRequirement> updateRequirement = std::nullopt;
  // Absent is treated as an idle tunnel.
  std::optional<tunnel::TunnelSnapshot> snapshot = std::nullopt;
  std::optional<CompiledClientProductContract> contract = std::nullopt;
  // Feeds the system-settings check, and gives the platform when there is no contract.
  std::string platformLabel;
  // Replaced by normal when the state is private.
  CustomerServiceState serviceState = CustomerServiceState::normal;
  // Counts only while the tunnel phase is not active; otherwise the snapshot decides.
  bool privateServerSelected = false;
};

inline constexpr std::string_view kAutomaticTargetLabel = "Автоматически";
// Fallback for a private server whose snapshot has no display name.
inline constexpr std::string_view kPrivateServerTargetLabel = "Свой сервер";

CanonicalCustomerState canonicalCustomerStateFromAuthoritativeInputs(
    const CanonicalCustomerStateInputs& inputs);

CustomerAccessState customerAccessStateFromSubscriptionFields(std::optional<bool> canConnect,
                                                              std::string_view statusName,
                                                              std::optional<bool> verified,
                                                              bool deviceLimitReached = false);
CustomerTunnelState customerTunnelStateFromSnapshot(const tunnel::TunnelSnapshot& snapshot);
CustomerTunnelState customerTunnelStateFromPhaseName(std::string_view phaseName);
CustomerPermissionState customerPermissionStateFromSnapshot(const tunnel::TunnelSnapshot& snapshot,
                                                            std::string_view platformLabel);
CustomerPermissionState customerPermissionStateFromTunnelPhaseName(std::string_view phaseName);
bool customerSystemSettingsRecoveryRequired(const tunnel::TunnelSnapshot& snapshot,
                                            std::string_view platformLabel);
// The text is copied before it is compared, so the view need only last for the call.
CustomerNetworkState customerNetworkStateFromStableErrorCode(std::optional<std::string_view> code);

// From the servers' health statuses (absent where a server has none).
CustomerServiceState customerServiceStateFromCatalog(
    const std::vector<std::optional<std::string>>& healthStatuses);

ManagedRecoveryDiagnosisClass managedRecoveryDiagnosisClassForState(
    const CanonicalCustomerState& state);

}  // namespace clientcore::product_truth

/*
 * Carries one classified result from the client's status objects to whoever shows or sends it.
 * buildDiagnosticsSupportSummary takes seven status and settings records by const reference and
 * returns a DiagnosticsSupportSummary by value. Its toJson gives the object form, where enum
 * values appear as snake_case text such as local_state, and parts with nothing to say are left
 * out.
 */
#pragma once

// The support summary: the client's state classified into a category, a severity and a
// support topic with a primary signal, a next step for the user (Russian), triage hints for
// support staff and plain observations.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/settings/data/settings_snapshot.h"
#include "client/src/features/subscription/data/subscription_cache_records.h"
#include "client/src/features/vpn/application/foreground_notification_permission.h"
#include "client/src/features/vpn/application/runtime_refresh_lease.h"
#include "client/src/features/vpn/application/tunnel_controller.h"

namespace clientcore::diagnostics {

// One category is kept even when several signals are present: a refused subscription gives
// subscription although the last error code is engineCrashed.
enum class DiagnosticsSupportCategory {
  connectionOk,
  subscription,
  update,
  permission,
  runtimeProfile,
  networkPath,
  engine,
  localState,
  unknown,
};
enum class DiagnosticsSupportSeverity { info, actionRequired, blocker };
enum class DiagnosticsSupportTopic {
  connectionHealthy,
  subscriptionAccess,
  updateRecovery,
  permissionRecovery,
  runtimeProfileRepair,
  cannotAccessBlockedSites,
  applicationCrashes,
  localStateRepair,
  unknown,
};

std::string_view wireName(DiagnosticsSupportCategory value);
std::string_view wireName(DiagnosticsSupportSeverity value);
std::string_view wireName(DiagnosticsSupportTopic value);
std::string textForm(DiagnosticsSupportCategory value);
std::string textForm(DiagnosticsSupportSeverity value);
std::string textForm(DiagnosticsSupportTopic value);

struct DiagnosticsSupportSummary {
  DiagnosticsSupportCategory category = DiagnosticsSupportCategory::unknown;
  DiagnosticsSupportSeverity severity = DiagnosticsSupportSeverity::info;
  // May be a phase name such as idle, a probe's reason code with its outer spaces trimmed, or the
  // raw error code in its own spelling, such as XRAY.Exited.
  std::string primarySignal;
  bool needsSupport = false;
  DiagnosticsSupportTopic supportTopic = DiagnosticsSupportTopic::unknown;
  std::optional<std::string> nextUserAction;
  std::vector<std::string> triageHints;
  // Texts, booleans and integers, in a fixed order.
  base::json::Json observations = base::json::Json::object();

  // An idle summary has neither next_user_action nor triage_hints as members, so a reader must
  // test for them before use.
  base::json::Json toJson() const;
};

DiagnosticsSupportSummary buildDiagnosticsSupportSummary(
    const vpn::ConnectTelemetryStatus& telemetry, const vpn::ConnectivityProbeStatus& probe,
    const vpn::ForegroundNotificationPermissionStatus& notificationPermission,
    const vpn::RuntimeRefreshStatus& runtimeRefresh, const settings::SettingsSnapshot& settings,
    const subscription::SubscriptionRefreshStatus& subscriptionRefresh,
    const tunnel::TunnelSnapshot& snapshot);

}  // namespace clientcore::diagnostics

/*
 * Condenses the status of the tunnel, subscription, runtime, probe, telemetry and notifications
 * into one support verdict with a category, a severity, a main signal, hints and advice in Russian
 * for the user. buildDiagnosticsSupportSummary() first picks the signal and gathers the
 * observations, then walks a fixed chain of rules in which the first match wins, so the order of
 * the rules is part of the behaviour. Most rules combine typed error codes with a substring search
 * in the raw error code. toJson() writes the result, with names taken from tables indexed by enum
 * value. Nothing is kept between calls.
 */
#include "client/src/features/diagnostics/data/diagnostics_support_summary.h"

#include <array>
#include <initializer_list>

#include "base/text/text.h"
#include "client/src/core/runtime/routing_config.h"
#include "client/src/features/vpn/application/network_diagnosis_types.h"

namespace clientcore::diagnostics {

using base::json::Json;
using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;

namespace {

// The name is the enumerator's spelling, used by textForm(); the wire form goes into the JSON.
struct Member {
  std::string_view name;
  std::string_view wire;
};

// The position is the key: member() indexes this table with the numeric value of the enum. Entries
// must therefore stand in the order of the enumerators, and a swapped pair would give wrong names
// without any error. The two tables below follow the same rule.
constexpr std::array<Member, 9> kCategories{{{"connectionOk", "connection_ok"},
                                             {"subscription", "subscription"},
                                             {"update", "update"},
                                             {"permission", "permission"},
                                             {"runtimeProfile", "runtime_profile"},
                                             {"networkPath", "network_path"},
                                             {"engine", "engine"},
                                             {"localState", "local_state"},
                                             {"unknown", "unknown"}}};
constexpr std::array<Member, 3> kSeverities{
    {{"info", "info"}, {"actionRequired", "action_required"}, {"blocker", "blocker"}}};
constexpr std::array<Member, 9> kTopics{
    {{"connectionHealthy", "connection_healthy"},
     {"subscriptionAccess", "subscription_access"},
     {"updateRecovery", "update_recovery"},
     {"permissionRecovery", "permission_recovery"},
     {"runtimeProfileRepair", "runtime_profile_repair"},
     {"cannotAccessBlockedSites", "cannot_access_blocked_sites"},
     {"applicationCrashes", "application_crashes"},
     {"localStateRepair", "local_state_repair"},
     {"unknown", "unknown"}}};

// A value beyond the table makes at() throw std::out_of_range instead of reading past the end, so
// a new enumerator needs its entry here. In kCategories, value 1 gives "subscription".
template <typename E, size_t N>
const Member& member(const std::array<Member, N>& members, E value) {
  return members.at(static_cast<size_t>(value));
}

using Tokens = std::initializer_list<std::string_view>;

// Tokens match anywhere in the normalised text, so "dns" is also found inside "bootstrap_dns".
// They must be written the way normalisation leaves the text. An empty token would match any text
// that is not empty.
bool rawContainsAny(const std::optional<std::string>& raw, Tokens tokens) {
  std::string n = raw ? vpn::normalizeNetworkDiagnosisText(*raw) : std::string();
  // A missing code and one that normalises to nothing end here alike, without a match.
  if (n.empty()) return false;
  for (std::string_view t : tokens) {
    if (n.find(t) != std::string::npos) return true;
  }
  return false;
}

// Without a typed error code no list matches, so the rule is left to its other conditions.
bool codeIn(const tunnel::TunnelSnapshot& s, std::initializer_list<TunnelErrorCode> codes) {
  if (!s.lastErrorCode) return false;
  for (auto c : codes) {
    if (*s.lastErrorCode == c) return true;
  }
  return false;
}

// Text made only of whitespace counts as absent, which lets the callers move on to their next
// source.
std::optional<std::string> trimmedText(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t(base::text::trimSpace(*v));
  if (t.empty()) return std::nullopt;
  return t;
}

// Names the most telling cause available. The typed error code wins, then the first text that is
// not blank, and the phase name is the last resort, so there is a signal even when no error is
// known.
std::string primarySignal(const vpn::ConnectTelemetryStatus& telemetry,
                          const vpn::ConnectivityProbeStatus& probe,
                          const vpn::RuntimeRefreshStatus& runtime,
                          const subscription::SubscriptionRefreshStatus& subscription,
                          const tunnel::TunnelSnapshot& snapshot) {
  if (snapshot.lastErrorCode) return std::string(tunnel::wireName(*snapshot.lastErrorCode));
  // The order of this list is the precedence. With a blank raw code and the subscription failure "
  // expired ", the result is "expired", whatever the runtime, probe or telemetry say.
  for (const auto* v : {&snapshot.rawLastErrorCode, &subscription.failureCode,
                        &runtime.lastFailureType, &probe.reasonCode, &telemetry.outcome}) {
    if (auto t = trimmedText(*v)) return *t;
  }
  return std::string(tunnel::tunnelPhaseName(snapshot.phase));
}

// Prefers a concrete notification problem to the general signal, from the reported failure code
// down to the blocked channel. The fallback remains for cases where the VPN permission itself is
// the trouble.
std::string permissionPrimarySignal(const vpn::ForegroundNotificationPermissionStatus& n,
                                    const std::string& fallback) {
  if (auto t = trimmedText(n.failureCode)) return *t;
  // Comparing an optional with false holds only when a value is present, so an unknown permission
  // is not reported as denied.
  if (n.granted == false) return "post_notifications_denied";
  if (n.appNotificationsEnabled == false) return "app_notifications_disabled";
  if (n.channelBlocked == true) return "foreground_notification_channel_blocked";
  return fallback;
}

// Optional values are written only when they are known. A missing key thus means "unknown", which
// a reader must not confuse with false; the plain flags are always there.
Json observations(const vpn::ConnectTelemetryStatus& telemetry,
                  const vpn::ConnectivityProbeStatus& probe,
                  const vpn::ForegroundNotificationPermissionStatus& n,
                  const vpn::RuntimeRefreshStatus& runtime,
                  const settings::SettingsSnapshot& settings,
                  const subscription::SubscriptionRefreshStatus& subscription,
                  const tunnel::TunnelSnapshot& snapshot) {
  Json o = Json::object();
  o["phase"] = tunnel::tunnelPhaseName(snapshot.phase);
  if (snapshot.lastErrorCode) o["last_error_code"] = tunnel::wireName(*snapshot.lastErrorCode);
  // The raw code's text is never written.
  if (snapshot.rawLastErrorCode) o["raw_last_error_code_present"] = true;
  if (snapshot.protocol) o["protocol"] = *snapshot.protocol;
  // The mode reported by the host and the one chosen in the settings get separate keys, so a
  // difference between them stays visible.
  if (snapshot.routingMode) o["host_routing_mode"] = *snapshot.routingMode;
  o["settings_routing_mode"] = runtime::wireName(settings.routingMode);
  // Any mode other than off counts as requested.
  o["kill_switch_requested"] = settings.killSwitch != settings::KillSwitchMode::off;
  o["diagnostics_consent"] = settings.diagnosticsConsent;
  o["subscription_checked"] = subscription.checked;
  if (subscription.canConnect) o["subscription_can_connect"] = *subscription.canConnect;
  // Copied as it stands, whereas the primary signal uses the trimmed text, so the two can differ
  // in surrounding spaces.
  if (subscription.failureCode) o["subscription_failure_code"] = *subscription.failureCode;
  o["runtime_supported"] = runtime.supported;
  o["runtime_has_lease"] = runtime.hasLease;
  o["runtime_due"] = runtime.due;
  if (runtime.lastFailureType) o["runtime_last_failure_type"] = *runtime.lastFailureType;
  o["notification_permission_checked"] = n.checked;
  if (n.granted) o["notification_permission_granted"] = *n.granted;
  if (n.failureCode) o["notification_permission_failure_code"] = *n.failureCode;
  if (n.appNotificationsEnabled) o["app_notifications_enabled"] = *n.appNotificationsEnabled;
  if (n.channelBlocked) o["notification_channel_blocked"] = *n.channelBlocked;
  o["connect_attempted"] = telemetry.hasAttempt;
  if (telemetry.outcome) o["connect_outcome"] = *telemetry.outcome;
  if (telemetry.totalMs) o["connect_total_ms"] = *telemetry.totalMs;
  o["connectivity_probe_present"] = probe.hasProbe;
  if (probe.success) o["connectivity_probe_success"] = *probe.success;
  if (probe.reasonCode) o["connectivity_probe_reason_code"] = *probe.reasonCode;
  return o;
}

// Holds only the outcome of a rule; the condition stands in the chain below. A null nextAction
// means there is no advice to give.
struct Rule {
  DiagnosticsSupportCategory category;
  DiagnosticsSupportSeverity severity;
  DiagnosticsSupportTopic topic;
  std::vector<std::string> hints;
  const char* nextAction;
};

}  // namespace

std::string_view wireName(DiagnosticsSupportCategory v) { return member(kCategories, v).wire; }
std::string_view wireName(DiagnosticsSupportSeverity v) { return member(kSeverities, v).wire; }
std::string_view wireName(DiagnosticsSupportTopic v) { return member(kTopics, v).wire; }
// Gives the type and the enumerator, such as "DiagnosticsSupportCategory.runtimeProfile", where
// wireName() gives "runtime_profile".
std::string textForm(DiagnosticsSupportCategory v) {
  return "DiagnosticsSupportCategory." + std::string(member(kCategories, v).name);
}
std::string textForm(DiagnosticsSupportSeverity v) {
  return "DiagnosticsSupportSeverity." + std::string(member(kSeverities, v).name);
}
std::string textForm(DiagnosticsSupportTopic v) {
  return "DiagnosticsSupportTopic." + std::string(member(kTopics, v).name);
}

// The verdict fields are always written, while advice, hints and observations are left out when
// empty, so readers must accept their absence.
Json DiagnosticsSupportSummary::toJson() const {
  Json out = Json::object();
  out["format"] = "vantorell.support_summary.v1";
  out["category"] = wireName(category);
  out["severity"] = wireName(severity);
  out["primary_signal"] = primarySignal;
  out["needs_support"] = needsSupport;
  out["support_topic"] = wireName(supportTopic);
  if (nextUserAction) out["next_user_action"] = *nextUserAction;
  if (!triageHints.empty()) out["triage_hints"] = triageHints;
  if (!observations.empty()) out["observations"] = observations;
  return out;
}

// Reads its inputs without changing them and always returns a complete verdict, since the last
// return needs no condition. Before adding a rule or a token, check which earlier rules already
// catch the same input.
DiagnosticsSupportSummary buildDiagnosticsSupportSummary(
    const vpn::ConnectTelemetryStatus& telemetry, const vpn::ConnectivityProbeStatus& probe,
    const vpn::ForegroundNotificationPermissionStatus& n, const vpn::RuntimeRefreshStatus& runtime,
    const settings::SettingsSnapshot& settings,
    const subscription::SubscriptionRefreshStatus& subscription,
    const tunnel::TunnelSnapshot& snapshot) {
  using C = DiagnosticsSupportCategory;
  using S = DiagnosticsSupportSeverity;
  using T = DiagnosticsSupportTopic;
  const auto& raw = snapshot.rawLastErrorCode;
  // Computed before the chain because nearly all rules report it unchanged.
  const std::string p = primarySignal(telemetry, probe, runtime, subscription, snapshot);

  DiagnosticsSupportSummary out;
  // Must be filled before the chain starts, as apply() returns a copy of out. The observations are
  // the same whichever rule matches.
  out.observations = observations(telemetry, probe, n, runtime, settings, subscription, snapshot);
  // Copies the rule into the summary and returns it, so a matching branch ends the function with a
  // single statement.
  auto apply = [&](const Rule& rule, std::string signal, bool needsSupport) {
    out.category = rule.category;
    out.severity = rule.severity;
    out.supportTopic = rule.topic;
    out.triageHints = rule.hints;
    // The check is needed because building a string from a null pointer is undefined.
    if (rule.nextAction != nullptr) out.nextUserAction = rule.nextAction;
    out.primarySignal = std::move(signal);
    out.needsSupport = needsSupport;
    return out;
  };

  // The first rule that matches decides.
  if (codeIn(snapshot, {TunnelErrorCode::subscriptionBlocked}) ||
      rawContainsAny(raw, {"subscription", "entitlement", "device_limit", "account_blocked"}) ||
      subscription.canConnect == false ||
      (subscription.failureCode &&
       base::text::asciiLower(*subscription.failureCode).find("subscription") !=
           std::string::npos)) {
    // Only an explicit false from canConnect leads here; an unknown value does not. The failure
    // code is put in lower case before the search, so "SUBSCRIPTION_EXPIRED" matches, while a code
    // without that word leaves the decision to the other conditions.
    return apply({C::subscription,
                  S::blocker,
                  T::subscriptionAccess,
                  {"check_subscription_entitlement", "check_device_limit_and_hwid_state",
                   "include_host_diagnostics"},
                  "Проверьте статус подписки и устройства в аккаунте, затем повторите подключение "
                  "или отправьте отчёт в поддержку."},
                 p, true);
  }
  if (codeIn(snapshot, {TunnelErrorCode::updateRequired}) ||
      rawContainsAny(raw, {"update_required", "client_outdated", "min_client_version",
                           "unsupported_client_version"})) {
    // Stands after the subscription rule, so a raw code that holds tokens of both is reported as a
    // subscription problem.
    return apply({C::update,
                  S::actionRequired,
                  T::updateRecovery,
                  {"check_client_update_manifest", "confirm_installed_version_and_channel"},
                  "Обновите Vantorell до актуальной версии и повторите подключение."},
                 p, true);
  }
  if (codeIn(snapshot, {TunnelErrorCode::permissionDenied, TunnelErrorCode::otherAlwaysOnVpn,
                        TunnelErrorCode::vpnPreempted, TunnelErrorCode::osProfileRejected}) ||
      rawContainsAny(
          raw, {"permission", "vpn_prepare", "vpn_consent", "vpn_profile", "profile_install",
                "profile_lookup", "profile_not_installed", "profile_rejected", "invalid_profile",
                "system_extension", "network_extension_repair", "notification_permission",
                "post_notifications"}) ||
      snapshot.phase == TunnelPhase::permissionRequired || n.failureCode || n.granted == false ||
      n.appNotificationsEnabled == false || n.channelBlocked == true) {
    // A notification problem is enough to get here, even without a tunnel error. A connected
    // tunnel with a successful probe but a blocked channel is therefore reported as a permission
    // case and not as healthy.
    return apply({C::permission,
                  S::actionRequired,
                  T::permissionRecovery,
                  {"check_os_vpn_permission", "check_foreground_notification_permission",
                   "check_app_notification_settings", "check_foreground_notification_channel"},
                  "Откройте системные настройки VPN и уведомлений, подтвердите разрешение "
                  "Vantorell и повторите подключение."},
                 permissionPrimarySignal(n, p), true);
  }
  if (codeIn(snapshot, {TunnelErrorCode::runtimeBundleInvalid}) ||
      rawContainsAny(raw, {"runtime_bundle", "runtime_profile", "runtime_handoff", "lease_expired",
                           "catalog_refresh", "bundle_validation"}) ||
      runtime.lastFailureType || (runtime.supported && runtime.due && !runtime.hasLease)) {
    // A recorded failure type is enough by its mere presence. Without one, a due refresh counts
    // only if the runtime is supported and holds no lease; with a lease still in hand it is no
    // problem yet. Standing before the network rule also matters for "runtime_handoff", which
    // contains that rule's token "handoff".
    return apply({C::runtimeProfile,
                  S::blocker,
                  T::runtimeProfileRepair,
                  {"check_runtime_bundle_contract", "refresh_catalog_and_subscription_cache",
                   "include_host_diagnostics"},
                  "Обновите конфигурацию Vantorell, затем повторите подключение или отправьте "
                  "отчёт в поддержку."},
                 p, true);
  }
  if (codeIn(snapshot,
             {TunnelErrorCode::bootstrapDnsFailed, TunnelErrorCode::handshakeTimeout,
              TunnelErrorCode::networkUnavailable, TunnelErrorCode::networkValidationLost,
              TunnelErrorCode::networkSuspended, TunnelErrorCode::networkRestricted,
              TunnelErrorCode::networkBlocked, TunnelErrorCode::networkChanged,
              TunnelErrorCode::networkDnsRouteChanged, TunnelErrorCode::networkCaptivePortal,
              TunnelErrorCode::dnsMismatch, TunnelErrorCode::routeMismatch}) ||
      rawContainsAny(raw, {"bootstrap_dns", "dns", "route", "leak", "probe", "exit_ip",
                           "network_unavailable", "network_validation", "network_suspended",
                           "network_restricted", "network_blocked", "network_changed", "handoff",
                           "captive_portal", "include_all_networks", "wfp_policy_drift"}) ||
      probe.success == false) {
    // Short tokens such as "dns", "route" and "probe" make this rule broad, so the narrower rules
    // have to come first. It must itself precede the engine rule: "wfp_policy_drift" belongs here,
    // but the engine's token "wfp" would match it too. A failed probe leads here without any error
    // code.
    return apply({C::networkPath,
                  S::actionRequired,
                  T::cannotAccessBlockedSites,
                  {"check_dns_and_route_path", "check_exit_ip_and_probe_results",
                   "include_host_diagnostics"},
                  "Проверьте сеть, DNS и повторите подключение или отправьте отчёт в поддержку."},
                 p, true);
  }
  if (codeIn(snapshot, {TunnelErrorCode::protocolUnsupported, TunnelErrorCode::hostStartFailed,
                        TunnelErrorCode::engineCrashed, TunnelErrorCode::killSwitchArmFailed}) ||
      rawContainsAny(raw, {"protocol_unsupported",
                           "host_start",
                           "engine_crashed",
                           "process_exit",
                           "packet_tunnel_start",
                           "packet_tunnel_cancel",
                           "provider_start",
                           "tunnel_provider",
                           "storekit_startup",
                           "libbox",
                           "xray",
                           "amneziawg",
                           "wintun",
                           "wfp",
                           "firewall",
                           "kill_switch",
                           "service_start",
                           "service_unavailable",
                           "driver_start",
                           "protected_socket"})) {
    // Reached only if the probe has not failed. An engineCrashed error together with a failed
    // probe has already been reported as a network path problem above.
    return apply({C::engine,
                  S::blocker,
                  T::applicationCrashes,
                  {"check_native_engine_lifecycle", "check_service_or_extension_logs",
                   "include_host_diagnostics"},
                  "Перезапустите Vantorell. Если ошибка повторится, соберите отчёт и отправьте "
                  "его в поддержку."},
                 p, true);
  }
  if (codeIn(snapshot, {TunnelErrorCode::disconnectFailed, TunnelErrorCode::noActiveSession}) ||
      rawContainsAny(raw, {"disconnect_failed", "disconnect", "no_active_session", "stale_snapshot",
                           "stale_runtime", "ipc_auth", "ipc_pipe", "resume_profile_missing"})) {
    // Covers trouble in ending a session and state that no longer fits, such as a stale snapshot.
    return apply({C::localState,
                  S::actionRequired,
                  T::localStateRepair,
                  {"repair_local_connection_cache", "check_native_snapshot_state"},
                  "Отключите Vantorell, затем повторите подключение. Если состояние не "
                  "восстановилось, отправьте отчёт в поддержку."},
                 p, true);
  }
  // Both conditions are needed: a connected tunnel whose probe has no result yet is not called
  // healthy and falls through to the unknown case.
  if (snapshot.phase == TunnelPhase::connected && probe.success == true) {
    // The fixed signal replaces p, which could still carry an older outcome from telemetry. This
    // branch never asks for support.
    return apply(
        {C::connectionOk, S::info, T::connectionHealthy, {}, "Подключение работает штатно."},
        "connected_probe_ok", false);
  }
  // Idle with no finding is the normal resting state, so it brings neither advice nor a request
  // for support. In any other phase, an unexplained state gets both.
  const bool idle = snapshot.phase == TunnelPhase::idle;
  return apply({C::unknown,
                S::info,
                T::unknown,
                {},
                idle ? nullptr
                     : "Повторите подключение. Если ошибка повторится, соберите отчёт и отправьте "
                       "его в поддержку."},
               p, !idle);
}

}  // namespace clientcore::diagnostics

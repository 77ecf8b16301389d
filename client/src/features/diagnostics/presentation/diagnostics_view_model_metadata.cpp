/*
 * Collects what the app itself knows for a support report (update verdict, network check, tunnel
 * records, settings and saved selection) and posts the network diagnosis of a finished report to
 * the control plane. exportAndGather awaits the host's export first, then
 * gatherShellMetadataBlocks fills the blocks one after another. The tunnel, settings and selection
 * steps catch their own failures, so one broken source does not cost the others. The container is
 * a raw pointer, so the coroutines test the alive callback after an await before using it again.
 * The tunnel step must precede the settings step, whose summary builds on its records.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_view_model_metadata.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/async/combinators.h"
#include "base/json/tokens.h"
#include "base/net/url.h"
#include "base/time/iso8601.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/diagnostics/application/session_access_token.h"
#include "client/src/features/diagnostics/data/diagnostics_support_summary.h"
#include "client/src/features/diagnostics/data/diagnostics_tier.h"
#include "client/src/features/diagnostics/data/network_diagnosis.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"
#include "client/src/features/updates/application/update_manifest_policy.h"
#include "client/src/features/updates/application/update_requirement_controller.h"
#include "client/src/features/vpn/application/traffic_block_status.h"
#include "client/src/features/vpn/data/routing_asset_repository.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::diagnostics {

using base::async::Future;
using base::json::Json;
using base::state::ProviderContainer;

namespace {

void printFailure(std::string_view prefix, std::exception_ptr error) {
  platform::consolePrint(std::string(prefix) + platform::errorClassName(error));
}

vpn::TunnelController& controller(ProviderContainer& c) {
  return base::state::readNotifier(c, vpn::tunnelControllerProvider);
}

}  // namespace

LiveTunnelRecords readLiveTunnelRecords(ProviderContainer& c) {
  LiveTunnelRecords out;
  // The scheduler and the controller are read in separate tries, so losing one does not lose the
  // other's records.
  try {
    out.subscriptionRefresh = c.read(subscription::subscriptionRefreshSchedulerProvider)->status();
  } catch (...) {
  }
  try {
    vpn::TunnelController& tunnel = controller(c);
    out.runtimeRefresh = tunnel.runtimeRefreshStatus();
    out.connectTelemetry = tunnel.connectTelemetry();
    out.connectivityProbe = tunnel.connectivityProbe();
  } catch (...) {
    // If a later getter throws, the earlier fields are already set. Resetting all three keeps the
    // record from mixing real values with defaults.
    out.runtimeRefresh = {};
    out.connectTelemetry = {};
    out.connectivityProbe = {};
  }
  return out;
}

// None means the controller could not be read, which leaves the substitute to the caller: the
// settings step uses the idle snapshot.
std::optional<tunnel::TunnelSnapshot> currentTunnelSnapshot(ProviderContainer& c) {
  try {
    return controller(c).currentSnapshot();
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

// The update verdict as support reads it; "unavailable" when none came within 2 s.
Future<Json> readUpdateManifestMetadata(ProviderContainer* c, std::function<bool()> alive) {
  const std::string platform = c->read(clientPlatformProvider);
  Json block = Json::object();
  block["platform"] = platform;
  const bool enforced = updates::isClientUpdateEnforcedPlatform(platform);
  block["enforced"] = enforced;
  // On a platform where updates are not enforced the controller is not even read, and the block
  // ends with just platform, enforced and status.
  if (!enforced) {
    block["status"] = "system_managed";
    co_return block;
  }
  std::optional<updates::UpdateRequirementState> state;
  try {
    // A verdict already at hand is used at once. Only without one does the code wait, and the
    // limit keeps a slow update check from holding up the whole report.
    auto current = c->read(updates::updateRequirementControllerProvider);
    if (const auto* value = current.valueOrNull()) {
      state = *value;
    } else {
      Future<updates::UpdateRequirementState> first = base::async::timeout(
          base::state::readFuture(*c, updates::updateRequirementControllerProvider),
          std::chrono::seconds(2));
      state = co_await first;
    }
  } catch (...) {
    // A failure or a timeout is printed and leaves the state empty, which the test below turns
    // into "unavailable".
    printFailure("[DIAGNOSTICS] Update manifest metadata unavailable: ", std::current_exception());
  }
  if (!state || !alive()) {
    block["status"] = "unavailable";
    co_return block;
  }
  // The order decides when several flags are set: a required update that was also ignored reads
  // "required", and an available one that was ignored reads "ignored_available".
  block["status"] = state->isRequired      ? "required"
                    : state->updateIgnored ? "ignored_available"
                    : state->isAvailable   ? "available"
                                           : "current";
  block["from_cache"] = state->fromCache;
  block["is_stale"] = state->isStale;
  block["update_ignored"] = state->updateIgnored;
  // Values that are not known get no key at all, so a reader of the report must treat a missing
  // key as unknown.
  if (state->checkedAt) block["checked_at"] = base::time::formatIso8601Utc(*state->checkedAt);
  _putIfPresent(block, "source", state->evaluationSource);
  if (state->evaluationElapsedMs) block["elapsed_ms"] = *state->evaluationElapsedMs;
  _putIfPresent(block, "latest_version", state->latestVersion);
  _putIfPresent(block, "reason", state->message);
  if (const std::optional<updates::UpdateCta>& cta = state->cta) {
    block["cta_kind"] = std::string(updates::diagnosticsName(cta->kind));
    block["install_mode"] = std::string(updates::diagnosticsName(cta->installMode));
    _putIfPresent(block, "cta_host", cta->sourceHost());
    _putIfPresent(block, "sha256", cta->sha256);
    _putIfPresent(block, "artifact_kind", cta->artifactKind);
    _putIfPresent(block, "artifact_install_mode", cta->artifactInstallMode);
    if (cta->appcastUrl) {
      // Only the host name and the path are recorded, so a query string in the URL stays out of
      // the report. A URL that does not parse adds neither key.
      if (auto appcast = base::net::Url::parse(*cta->appcastUrl)) {
        block["appcast_host"] = appcast->hostname();
        block["appcast_path"] = appcast->path;
      }
    }
    _putIfPresent(block, "appcast_sha256", cta->appcastSha256);
    block["appcast_verify_before_extraction"] = cta->verifyAppcastBeforeExtraction;
    block["manual_install"] = cta->isManualInstall();
    block["managed_installer"] = cta->usesManagedInstaller();
    _putIfPresent(block, "expected_publisher", cta->expectedPublisher);
    // This key and managed_installer come from the same call and so have the same value. A change
    // to one needs a decision about the other.
    block["trusted_desktop_updater"] = cta->usesManagedInstaller();
  }
  co_return block;
}

// A missing key and a value that is not text both give an empty string, so the comparisons in the
// callers simply do not match.
std::string textAt(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The tags are independent and keep this order. With notifications not granted, a required update,
// category "subscription" and a primary signal containing "device_limit", the result is
// permission_attention, update_required, device_limit_attention.
std::vector<std::string> _quickSummaryAttention(
    const vpn::ForegroundNotificationPermissionStatus& permission, const Json& supportSummary,
    const Json& updateBlock) {
  std::vector<std::string> out;
  const std::string category = textAt(supportSummary, "category");
  // One of these signs is enough, and several together still add the tag once.
  if (category == "permission" || permission.granted == false ||
      permission.appNotificationsEnabled == false || permission.channelBlocked == true) {
    out.emplace_back("permission_attention");
  }
  if (textAt(updateBlock, "status") == "required") out.emplace_back("update_required");
  if (category == "subscription") {
    // The signal is searched for the text, not compared with it, so longer signals that contain
    // "device_limit" count too. Other subscription signals become account_attention.
    out.emplace_back(textAt(supportSummary, "primary_signal").find("device_limit") !=
                             std::string::npos
                         ? "device_limit_attention"
                         : "account_attention");
  }
  return out;
}

// Only two categories have a matching check; for the others, and for a summary without a category,
// the list is empty.
std::vector<std::string> _quickSummaryCheckIds(const Json& supportSummary) {
  const std::string category = textAt(supportSummary, "category");
  if (category == "network_path") return {"client.route.degraded_proof"};
  if (category == "permission") return {"client.runtime.permission_state_divergence"};
  return {};
}

std::string _quickSummaryFreshness(const vpn::RuntimeRefreshStatus& runtimeRefresh,
                                   const subscription::SubscriptionRefreshStatus& subscription,
                                   const Json& updateBlock) {
  // This test comes first, so an unchecked subscription gives "unknown" even when the update
  // status is unavailable or a runtime refresh is due.
  if (!subscription.checked) return "unknown";
  // A staleness that is not known counts as not stale. A checked subscription with no staleness
  // value, no refresh due and update status "current" is "fresh"; with update status "unavailable"
  // it is "stale".
  if (subscription.isStale.value_or(false) || runtimeRefresh.due ||
      textAt(updateBlock, "status") == "unavailable") {
    return "stale";
  }
  return "fresh";
}

void addRoutingGeoAssetDiagnosticsProof(Json& object,
                                        const std::optional<vpn::RoutingAssetPrepareResult>& last) {
  if (!last) return;
  auto existing = object.find("routing_geo_assets");
  // An object already in place wins and nothing is added. A value of another type under that key
  // is overwritten, and the telemetry entry is written along with it.
  if (existing != object.end() && existing->is_object()) return;
  object["routing_geo_assets"] = last->toDiagnosticsJson();
  object["routing_geo_assets_telemetry"] = last->toTelemetryJson();
}

// The parameters are taken by value so that they live in the coroutine's frame across the awaits.
// When alive() turns false the function returns what it has filled so far, which may be only some
// of the blocks.
Future<ShellMetadataBlocks> gatherShellMetadataBlocks(
    ProviderContainer* c, std::function<bool()> alive,
    std::optional<network::NetworkRestrictionReport> networkCheck) {
  ShellMetadataBlocks blocks;
  Future<Json> updating = readUpdateManifestMetadata(c, alive);
  Json update = co_await updating;
  if (!alive()) co_return blocks;
  blocks.clientUpdateManifest = update;
  if (networkCheck) {
    // The report is written out as text and parsed back to become a Json value of the kind used
    // here. If the text does not parse, the block keeps its default.
    auto checkJson = base::json::parse(base::json::writeLiteral(networkCheck->toJson()));
    if (checkJson) blocks.networkRestrictionCheck = *checkJson;
  }
  LiveTunnelRecords live = readLiveTunnelRecords(*c);
  blocks.subscriptionRefresh = live.subscriptionRefresh.toJson();

  // Tunnel block: a controller that cannot be read leaves its records nothing-known.
  vpn::ForegroundNotificationPermissionStatus permission;
  try {
    vpn::TunnelController& tunnel = controller(*c);
    // The records are copied before the await below, so the controller reference is not used after
    // it, when the controller may have been replaced.
    vpn::RuntimeRefreshStatus runtimeRefresh = tunnel.runtimeRefreshStatus();
    vpn::ConnectTelemetryStatus telemetry = tunnel.connectTelemetry();
    vpn::ConnectivityProbeStatus probe = tunnel.connectivityProbe();
    vpn::TunnelStateTraceStatus trace = tunnel.stateTraceStatus();
    Future<vpn::ForegroundNotificationPermissionStatus> reading = _readLiveNotificationStatus(
        c->read(vpn::foregroundNotificationPermissionRequesterProvider));
    permission = co_await reading;
    if (!alive()) co_return blocks;
    // Nothing is written until the permission has been read, so a failure up to that point adds no
    // entries to the tunnel block.
    blocks.tunnel["runtime_refresh"] = runtimeRefresh.toJson();
    blocks.tunnel["connect_telemetry"] = telemetry.toJson();
    blocks.tunnel["connectivity_probe"] = probe.toJson();
    blocks.tunnel["state_trace"] = trace.toJson();
    addRoutingGeoAssetDiagnosticsProof(blocks.tunnel,
                                       c->read(vpn::routingAssetRepositoryProvider)->lastResult());
    blocks.tunnel["foreground_notification_permission"] = permission.toJson();
  } catch (...) {
    printFailure("[DIAGNOSTICS] Tunnel controller metadata unavailable: ",
                 std::current_exception());
    // The summary and the diagnosis below read these records. Resetting them stops those from
    // resting on values read earlier from a controller that has since failed.
    live.runtimeRefresh = {};
    live.connectTelemetry = {};
    live.connectivityProbe = {};
  }

  // Settings block: entries added together, or none.
  try {
    Future<settings::SettingsSnapshot> loading =
        c->read(settings::settingsRepositoryProvider)->load();
    settings::SettingsSnapshot s = co_await loading;
    if (!alive()) co_return blocks;
    // The snapshot is taken after the settings have loaded, so it is current. A controller that
    // cannot be read is reported as an idle tunnel.
    const tunnel::TunnelSnapshot snapshot =
        currentTunnelSnapshot(*c).value_or(tunnel::idleTunnelSnapshot());
    // The modes are reduced to on or off here: each mode other than off counts as on.
    const bool killSwitch = s.killSwitch != settings::KillSwitchMode::off;
    const vpn::TrafficBlockStatus block =
        vpn::deriveTrafficBlockStatus(s.allowLanAccess, snapshot, killSwitch);
    // The report carries both the effective split tunnel settings and the saved ones, since they
    // can differ. Five saved packages with none effective give a package count of 0 beside a
    // configured count of 5.
    const runtime::AppSplitTunnelConfig effective = s.appSplitTunnel.effectiveForPlatform();
    Json product = Json::object();
    product["routing_mode"] = std::string(runtime::wireName(s.routingMode));
    product["split_tunnel_mode"] = std::string(runtime::wireName(effective.mode));
    product["split_tunnel_active"] = effective.isActive();
    product["split_tunnel_configured"] = s.appSplitTunnel.isConfigured();
    product["split_tunnel_package_count"] = effective.packages.size();
    product["split_tunnel_configured_mode"] = std::string(runtime::wireName(s.appSplitTunnel.mode));
    product["split_tunnel_configured_package_count"] = s.appSplitTunnel.packages.size();
    product["split_tunnel_validation_status"] =
        effective.validationErrors.empty() ? "valid" : "invalid";
    _putIfPresent(product, "split_tunnel_platform_support_level", effective.platformSupportLevel);
    _putIfPresent(product, "split_tunnel_rule_source", effective.ruleSource);
    // The error list appears only together with the status "invalid"; a valid configuration has no
    // such key rather than an empty list.
    if (!effective.validationErrors.empty()) {
      product["split_tunnel_validation_errors"] = effective.validationErrors;
    }
    product["launch_on_startup"] = s.launchOnStartup;
    product["auto_connect"] = s.autoConnect;
    product["kill_switch_enabled"] = killSwitch;
    product["allow_lan_access"] = s.allowLanAccess;
    product["diagnostics_consent"] = s.diagnosticsConsent;

    const DiagnosticsSupportSummary summary =
        buildDiagnosticsSupportSummary(live.connectTelemetry, live.connectivityProbe, permission,
                                       live.runtimeRefresh, s, live.subscriptionRefresh, snapshot);
    const Json summaryJson = summary.toJson();
    // The diagnosis gets its own copy, so the tunnel block stays as it is whatever the derivation
    // does with its argument.
    Json soFar = blocks.tunnel;
    const NetworkDiagnosis diagnosis =
        deriveNetworkDiagnosis(live.connectTelemetry, live.connectivityProbe, soFar, snapshot);
    std::optional<std::string> next;
    // An empty action text is treated as no action, so the quick summary does not carry a blank
    // instruction.
    if (summary.nextUserAction && !summary.nextUserAction->empty()) next = summary.nextUserAction;
    Json settingsBlock = Json::object();
    settingsBlock["traffic_block_without_vpn"] = block.toJson();
    settingsBlock["support_summary"] = summaryJson;
    settingsBlock["network_diagnosis"] = diagnosis.toJson();
    // The quick summary is derived from the same summary, update block and snapshot as the entries
    // beside it, so the two cannot disagree about the phase or the category.
    settingsBlock["quick_summary"] = buildQuickDiagnosticsSnapshot(
        _quickSummaryAttention(permission, summaryJson, update),
        std::string(tunnel::tunnelPhaseName(snapshot.phase)),
        _quickSummaryFreshness(live.runtimeRefresh, live.subscriptionRefresh, update), next,
        _quickSummaryCheckIds(summaryJson), summaryJson);
    // Both blocks are assigned only after everything above has been built, so an exception on the
    // way leaves them as they were. Keep new entries that can throw above this line.
    blocks.settings = std::move(settingsBlock);
    blocks.productSettings = std::move(product);
  } catch (...) {
    printFailure("[DIAGNOSTICS] Settings metadata collection failed: ", std::current_exception());
  }

  // Selection: the saved choice of country, server and transport.
  try {
    // This has to follow the settings step, because that step replaces productSettings as a whole
    // and would wipe out selection entries written earlier.
    Future<vpn::VpnSelection> restoring =
        c->read(vpn::vpnCatalogRepositoryProvider)->restoreSelection();
    vpn::VpnSelection selection = co_await restoring;
    if (!alive()) co_return blocks;
    _putIfPresent(blocks.productSettings, "selected_country_code", selection.countryCode);
    _putIfPresent(blocks.productSettings, "selected_server_id", selection.serverId);
    // Only the fast preference is named as such; each other value is reported as "stable".
    blocks.productSettings["selected_transport_mode"] =
        selection.protocolPreference == vpn::VpnProtocolPreference::fast ? "fast" : "stable";
  } catch (const std::exception& e) {
    platform::consolePrint(std::string("[DIAGNOSTICS] VPN selection metadata collection failed: ") +
                           e.what());
  } catch (...) {
    printFailure("[DIAGNOSTICS] VPN selection metadata collection failed: ",
                 std::current_exception());
  }
  co_return blocks;
}

// The blocks come back through the shared pointer, which keeps them alive while this is suspended.
// A failed host export is not caught here: it reaches the caller and the blocks stay untouched.
Future<std::string> exportAndGather(ProviderContainer* c, std::function<bool()> alive,
                                    std::shared_ptr<ShellMetadataBlocks> blocks,
                                    std::function<std::optional<DiagnosticsViewState>()> state) {
  Future<std::string> exporting = c->read(tunnel::tunnelHostBridgeProvider)->exportDiagnostics();
  std::string hostExport = co_await exporting;
  if (!alive()) co_return hostExport;
  // The state is read after the export, so a network check that finished while the host was
  // working still gets into the report.
  std::optional<DiagnosticsViewState> now = state();
  Future<ShellMetadataBlocks> gathering =
      gatherShellMetadataBlocks(c, alive, now ? now->networkCheck : std::nullopt);
  *blocks = co_await gathering;
  co_return hostExport;
}

namespace {

// Builds the request body by renaming the record's snake_case keys to camelCase ones. Only keys
// listed here are sent, so a new field in the record needs a line here as well.
Json networkDiagnosisBody(const Json& record) {
  Json body = Json::object();
  auto copy = [&](const char* from, const char* to) {
    auto it = record.find(from);
    if (it != record.end()) body[to] = *it;
  };
  // Text fields pass only as strings: a null or a number under such a key is left out instead of
  // being sent on.
  auto copyText = [&](const char* from, const char* to) {
    auto it = record.find(from);
    if (it != record.end() && it->is_string()) body[to] = *it;
  };
  copy("schema_version", "schemaVersion");
  copy("taxonomy", "taxonomy");
  copy("network_class", "networkClass");
  copy("recovery", "recovery");
  auto version = record.find("schema_version");
  // The stage and candidate class fields go out only for schema version 2 as an integer. A record
  // of version 1, or with the version as text, is sent without them even if it has them.
  if (version != record.end() && version->is_number_integer() && version->get<int64_t>() == 2) {
    copy("terminal_stage", "terminalStage");
    copy("stage_result", "stageResult");
    copy("candidate_class", "candidateClass");
  }
  copyText("platform", "platform");
  copyText("client_family", "clientFamily");
  copyText("protocol", "protocol");
  copyText("transport", "transport");
  copyText("isp_region_class", "ispRegionClass");
  copyText("control_result", "controlResult");
  copyText("candidate_result", "candidateResult");
  // Only a whole number is accepted: 850 is sent, while 850.5 or "850" is dropped.
  auto ms = record.find("connect_time_ms");
  if (ms != record.end() && ms->is_number_integer()) body["connectTimeMs"] = *ms;
  copyText("early_disconnect_outcome", "earlyDisconnectOutcome");
  return body;
}

}  // namespace

// The consent is loaded from the settings for each call, not taken from the report, so a
// withdrawal made after the report was assembled still counts.
Future<void> _persistNetworkDiagnosis(ProviderContainer* c, std::function<bool()> alive,
                                      std::string report) {
  bool consent = false;
  try {
    Future<settings::SettingsSnapshot> loading =
        c->read(settings::settingsRepositoryProvider)->load();
    consent = (co_await loading).diagnosticsConsent;
  } catch (...) {
    printFailure("[DIAGNOSTICS] Diagnostics consent unavailable: ", std::current_exception());
    // Consent that cannot be read is treated as not given, and nothing is sent.
    co_return;
  }
  if (!consent || !alive()) co_return;
  std::exception_ptr failure;
  try {
    Future<std::optional<std::string>> reading = sessionAccessTokenReader(*c)();
    std::optional<std::string> token = co_await reading;
    // Having no session token is an ordinary case and ends quietly, without a console line.
    if (!token || !alive()) co_return;
    auto decoded = base::json::parse(report);
    // The exceptions thrown in this block are caught below and end as a console line. A report
    // that has no diagnosis at all is not an error and ends without one.
    if (!decoded) throw std::invalid_argument("report is not JSON");
    auto value = decoded->find("network_diagnosis");
    if (value == decoded->end()) co_return;
    if (!value->is_object()) throw std::invalid_argument("network diagnosis is not an object");
    // The record is cleaned before any of it leaves the device, and nothing is posted when no
    // usable record remains.
    std::optional<Json> record = sanitizeNetworkDiagnosis(*value);
    if (!record) co_return;
    Future<void> posting = c->read(network::controlPlaneClientProvider)
                               ->recordNetworkDiagnosis(*token, networkDiagnosisBody(*record));
    co_await posting;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed post is printed and goes no further, so the caller's own work does not fail because
  // of it.
  if (failure) printFailure("[DIAGNOSTICS] Network diagnosis persistence skipped: ", failure);
}

}  // namespace clientcore::diagnostics

/*
 * Answers the requests to open system settings or repair a service with futures that are already
 * complete and false, and builds the macOS permission summary from a host's diagnostics. The
 * summary reads the "macos_permission_recovery" section first and fills gaps in the app's identity
 * from "app_bundle". The small JSON helpers turn a missing or wrongly typed member into an empty
 * object, no text or false, so the summary code can read on without checking each step.
 */
#include "client/src/features/vpn/application/platform_settings_bridges.h"

#include "base/text/text.h"

namespace clientcore::vpn {

std::string_view paneId(MacosSystemSettingsPane pane) {
  return pane == MacosSystemSettingsPane::networkExtensions ? "network_extensions"
                                                            : "privacy_security_extensions";
}

std::string_view paneLabel(MacosSystemSettingsPane pane) {
  return pane == MacosSystemSettingsPane::networkExtensions ? "Login Items & Extensions"
                                                            : "Privacy & Security";
}

std::string_view paneSettingsLink(MacosSystemSettingsPane pane) {
  return pane == MacosSystemSettingsPane::networkExtensions
             ? "x-apple.systempreferences:com.apple.LoginItems-Settings.extension"
             : "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension";
}

std::string toString(MacosSystemSettingsPane pane) {
  return pane == MacosSystemSettingsPane::networkExtensions
             ? "MacosSystemSettingsPane.networkExtensions"
             : "MacosSystemSettingsPane.privacySecurityExtensions";
}

base::async::Future<bool> MacosSystemSettingsBridge::openNetworkExtensions() {
  return openPane(MacosSystemSettingsPane::networkExtensions);
}

// The pane is left unnamed because the answer does not depend on it.
base::async::Future<bool> MacosSystemSettingsBridge::openPane(MacosSystemSettingsPane) {
  return base::async::Future<bool>::ready(false);
}

base::async::Future<bool> WindowsServiceSettingsBridge::repairService() {
  return base::async::Future<bool>::ready(false);
}

base::async::Future<bool> AndroidVpnSettingsBridge::openVpnSettings() {
  return base::async::Future<bool>::ready(false);
}

std::string toString(MacosPermissionRecoveryState state) {
  switch (state) {
    case MacosPermissionRecoveryState::unknown:
      return "MacosPermissionRecoveryState.unknown";
    case MacosPermissionRecoveryState::recovering:
      return "MacosPermissionRecoveryState.recovering";
    case MacosPermissionRecoveryState::granted:
      return "MacosPermissionRecoveryState.granted";
    case MacosPermissionRecoveryState::denied:
      return "MacosPermissionRecoveryState.denied";
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return "MacosPermissionRecoveryState.unknown";
}

namespace {

// Returns a reference into parent, which must outlive it, or to one shared empty object that lives
// until the program ends. Lookups in the result therefore need no null check.
const base::json::Json& objectAt(const base::json::Json& parent, const char* key) {
  static const base::json::Json kEmpty = base::json::Json::object();
  auto it = parent.find(key);
  if (it == parent.end() || !it->is_object()) return kEmpty;
  return *it;
}

// A text that is not blank, trimmed.
std::optional<std::string> textAt(const base::json::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  // The trimmed text is copied within this statement, while the temporary string from get() still
  // exists.
  std::string trimmed(base::text::trimSpace(it->get<std::string>()));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Only a JSON true counts; a text such as "yes" or "true" gives false.
bool trueAt(const base::json::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<MacosPermissionRecoverySummary> MacosPermissionRecoverySummary::fromDiagnostics(
    const base::json::Json& diagnostics) {
  if (!diagnostics.is_object()) return std::nullopt;
  auto platform = diagnostics.find("platform");
  // The comparison is exact, so "macos" gives no summary.
  if (platform == diagnostics.end() || !platform->is_string() ||
      platform->get<std::string>() != "macOS") {
    return std::nullopt;
  }
  const auto& recovery = objectAt(diagnostics, "macos_permission_recovery");
  const auto& bundle = objectAt(diagnostics, "app_bundle");

  MacosPermissionRecoverySummary s;
  auto granted = diagnostics.find("permission_granted");
  // Left empty when the host sent no boolean, which keeps "not told" apart from "refused".
  if (granted != diagnostics.end() && granted->is_boolean()) {
    s.permissionGranted = granted->get<bool>();
  }
  auto recoveryState = recovery.find("state");
  const bool recovering = recoveryState != recovery.end() && recoveryState->is_string() &&
                          recoveryState->get<std::string>() == "recovering";
  // The order decides between conflicting facts. A granted permission wins over a recovery still
  // marked as running, and a running recovery wins over a refusal: false together with
  // "recovering" gives recovering. An empty permissionGranted equals neither true nor false, so
  // without "recovering" the state stays unknown.
  if (s.permissionGranted == true) {
    s.state = MacosPermissionRecoveryState::granted;
  } else if (recovering) {
    s.state = MacosPermissionRecoveryState::recovering;
  } else if (s.permissionGranted == false) {
    s.state = MacosPermissionRecoveryState::denied;
  }

  // textAt gives nothing for blank text, so an "app_path" of spaces falls back to the bundle's
  // path just as a missing one does.
  s.identity.path = textAt(recovery, "app_path");
  if (!s.identity.path) s.identity.path = textAt(bundle, "bundle_path");
  s.identity.bundleId = textAt(recovery, "bundle_id");
  if (!s.identity.bundleId) s.identity.bundleId = textAt(bundle, "bundle_identifier");
  s.identity.signature = textAt(recovery, "signature");
  // The bundle's "signature" may be a text or an object with the text under "value"; a text is
  // tried first, and objectAt turns any other type into no signature.
  if (!s.identity.signature) {
    s.identity.signature = textAt(bundle, "signature");
    if (!s.identity.signature)
      s.identity.signature = textAt(objectAt(bundle, "signature"), "value");
  }

  s.openedSystemSettings = trueAt(recovery, "opened_system_settings");
  s.visibleTabObserved = trueAt(recovery, "visible_tab_observed");
  s.resumedAfterSettings = trueAt(recovery, "resumed_after_settings");
  // The pane to open is not read from the diagnostics and keeps its default.
  return s;
}

}  // namespace clientcore::vpn

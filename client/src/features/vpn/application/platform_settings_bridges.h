#pragma once

// Actions that open the system's VPN settings or repair the tunnel service on other platforms,
// and the macOS permission-recovery summary read from the host's diagnostics. The desktop has no
// counterpart for any of them: every bridge answers false and opens nothing, and the Linux
// daemon's diagnostics give no summary.

#include <optional>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "base/json/json.h"

namespace clientcore::vpn {

enum class MacosSystemSettingsPane { networkExtensions, privacySecurityExtensions };

std::string_view paneId(MacosSystemSettingsPane pane);
std::string_view paneLabel(MacosSystemSettingsPane pane);
std::string_view paneSettingsLink(MacosSystemSettingsPane pane);
// "MacosSystemSettingsPane.networkExtensions".
std::string toString(MacosSystemSettingsPane pane);

// A false answer means nothing was opened; callers treat it as a failure to open.
class MacosSystemSettingsBridge {
 public:
  base::async::Future<bool> openNetworkExtensions();
  base::async::Future<bool> openPane(MacosSystemSettingsPane pane);
};

class WindowsServiceSettingsBridge {
 public:
  base::async::Future<bool> repairService();
};

class AndroidVpnSettingsBridge {
 public:
  base::async::Future<bool> openVpnSettings();
};

enum class MacosPermissionRecoveryState { unknown, recovering, granted, denied };
std::string toString(MacosPermissionRecoveryState state);

struct MacosPermissionIdentityTruth {
  std::optional<std::string> path;
  std::optional<std::string> bundleId;
  std::optional<std::string> signature;
  friend bool operator==(const MacosPermissionIdentityTruth&,
                         const MacosPermissionIdentityTruth&) = default;
};

struct MacosPermissionRecoverySummary {
  MacosPermissionRecoveryState state = MacosPermissionRecoveryState::unknown;
  MacosPermissionIdentityTruth identity;
  bool openedSystemSettings = false;
  bool visibleTabObserved = false;
  bool resumedAfterSettings = false;
  MacosSystemSettingsPane paneToOpen = MacosSystemSettingsPane::privacySecurityExtensions;
  std::optional<bool> permissionGranted;

  // None unless the object's "platform" is "macOS".
  static std::optional<MacosPermissionRecoverySummary> fromDiagnostics(
      const base::json::Json& diagnostics);

  friend bool operator==(const MacosPermissionRecoverySummary&,
                         const MacosPermissionRecoverySummary&) = default;
};

}  // namespace clientcore::vpn

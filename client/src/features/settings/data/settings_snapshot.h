/*
 * Holds one load's preferences as a plain value, each with the default it has until something is
 * assigned. Changes mirrors most of the fields as optionals, and copyWith combines the two into a
 * new snapshot. Equality and hash cover every field, so two snapshots can be compared to tell
 * whether anything differs.
 */
#pragma once

// Every preference of the settings store as read by one load; it never changes once built.

#include <cstddef>
#include <optional>

#include "client/src/core/network/network_trust_policy.h"
#include "client/src/core/runtime/app_split_tunnel_config.h"
#include "client/src/core/runtime/local_site_rules.h"
#include "client/src/core/runtime/routing_config.h"
#include "client/src/features/settings/data/desktop_updater_state.h"
#include "client/src/features/settings/data/settings_values.h"

namespace clientcore::settings {

struct SettingsSnapshot {
  // A default-built snapshot has the kill switch at soft, not off.
  KillSwitchMode killSwitch = KillSwitchMode::soft;
  bool allowLanAccess = false;
  runtime::RoutingMode routingMode = runtime::RoutingMode::smartTunnel;
  runtime::AppSplitTunnelConfig appSplitTunnel;
  runtime::LocalSiteRules localSiteRules;
  bool launchOnStartup = false;
  bool startMinimized = false;
  DesktopCloseAction desktopCloseAction = DesktopCloseAction::hideToTray;
  bool reducedMotion = false;
  bool diagnosticsConsent = false;
  bool autoConnect = true;
  network::NetworkTrustPolicy networkTrustPolicy;
  bool pushNotifications = true;
  bool reminder = true;
  DesktopUpdaterPreferences desktopUpdaterPreferences;
  DesktopUpdaterUxState desktopUpdaterState;

  // The reduced-motion flag and the trust policy are never changed by a copy.
  struct Changes {
    // Read only while killSwitchEnabled is empty, and the only one of the two that can select
    // strict.
    std::optional<KillSwitchMode> killSwitch = std::nullopt;
    // Wins over killSwitch: true gives soft, false off.
    std::optional<bool> killSwitchEnabled = std::nullopt;
    // Empty keeps the current value, while a present false turns the setting off; the other
    // optional flags below work the same way.
    std::optional<bool> allowLanAccess = std::nullopt;
    std::optional<runtime::RoutingMode> routingMode = std::nullopt;
    // Replaces the whole configuration; nothing is merged with the old one, so a caller changing
    // one part must pass the rest too.
    std::optional<runtime::AppSplitTunnelConfig> appSplitTunnel = std::nullopt;
    std::optional<runtime::LocalSiteRules> localSiteRules = std::nullopt;
    std::optional<bool> launchOnStartup = std::nullopt;
    std::optional<bool> startMinimized = std::nullopt;
    std::optional<DesktopCloseAction> desktopCloseAction = std::nullopt;
    std::optional<bool> diagnosticsConsent = std::nullopt;
    std::optional<bool> autoConnect = std::nullopt;
    std::optional<bool> pushNotifications = std::nullopt;
    std::optional<bool> reminder = std::nullopt;
    std::optional<DesktopUpdaterPreferences> desktopUpdaterPreferences = std::nullopt;
    std::optional<DesktopUpdaterUxState> desktopUpdaterState = std::nullopt;
  };
  // An empty Changes gives a snapshot equal to this one.
  SettingsSnapshot copyWith(const Changes& changes) const;

  size_t hash() const;
  // Compares member by member, so each member type needs its own operator==.
  bool operator==(const SettingsSnapshot&) const = default;
};

}  // namespace clientcore::settings

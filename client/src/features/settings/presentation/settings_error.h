#pragma once

// The one failure the Settings screen shows in its banner, with its English and Russian text.

#include <string>
#include <string_view>

#include "client/l10n/app_localizations.h"

namespace clientcore::settings {

enum class SettingsError {
  loadFailed,
  killSwitchUpdateFailed,
  lanUpdateFailed,
  lanReconnectFailed,
  routingUpdateFailed,
  routingReconnectRequired,
  fastRequiresFullTunnel,
  splitTunnelUpdateFailed,
  splitTunnelReconnectRequired,
  siteRulesUpdateFailed,
  diagnosticsCleanupFailed,
  launchAtLoginUpdateFailed,
  startMinimizedUpdateFailed,
  closeButtonUpdateFailed,
  autoConnectUpdateFailed,
  notificationsUpdateFailed,
  notificationsRegistrationDeferred,
  reminderUpdateFailed,
  signOutFailed,
};

inline constexpr int kSettingsErrorCount = 19;

// "SettingsError." followed by the member name.
std::string toString(SettingsError error);

struct SettingsErrorMessage {
  // The Russian text for the Russian table, else the English one.
  static std::string message(SettingsError error, const l10n::AppLocalizations& l10n);
  static std::string_view english(SettingsError error);
  static std::string_view russian(SettingsError error);
};

}  // namespace clientcore::settings

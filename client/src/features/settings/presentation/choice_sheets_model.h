#pragma once

// The protocol and routing-mode sheets without a widget: their options with the texts, check
// marks, enablement and TV focus, what a tap answers, and the one-word labels the Settings
// screen shows for the current values.

#include <optional>
#include <string>
#include <vector>

#include "client/l10n/app_localizations.h"
#include "client/src/core/runtime/routing_config.h"
#include "client/src/features/vpn/data/vpn_catalog_types.h"

namespace clientcore::settings {

template <typename T>
struct ChoiceSheetOption {
  T value;
  std::string key;
  // The kit's icon name.
  std::string icon;
  std::string title;
  std::string subtitle;
  bool selected = false;
  bool enabled = true;
  bool separator = false;
};

template <typename T>
struct ChoiceSheet {
  std::string title;
  std::vector<ChoiceSheetOption<T>> options;
  // The option that takes the first focus in TV mode; none outside it.
  std::optional<size_t> initialFocus;
};

struct ProtocolSheetArgs {
  bool tvMode = false;
  bool fastAvailable = false;
  bool fastNeedsFullRouting = false;
  vpn::VpnProtocolPreference current = vpn::VpnProtocolPreference::automatic;
};

struct RoutingModeSheetArgs {
  bool tvMode = false;
  runtime::RoutingMode current = runtime::RoutingMode::smartTunnel;
  bool smartAvailable = true;
};

ChoiceSheet<vpn::VpnProtocolPreference> protocolSheet(const ProtocolSheetArgs& args,
                                                      const l10n::AppLocalizations& l10n);
// What a tap on the option closes the sheet with; none for a disabled option and for the
// current one, except a current Fast that needs full routing, so the caller can ask to switch.
std::optional<vpn::VpnProtocolPreference> protocolSheetAnswer(const ProtocolSheetArgs& args,
                                                              vpn::VpnProtocolPreference tapped);

ChoiceSheet<runtime::RoutingMode> routingModeSheet(const RoutingModeSheetArgs& args,
                                                   const l10n::AppLocalizations& l10n);
std::optional<runtime::RoutingMode> routingModeSheetAnswer(const RoutingModeSheetArgs& args,
                                                           runtime::RoutingMode tapped);

std::string protocolPreferenceLabel(const l10n::AppLocalizations& l10n,
                                    vpn::VpnProtocolPreference preference);
std::string routingModeLabel(const l10n::AppLocalizations& l10n, runtime::RoutingMode mode);

}  // namespace clientcore::settings

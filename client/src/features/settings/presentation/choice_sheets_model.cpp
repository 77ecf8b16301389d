/*
 * Turns the current protocol or routing mode into a list of options in English or Russian, and
 * turns a tap back into the value to apply, or none. No state is kept between calls, so a sheet
 * and its answer function should get the same args, or a row drawn as enabled could be refused.
 * Availability is judged again at the tap, so a disabled row that still reports one changes
 * nothing.
 */
#include "client/src/features/settings/presentation/choice_sheets_model.h"

namespace clientcore::settings {
namespace {

using runtime::RoutingMode;
using vpn::VpnProtocolPreference;

// The options' icons (sparkles, a shield, a speedometer) by their names in the desktop's icon
// theme: GTK 3 depends on Adwaita, which has these; a name no theme has draws a missing image.
constexpr char kAutomaticIcon[] = "starred-symbolic";
constexpr char kStableIcon[] = "security-high-symbolic";
constexpr char kFastIcon[] = "power-profile-performance-symbolic";

std::string pick(const l10n::AppLocalizations& l10n, const char* en, const char* ru) {
  return l10n.isRussian() ? ru : en;
}

}  // namespace

std::string protocolPreferenceLabel(const l10n::AppLocalizations& l10n,
                                    VpnProtocolPreference preference) {
  // There is no default branch, so a compiler that checks enum switches can point out a new
  // preference without a label. A value outside these cases ends at the empty string below.
  switch (preference) {
    case VpnProtocolPreference::automatic:
      return pick(l10n, "Automatic", "Автоматически");
    case VpnProtocolPreference::stable:
      return pick(l10n, "Stable", "Стабильный");
    case VpnProtocolPreference::fast:
      return pick(l10n, "Fast", "Быстрый");
  }
  return {};
}

std::string routingModeLabel(const l10n::AppLocalizations& l10n, RoutingMode mode) {
  return mode == RoutingMode::smartTunnel
             ? pick(l10n, "Smart", "Умный режим")
             : pick(l10n, "All traffic through VPN", "Весь трафик через VPN");
}

ChoiceSheet<VpnProtocolPreference> protocolSheet(const ProtocolSheetArgs& args,
                                                 const l10n::AppLocalizations& l10n) {
  ChoiceSheet<VpnProtocolPreference> sheet;
  sheet.title = pick(l10n, "Protocol", "Протокол");
  // The check mark and the enabled flag are set independently: with Fast current and fastAvailable
  // false, the Fast row comes out selected but disabled.
  auto add = [&](VpnProtocolPreference value, const char* icon, std::string subtitle) {
    ChoiceSheetOption<VpnProtocolPreference> o{
        value, "protocol.option." + std::string(vpn::storageValue(value)), icon,
        protocolPreferenceLabel(l10n, value), std::move(subtitle)};
    o.selected = value == args.current;
    o.enabled = value != VpnProtocolPreference::fast || args.fastAvailable;
    sheet.options.push_back(std::move(o));
  };
  add(VpnProtocolPreference::automatic, kAutomaticIcon,
      pick(l10n, "Finds a reliable connection for your network",
           "Сам подбирает надёжное подключение для вашей сети"));
  add(VpnProtocolPreference::stable, kStableIcon,
      pick(l10n, "Reliable on networks that restrict VPNs",
           "Надёжная связь там, где VPN ограничивают"));
  // Fast is also listed when it is merely the current choice; otherwise a current Fast that became
  // unavailable would leave the sheet with no selected row. With Stable current and fastAvailable
  // false, the sheet has two rows.
  if (args.fastAvailable || args.current == VpnProtocolPreference::fast) {
    add(VpnProtocolPreference::fast, kFastIcon,
        args.fastNeedsFullRouting
            ? pick(l10n, "On Linux, Fast requires all internet traffic through VPN",
                   "В Linux «Быстрый» требует режима «Весь трафик через VPN»")
            : pick(l10n, "AmneziaWG 3.1 · Top speed on unrestricted networks",
                   "AmneziaWG 3.1 · Максимальная скорость в сетях без ограничений"));
  }
  // Each row but the last gets a separator: three rows mark 0 and 1, two rows mark 0. Adding to i
  // instead of subtracting from the unsigned size avoids a wrap on an empty list.
  for (size_t i = 0; i + 1 < sheet.options.size(); ++i) sheet.options[i].separator = true;
  if (args.tvMode) {
    // Focus must not start on a disabled row, so an unavailable current Fast hands it to
    // Automatic, at index 0.
    const VpnProtocolPreference focus =
        args.current == VpnProtocolPreference::fast && !args.fastAvailable
            ? VpnProtocolPreference::automatic
            : args.current;
    for (size_t i = 0; i < sheet.options.size(); ++i) {
      if (sheet.options[i].value == focus) sheet.initialFocus = i;
    }
  }
  return sheet;
}

std::optional<VpnProtocolPreference> protocolSheetAnswer(const ProtocolSheetArgs& args,
                                                         VpnProtocolPreference tapped) {
  // Availability is tested first, so an unavailable current Fast answers none even when
  // fastNeedsFullRouting is set.
  if (tapped == VpnProtocolPreference::fast && !args.fastAvailable) return std::nullopt;
  if (tapped != args.current) return tapped;
  if (tapped == VpnProtocolPreference::fast && args.fastNeedsFullRouting) return tapped;
  return std::nullopt;
}

ChoiceSheet<RoutingMode> routingModeSheet(const RoutingModeSheetArgs& args,
                                          const l10n::AppLocalizations& l10n) {
  ChoiceSheet<RoutingMode> sheet;
  sheet.title = pick(l10n, "VPN traffic", "Трафик через VPN");
  ChoiceSheetOption<RoutingMode> smart{
      RoutingMode::smartTunnel, "routing.option.smart_tunnel", kAutomaticIcon,
      routingModeLabel(l10n, RoutingMode::smartTunnel),
      args.smartAvailable
          ? pick(l10n,
                 "Automatically chooses which sites use VPN. Your app and site exceptions still "
                 "apply.",
                 "Автоматически выбирает, какие сайты открывать через VPN. Ваши исключения для "
                 "приложений и сайтов сохраняются.")
          : pick(l10n, "On Linux, choose Stable or Automatic to use Smart routing.",
                 "В Linux выберите «Стабильный» или «Автоматически», чтобы использовать умный "
                 "режим.")};
  smart.selected = args.current == RoutingMode::smartTunnel;
  // An unavailable Smart stays listed, with a subtitle saying how to enable it. Full keeps the
  // default enabled = true, so one row can still be chosen.
  smart.enabled = args.smartAvailable;
  smart.separator = true;
  ChoiceSheetOption<RoutingMode> full{
      RoutingMode::fullTunnel, "routing.option.full_tunnel", kStableIcon,
      routingModeLabel(l10n, RoutingMode::fullTunnel),
      pick(l10n, "Sends traffic through VPN. Your app and site exceptions still apply.",
           "Направляет трафик через VPN. Ваши исключения для приложений и сайтов сохраняются.")};
  full.selected = args.current == RoutingMode::fullTunnel;
  sheet.options = {smart, full};
  if (args.tvMode) {
    // The indexes follow the order of the list above; a current but disabled Smart sends the focus
    // to Full.
    sheet.initialFocus = args.current == RoutingMode::smartTunnel && args.smartAvailable ? 0 : 1;
  }
  return sheet;
}

std::optional<RoutingMode> routingModeSheetAnswer(const RoutingModeSheetArgs& args,
                                                  RoutingMode tapped) {
  if (tapped == RoutingMode::smartTunnel && !args.smartAvailable) return std::nullopt;
  if (tapped == args.current) return std::nullopt;
  return tapped;
}

}  // namespace clientcore::settings

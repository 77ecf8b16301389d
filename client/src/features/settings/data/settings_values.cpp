/*
 * Translates the settings enumerations to and from their stored texts and reads stored JSON
 * objects. Enum to text indexes a constant table by the enum's value, while text to enum searches
 * the same table, so both directions share one set of names.
 */
#include "client/src/features/settings/data/settings_values.h"

#include <array>
#include <utility>

#include "base/text/text.h"

namespace clientcore::settings {

namespace {

// Rows must stay in the enum's order, because killSwitchModeName uses the value as an index:
// strict is 2 and reads the third row.
constexpr std::array<std::pair<KillSwitchMode, std::string_view>, 3> kKillSwitchNames = {{
    {KillSwitchMode::off, "off"},
    {KillSwitchMode::soft, "soft"},
    {KillSwitchMode::strict, "strict"},
}};

// Keeps two texts for each action: member goes to the log form, wire to storage.
struct CloseActionNames {
  DesktopCloseAction action;
  std::string_view member;
  std::string_view wire;
};
// Also indexed by enum value, so a new action needs its row at the matching position and a larger
// array size.
constexpr std::array<CloseActionNames, 3> kCloseActionNames = {{
    {DesktopCloseAction::hideToTray, "hideToTray", "hide_to_tray"},
    {DesktopCloseAction::keepWindowVisible, "keepWindowVisible", "keep_visible"},
    {DesktopCloseAction::quitApp, "quitApp", "quit_app"},
}};

}  // namespace

std::string_view killSwitchModeName(KillSwitchMode mode) {
  return kKillSwitchNames[static_cast<size_t>(mode)].second;
}

std::optional<KillSwitchMode> killSwitchModeNamed(std::string_view name) {
  for (const auto& [mode, text] : kKillSwitchNames) {
    if (text == name) return mode;
  }
  return std::nullopt;
}

std::string toString(KillSwitchMode mode) {
  return "KillSwitchMode." + std::string(killSwitchModeName(mode));
}

std::string_view desktopCloseActionWireName(DesktopCloseAction action) {
  return kCloseActionNames[static_cast<size_t>(action)].wire;
}

std::optional<DesktopCloseAction> desktopCloseActionFromWire(std::string_view wire) {
  // Compares only the wire text, so "quit_app" is found but "quitApp" gives none.
  for (const auto& names : kCloseActionNames) {
    if (names.wire == wire) return names.action;
  }
  return std::nullopt;
}

std::string toString(DesktopCloseAction action) {
  return "DesktopCloseAction." + std::string(kCloseActionNames[static_cast<size_t>(action)].member);
}

std::optional<base::json::Json> decodeStoredObject(const std::optional<std::string>& text) {
  // Blank text is turned away before the parser sees it.
  if (!text || base::text::trimSpace(*text).empty()) return std::nullopt;
  auto json = base::json::parse(*text);
  if (!json || !json->is_object()) return std::nullopt;
  // Moves the parsed object out instead of copying its tree.
  return std::move(*json);
}

}  // namespace clientcore::settings

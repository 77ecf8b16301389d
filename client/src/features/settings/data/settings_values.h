#pragma once

// The small enumerations of the settings store, with the texts they are stored under.

#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace clientcore::settings {

// Stored, and handed on to the tunnel, by the member name itself.
enum class KillSwitchMode { off, soft, strict };

std::string_view killSwitchModeName(KillSwitchMode mode);
// Only the exact member names; anything else is none.
std::optional<KillSwitchMode> killSwitchModeNamed(std::string_view name);
// "KillSwitchMode.soft": for logs only.
std::string toString(KillSwitchMode mode);

enum class DesktopCloseAction { hideToTray, keepWindowVisible, quitApp };

// "hide_to_tray", "keep_visible", "quit_app".
std::string_view desktopCloseActionWireName(DesktopCloseAction action);
std::optional<DesktopCloseAction> desktopCloseActionFromWire(std::string_view wire);
// "DesktopCloseAction.hideToTray": for logs only.
std::string toString(DesktopCloseAction action);

// The JSON object a stored text holds; none when the text is absent, blank, malformed or holds
// another JSON value.
std::optional<base::json::Json> decodeStoredObject(const std::optional<std::string>& text);

}  // namespace clientcore::settings

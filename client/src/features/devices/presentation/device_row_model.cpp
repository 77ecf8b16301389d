/*
 * Turns an account device into the name, icon and subtitle of its row. The device class is first
 * folded to one trimmed upper-case word, and both the fallback name and the icon are matched
 * against it, so spelling variants of a class give a matching pair. The subtitle puts app labels
 * before the relative last-seen text. No state is kept between calls, and the current time comes
 * in as an argument rather than from a clock.
 */
#include "client/src/features/devices/presentation/device_row_model.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text/text.h"
#include "client/src/core/localization/locale_format.h"

namespace clientcore::devices {
namespace {

// Classes are compared in this form, so " ipados " matches as "IPADOS". The literals it is
// compared with must be upper case or they can never match.
std::string kindOf(const account::Device& device) {
  return base::text::asciiUpper(base::text::trimSpace(device.deviceClass));
}

// The separator goes in once there is text, so leading empty parts leave no trace: {"", "A"} gives
// "A".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

bool isOneOf(const std::string& kind, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), kind) != names.end();
}

}  // namespace

std::string_view deviceIconName(DeviceIcon icon) {
  // The enum value is the index, so this order must follow the enumerators of DeviceIcon.
  static constexpr std::array<std::string_view, 7> kNames = {"phone-symbolic",
                                                             "phone-apple-iphone-symbolic",
                                                             "video-display-symbolic",
                                                             "computer-symbolic",
                                                             "video-single-display-symbolic",
                                                             "network-wireless-symbolic",
                                                             "preferences-system-devices-symbolic"};
  return kNames[static_cast<size_t>(icon)];
}

std::string deviceName(const l10n::AppLocalizations& l10n, const account::Device& device) {
  if (device.name) {
    // A name of nothing but spaces counts as no name, and the class decides instead.
    std::string name(base::text::trimSpace(*device.name));
    if (!name.empty()) return name;
  }
  const bool ru = l10n.isRussian();
  const std::string kind = kindOf(device);
  if (kind == "ANDROID") return ru ? "Android-устройство" : "Android device";
  if (isOneOf(kind, {"IOS", "IPADOS", "IPHONE", "IPAD"})) {
    return ru ? "iPhone или iPad" : "iPhone or iPad";
  }
  if (kind == "WINDOWS") return ru ? "Windows-компьютер" : "Windows PC";
  if (isOneOf(kind, {"MACOS", "MAC"})) return "Mac";
  if (kind == "LINUX") return ru ? "Linux-компьютер" : "Linux computer";
  // Routers and TVs have an icon but no name of their own, so they end here with unknown classes.
  return ru ? "Устройство" : "Device";
}

DeviceIcon deviceIcon(const account::Device& device) {
  const std::string kind = kindOf(device);
  if (kind == "ANDROID") return DeviceIcon::androidPhone;
  if (isOneOf(kind, {"IOS", "IPADOS", "IPHONE", "IPAD"})) return DeviceIcon::iphone;
  if (kind == "WINDOWS") return DeviceIcon::windowsDesktop;
  if (isOneOf(kind, {"MACOS", "MAC"})) return DeviceIcon::macLaptop;
  if (kind == "LINUX") return DeviceIcon::computer;
  if (isOneOf(kind, {"ROUTER", "TV"})) return DeviceIcon::router;
  return DeviceIcon::other;
}

std::string formatDeviceLastSeen(const l10n::AppLocalizations& l10n, std::string_view languageTag,
                                 base::time::UtcMicros lastSeen, base::time::UtcMicros now) {
  using std::chrono::duration_cast;
  const bool ru = l10n.isRussian();
  // Negative for a time in the future, which the first test below then takes as now.
  const auto since = now - lastSeen;
  const auto minutes = duration_cast<std::chrono::minutes>(since).count();
  const auto hours = duration_cast<std::chrono::hours>(since).count();
  const auto days = duration_cast<std::chrono::days>(since).count();
  // Units are tested from the smallest up and the counts are cut, not rounded: 4 min 59 s is still
  // now, and 23 h 59 min reads as 23 hours.
  if (minutes < 5) return ru ? "Сейчас" : "Now";
  if (hours < 1) return std::to_string(minutes) + (ru ? " мин. назад" : " min ago");
  if (days < 1) return std::to_string(hours) + (ru ? " ч. назад" : " hr ago");
  if (days < 30) return std::to_string(days) + (ru ? " дн. назад" : " d ago");
  return localization::formatYearMonthDayDate(languageTag, lastSeen);
}

std::optional<std::string> deviceSubtitle(const l10n::AppLocalizations& l10n,
                                          std::string_view languageTag,
                                          const account::Device& device,
                                          base::time::UtcMicros now) {
  std::vector<std::string> labels;
  bool foreignApp = false;
  for (const auto& app : device.apps) {
    if (app.app != account::DeviceAppType::vantorell) foreignApp = true;
    // Labels are compared as text and keep their first-seen order, so two apps under one label
    // count once.
    if (std::find(labels.begin(), labels.end(), app.appLabel) == labels.end()) {
      labels.push_back(app.appLabel);
    }
  }
  std::vector<std::string> parts;
  if (labels.size() >= 2 || foreignApp) {
    std::string shown = joined(labels, ", ");
    // A foreign app with an empty label adds no part, and so no stray separator.
    if (!shown.empty()) parts.push_back(std::move(shown));
  }
  if (!device.isCurrent && device.lastActivityAt) {
    parts.push_back(formatDeviceLastSeen(l10n, languageTag, *device.lastActivityAt, now));
  }
  if (parts.empty()) return std::nullopt;
  return joined(parts, " · ");
}

}  // namespace clientcore::devices

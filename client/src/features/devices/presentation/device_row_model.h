#pragma once

// What a device place's row shows, as pure functions of their arguments: the display name, the
// icon, the last-seen text and the subtitle. The string table picks Russian for the Russian
// table, else English.

#include <optional>
#include <string>
#include <string_view>

#include "base/time/iso8601.h"
#include "client/l10n/app_localizations.h"
#include "client/src/core/network/devices.h"

namespace clientcore::devices {

// The icons of the device kinds, drawn from the kit's symbolic icon set.
enum class DeviceIcon { androidPhone, iphone, windowsDesktop, macLaptop, computer, router, other };

std::string_view deviceIconName(DeviceIcon icon);

// The trimmed name, else a name for the kind of device.
std::string deviceName(const l10n::AppLocalizations& l10n, const account::Device& device);
DeviceIcon deviceIcon(const account::Device& device);

// How long ago the place was active, in whole minutes, hours or days (a time in the future reads
// as now); from 30 days on the date in the locale's abbreviated form, in the local zone.
std::string formatDeviceLastSeen(const l10n::AppLocalizations& l10n, std::string_view languageTag,
                                 base::time::UtcMicros lastSeen, base::time::UtcMicros now);

// The app labels (when there are two or more, or any app is not this product's) and, for
// another device with a last-seen time, how long ago it was active; none when neither shows.
std::optional<std::string> deviceSubtitle(const l10n::AppLocalizations& l10n,
                                          std::string_view languageTag,
                                          const account::Device& device, base::time::UtcMicros now);

}  // namespace clientcore::devices

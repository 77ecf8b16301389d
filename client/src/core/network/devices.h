#pragma once

// The account's device places as the service lists them, and the answer of a release.
// A wire record: it lives with the control-plane client that speaks it, in core/network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/time/iso8601.h"

namespace clientcore::account {

enum class DeviceAppType { vantorell, other };

struct DeviceApp {
  DeviceAppType app = DeviceAppType::other;
  std::string appLabel;
  bool operator==(const DeviceApp&) const = default;
};

struct Device {
  std::string deviceRef;
  std::optional<std::string> name;
  std::string deviceClass;
  std::optional<base::time::UtcMicros> lastActivityAt;
  bool isCurrent = false;
  bool canRelease = false;
  std::vector<DeviceApp> apps;
  bool operator==(const Device&) const = default;
};

// A missing or mistyped member is a TypeError; a bad date-time "Invalid date-time value".
struct DevicesSnapshot {
  std::optional<int64_t> deviceLimit;
  int64_t occupied = 0;
  std::optional<int64_t> available;
  std::vector<Device> devices;

  static DevicesSnapshot fromJson(const base::json::Json& json);
  bool operator==(const DevicesSnapshot&) const = default;
};

struct DeviceReleaseResult {
  bool released = false;
  static DeviceReleaseResult fromJson(const base::json::Json& json);
  bool operator==(const DeviceReleaseResult&) const = default;
};

enum class DeviceInventorySource { remnawaveHwid, controlPlaneHistory, unavailable };

std::string_view deviceInventorySourceWire(DeviceInventorySource source);
// The member whose wire value equals the text exactly, else none.
std::optional<DeviceInventorySource> deviceInventorySourceFromSerialized(
    const std::optional<std::string>& text);

}  // namespace clientcore::account

/*
 * Reads the device list and the release answer from control-plane JSON, and maps the inventory
 * source to and from its wire text. A snapshot hands each list element to readDevice, which in
 * turn reads the nested apps, so one bad app rejects the whole snapshot. Members read without
 * being stored are still type-checked.
 */
#include "client/src/core/network/devices.h"

#include <array>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::account {

using base::json::Json;
namespace net = clientcore::network;

namespace {

// Indexed by the numeric value of DeviceInventorySource, so the order must follow the enum: entry
// 1 belongs to controlPlaneHistory. Reordering one side alone would break both directions of the
// mapping.
constexpr std::array<std::string_view, 3> kSourceWire = {"REMNAWAVE_HWID", "CONTROL_PLANE_HISTORY",
                                                         "UNAVAILABLE"};

std::optional<base::time::UtcMicros> optionalTime(const Json& object, std::string_view key) {
  return net::_parseDateTime(net::_memberOf(object, key));
}

Device readDevice(const Json& json) {
  if (!json.is_object()) throw base::async::TypeError("");
  Device d;
  d.deviceRef = net::_readTypedText(json, "device_ref");
  d.name = net::_readOptionalText(json, "name");
  d.deviceClass = net::_readTypedText(json, "device_class");
  net::_readOptionalText(json, "model");
  d.lastActivityAt = optionalTime(json, "last_activity_at");
  d.isCurrent = net::_readTypedBool(json, "is_current");
  d.canRelease = net::_readTypedBool(json, "can_release");
  for (const auto& a : net::_readTypedList(json, "apps")) {
    if (!a.is_object()) throw base::async::TypeError("");
    DeviceApp app;
    // The match is exact and case-sensitive, and an unknown app is kept as other instead of
    // failing, so new app names do not break the list. The label read next still tells such apps
    // apart.
    app.app = net::_readTypedText(a, "app") == "vantorell" ? DeviceAppType::vantorell
                                                           : DeviceAppType::other;
    app.appLabel = net::_readTypedText(a, "app_label");
    net::_readOptionalText(a, "app_version");
    optionalTime(a, "last_activity_at");
    d.apps.push_back(std::move(app));
  }
  return d;
}

}  // namespace

DevicesSnapshot DevicesSnapshot::fromJson(const Json& json) {
  DevicesSnapshot out;
  out.deviceLimit = net::_readOptionalInteger(json, "device_limit");
  out.occupied = net::_readTypedInteger(json, "occupied");
  out.available = net::_readOptionalInteger(json, "available");
  net::_readTypedText(json, "allocation_state");
  for (const auto& d : net::_readTypedList(json, "devices")) out.devices.push_back(readDevice(d));
  return out;
}

DeviceReleaseResult DeviceReleaseResult::fromJson(const Json& json) {
  DeviceReleaseResult out;
  out.released = net::_readTypedBool(json, "released");
  net::_readTypedText(json, "outcome");
  return out;
}

std::string_view deviceInventorySourceWire(DeviceInventorySource source) {
  // There is no range check: the value must be a declared enumerator, since its number is used
  // directly as the index.
  return kSourceWire[static_cast<size_t>(source)];
}

std::optional<DeviceInventorySource> deviceInventorySourceFromSerialized(
    const std::optional<std::string>& text) {
  // Missing text and unknown text both give an empty result, so a caller cannot tell them apart.
  if (!text) return std::nullopt;
  for (size_t i = 0; i < kSourceWire.size(); ++i) {
    if (*text == kSourceWire[i]) return static_cast<DeviceInventorySource>(i);
  }
  return std::nullopt;
}

}  // namespace clientcore::account

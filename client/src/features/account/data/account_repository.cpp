#include "client/src/features/account/data/account_repository.h"

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::account {

using base::json::Json;
namespace net = clientcore::network;

namespace {

// Cached device times are advisory: only a parsable non-empty text counts.
std::optional<base::time::UtcMicros> lenientTime(const Json& json, std::string_view key) {
  const Json* v = net::_memberOf(json, key);
  if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return base::time::parseIso8601(v->get_ref<const std::string&>());
}

std::vector<DeviceSnapshot> readDeviceList(const Json& json, std::string_view key) {
  std::vector<DeviceSnapshot> out;
  const Json* list = net::_memberOf(json, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& item : *list) {
    if (item.is_object()) out.push_back(DeviceSnapshot::fromJson(item));
  }
  return out;
}

Json deviceListJson(const std::vector<DeviceSnapshot>& devices) {
  Json out = Json::array();
  for (const auto& device : devices) out.push_back(device.toJson());
  return out;
}

}  // namespace

DeviceSnapshot DeviceSnapshot::fromInventory(const net::ClientDeviceInventoryItem& item) {
  DeviceSnapshot out;
  out.clientDeviceId = item.clientDeviceId ? *item.clientDeviceId : item.id;
  out.deviceId = item.deviceId;
  out.platform = item.platform;
  out.deviceName = item.deviceName;
  out.osVersion = item.osVersion;
  out.appVersion = item.appVersion;
  if (item.source) out.source = std::string(deviceInventorySourceWire(*item.source));
  out.lastSeenAt = item.lastSeenAt;
  out.revokedAt = item.revokedAt;
  return out;
}

DeviceSnapshot DeviceSnapshot::fromClient(const net::ClientDeviceSnapshot& device) {
  DeviceSnapshot out;
  out.clientDeviceId = device.clientDeviceId;
  out.deviceId = device.deviceId;
  out.platform = device.platform;
  out.deviceName = device.deviceName;
  out.source = kHistoryDeviceSource;
  out.lastSeenAt = device.lastSeenAt;
  out.revokedAt = device.revokedAt;
  return out;
}

DeviceSnapshot DeviceSnapshot::fromJson(const Json& json) {
  DeviceSnapshot out;
  out.clientDeviceId = net::_readRequiredString(json, "client_device_id");
  out.deviceId = net::_readRequiredString(json, "device_id");
  out.platform = net::_readOptionalText(json, "platform");
  out.deviceName = net::_readOptionalText(json, "device_name");
  out.osVersion = net::_readOptionalText(json, "os_version");
  out.appVersion = net::_readOptionalText(json, "app_version");
  out.source = net::_readOptionalText(json, "source");
  out.lastSeenAt = lenientTime(json, "last_seen_at");
  out.revokedAt = lenientTime(json, "revoked_at");
  return out;
}

Json DeviceSnapshot::toJson() const {
  Json out = Json::object();
  out["client_device_id"] = clientDeviceId;
  out["device_id"] = deviceId;
  out["platform"] = net::_optionalJson(platform);
  out["device_name"] = net::_optionalJson(deviceName);
  out["os_version"] = net::_optionalJson(osVersion);
  out["app_version"] = net::_optionalJson(appVersion);
  out["source"] = net::_optionalJson(source);
  out["last_seen_at"] = net::_optionalTimeJson(lastSeenAt);
  out["revoked_at"] = net::_optionalTimeJson(revokedAt);
  return out;
}

AccountSnapshot AccountSnapshot::fromClient(
    const net::ClientAccount& account, const std::optional<net::ClientSessionInfo>& session,
    const std::vector<net::ClientDeviceInventoryItem>& deviceInventory,
    const std::optional<DeviceInventorySource>& deviceInventorySource,
    const std::vector<net::ClientDeviceSnapshot>& devices,
    std::optional<net::ClientCommerceAuthority> commerceAuthority) {
  AccountSnapshot out;
  for (const auto& item : deviceInventory) {
    auto source = item.source ? item.source : deviceInventorySource;
    if (source == DeviceInventorySource::remnawaveHwid) {
      out.devices.push_back(DeviceSnapshot::fromInventory(item));
    }
  }
  for (const auto& device : devices) out.sessionDevices.push_back(DeviceSnapshot::fromClient(device));
  if (deviceInventorySource) {
    out.deviceInventorySource = deviceInventorySource;
  } else if (!out.devices.empty()) {
    out.deviceInventorySource = DeviceInventorySource::remnawaveHwid;
  } else if (!out.sessionDevices.empty()) {
    out.deviceInventorySource = DeviceInventorySource::controlPlaneHistory;
  } else {
    out.deviceInventorySource = DeviceInventorySource::unavailable;
  }
  out.userId = account.userId;
  out.telegramId = account.telegramId;
  out.email = account.email;
  out.helpUrl = account.helpUrl;
  out.manageUrl = account.manageUrl;
  if (session) out.currentDeviceId = session->clientDeviceId;
  out.commerceAuthority = std::move(commerceAuthority);
  return out;
}

AccountSnapshot AccountSnapshot::fromJson(const Json& json) {
  AccountSnapshot out;
  out.userId = net::_readRequiredString(json, "user_id");
  out.telegramId = net::_readOptionalInteger(json, "telegram_id");
  out.email = net::_readOptionalText(json, "email");
  out.helpUrl = net::_readOptionalText(json, "help_url");
  out.manageUrl = net::_readOptionalText(json, "manage_url");
  out.devices = readDeviceList(json, "devices");
  out.sessionDevices = readDeviceList(json, "session_devices");
  out.deviceInventorySource =
      deviceInventorySourceFromSerialized(net::_readOptionalText(json, "device_inventory_source"));
  out.currentDeviceId = net::_readOptionalText(json, "current_device_id");
  const Json* authority = net::_memberOf(json, "commerce_authority");
  if (authority != nullptr && authority->is_object()) {
    out.commerceAuthority = net::ClientCommerceAuthority::fromJson(*authority);
  }
  return out;
}

Json AccountSnapshot::toJson() const {
  Json out = Json::object();
  out["user_id"] = userId;
  out["telegram_id"] = net::_optionalJson(telegramId);
  out["email"] = net::_optionalJson(email);
  out["help_url"] = net::_optionalJson(helpUrl);
  out["manage_url"] = net::_optionalJson(manageUrl);
  out["devices"] = deviceListJson(devices);
  out["session_devices"] = deviceListJson(sessionDevices);
  out["device_inventory_source"] =
      deviceInventorySource ? Json(std::string(deviceInventorySourceWire(*deviceInventorySource)))
                            : Json();
  out["current_device_id"] = net::_optionalJson(currentDeviceId);
  out["commerce_authority"] = commerceAuthority ? commerceAuthority->toJson() : Json();
  return out;
}

}  // namespace clientcore::account

/*
 * Describes the client to the service in two ways: a device block as JSON and a pair of commerce
 * headers. The headers translate the build's channel and platform into one wire name.
 */
#include "client/src/core/network/client_identity.h"

#include "base/text/text.h"
#include "client/src/core/network/control_plane_client.h"

namespace clientcore::network {

// "continuity" is left out entirely when unset, not written as null.
base::json::Json ClientDeviceInfo::toJson() const {
  base::json::Json out = base::json::Json::object();
  out["device_id"] = deviceId;
  out["platform"] = platform;
  out["device_name"] = deviceName;
  out["model"] = model;
  out["os_version"] = osVersion;
  out["app_version"] = std::string(kClientVersion);
  out["locale"] = locale;
  if (continuity) out["continuity"] = continuity->toJson();
  return out;
}

// Case and surrounding spaces are ignored: " Direct " with "Windows" gives "windows_direct", while
// "play" with "windows" gives "invalid".
std::string _wireCompiledChannel(std::string_view rawChannel, std::string_view rawPlatform) {
  auto norm = [](std::string_view s) { return base::text::asciiLower(base::text::trimSpace(s)); };
  std::string channel = norm(rawChannel);
  std::string platform = norm(rawPlatform);
  if (platform == "android" && channel == "play") return "google_play";
  if (platform == "android" && (channel == "direct" || channel == "rustore"))
    return "android_direct";
  if (platform == "ios" && channel == "app_store") return "app_store";
  if (platform == "macos" && channel == "direct") return "macos_direct";
  if (platform == "windows" && channel == "direct") return "windows_direct";
  return "invalid";
}

// An empty channel or territory sends no header. A non-empty channel that matches no pair is still
// sent, as "invalid".
HeaderMap HttpControlPlaneClient::_commerceHeaders() const {
  HeaderMap out;
  if (!_channel.empty()) {
    out.emplace_back("x-vantorell-compiled-channel", _wireCompiledChannel(_channel, _platform));
  }
  if (!_territory.empty()) out.emplace_back("x-vantorell-client-territory", _territory);
  return out;
}

}  // namespace clientcore::network

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace clientcore::network {

// What a network identity's id names.
enum class NetworkIdentityKind { wifiSsid, windowsProfile };

// The member name, which is also the JSON form.
std::string_view networkIdentityKindName(NetworkIdentityKind kind);

// One physical network as its host names it: a Wi-Fi SSID (standard base64 of its bytes) or a
// Windows network profile GUID. The label is for display and takes no part in identity.
struct NetworkIdentity {
  std::string platform;
  NetworkIdentityKind kind = NetworkIdentityKind::wifiSsid;
  std::string id;
  std::optional<std::string> label;

  // An identity, or none when the value is not an object naming a valid identity.
  static std::optional<NetworkIdentity> fromJson(const base::json::Json& value);
  base::json::Json toJson() const;

  // Only Wi-Fi SSIDs on "android", "ios" and "macos" and profile GUIDs on "windows" are valid;
  // no identity on any other platform is.
  bool isValid() const;
  bool sameNetwork(const NetworkIdentity& other) const;

  // "NetworkIdentity(platform, kind)": the id and label never appear.
  std::string toString() const;

  bool operator==(const NetworkIdentity&) const = default;
};

// Whether text is the canonical standard base64 (with padding) of 1 to 32 bytes of UTF-8 that
// are not the host's placeholder "<unknown ssid>".
bool validSsidId(std::string_view text);

}  // namespace clientcore::network

#pragma once

// One physical network as its host names it: a Wi-Fi SSID or a Windows network profile. The
// trusted-network policy keeps a list of them; the physical-network snapshot carries one. It lives
// in core/tunnel beside that snapshot, below the policy in core/network.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace clientcore::network {

enum class NetworkIdentityKind { wifiSsid, windowsProfile };

std::string_view networkIdentityKindName(NetworkIdentityKind kind);

struct NetworkIdentity {
  // The platform that reported the network: "android", "ios", "macos" or "windows".
  std::string platform;
  NetworkIdentityKind kind = NetworkIdentityKind::wifiSsid;
  // wifiSsid: the SSID's bytes in standard base64; windowsProfile: the profile GUID, lower case.
  std::string id;
  // A display name; not part of the network's identity.
  std::optional<std::string> label;

  // None unless the value is an object naming a valid identity; a label that is not a string is
  // dropped.
  static std::optional<NetworkIdentity> fromJson(const base::json::Json& json);
  base::json::Json toJson() const;
  bool isValid() const;
  // Both valid and naming the same network; labels do not matter.
  bool sameNetwork(const NetworkIdentity& other) const;
  // Never shows the id or the label.
  std::string toString() const;
  size_t hash() const;

  // Only the canonical standard base64 of 1 to 32 UTF-8 bytes, never the placeholder a host
  // reports when it cannot read the SSID.
  static bool _validSsidId(std::string_view id);

  bool operator==(const NetworkIdentity&) const = default;
};

}  // namespace clientcore::network

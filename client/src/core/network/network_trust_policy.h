#pragma once

// The trusted-network policy: on which kinds of physical network auto-connect may act, and which
// particular networks the user trusts. The settings store reads it from the vault; tunnel control
// keys the network states it has handled by the policy's JSON text.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace clientcore::network {

// In this order; the order decides the policy's hash.
enum class PhysicalNetworkType { wifi, mobile, ethernet, other, none };

// The member name, which is also the JSON form.
std::string_view physicalNetworkTypeName(PhysicalNetworkType type);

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

struct NetworkTrustPolicy {
  // Only wifi, mobile and ethernet are ever read into it.
  std::set<PhysicalNetworkType> autoConnectOn;
  // In the order stored; repeats kept.
  std::vector<NetworkIdentity> trusted;

  // The empty policy is the default value: no types, no identities.
  static NetworkTrustPolicy empty() { return {}; }

  // Never fails: anything but version 1 reads as the empty policy.
  static NetworkTrustPolicy fromJson(const base::json::Json& json);
  // Types sorted by name; identities that are not valid are left out.
  base::json::Json toJson() const;
  size_t hash() const;

  bool operator==(const NetworkTrustPolicy&) const = default;
};

}  // namespace clientcore::network

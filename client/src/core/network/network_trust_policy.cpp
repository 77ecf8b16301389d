/*
 * Reads, writes, hashes and applies the trusted-network policy. Reading keeps the entries it
 * understands and drops the others, while writing sorts the type names and filters the identities.
 * A decision passes a snapshot through a fixed series of gates, and only one that clears them all
 * is compared with the trusted identities.
 */
#include "client/src/core/network/network_trust_policy.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/crypto/crypto.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_readers.h"
#include "client/src/core/runtime/reading_rules.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::network {

namespace {

using base::json::Json;
using runtime::hashField;

// fromJson walks this list instead of the JSON entries, so unknown names and "none" never reach
// the set. Keep it in step with the type test in evaluate.
constexpr std::array kAutoConnectTypes = {PhysicalNetworkType::wifi, PhysicalNetworkType::mobile,
                                          PhysicalNetworkType::ethernet};

// Accepts 1 and 1.0, but not the text "1". Each integer is read in its own signedness, so a large
// unsigned value is not forced into a signed one.
bool isVersionOne(const Json* version) {
  if (version == nullptr) return false;
  if (version->is_number_integer()) {
    return version->is_number_unsigned() ? version->get<uint64_t>() == 1
                                         : version->get<int64_t>() == 1;
  }
  return version->is_number_float() && version->get<double>() == 1.0;
}

}  // namespace

NetworkTrustPolicy NetworkTrustPolicy::fromJson(const Json& json) {
  if (!json.is_object() || !isVersionOne(_memberOf(json, "version"))) return empty();

  NetworkTrustPolicy policy;
  if (const Json* types = _memberOf(json, "auto_connect_on");
      types != nullptr && types->is_array()) {
    for (PhysicalNetworkType type : kAutoConnectTypes) {
      // is_string has to come first, since get_ref needs a value that really holds a string.
      bool listed = std::any_of(types->begin(), types->end(), [type](const Json& entry) {
        return entry.is_string() &&
               entry.get_ref<const std::string&>() == physicalNetworkTypeName(type);
      });
      if (listed) policy.autoConnectOn.insert(type);
    }
  }
  if (const Json* trusted = _memberOf(json, "trusted"); trusted != nullptr && trusted->is_array()) {
    for (const Json& entry : *trusted) {
      if (auto identity = NetworkIdentity::fromJson(entry)) {
        policy.trusted.push_back(std::move(*identity));
      }
    }
  }
  return policy;
}

Json NetworkTrustPolicy::toJson() const {
  std::vector<std::string> names;
  for (PhysicalNetworkType type : autoConnectOn) {
    names.emplace_back(physicalNetworkTypeName(type));
  }
  // The set iterates in enum order, so the names need their own sort to make the text independent
  // of that order.
  std::sort(names.begin(), names.end());
  Json identities = Json::array();
  for (const NetworkIdentity& identity : trusted) {
    if (identity.isValid()) identities.push_back(identity.toJson());
  }
  Json json = Json::object();
  json["version"] = 1;
  json["auto_connect_on"] = names;
  json["trusted"] = std::move(identities);
  return json;
}

// Uses the same two members that equality compares, so equal policies hash alike.
size_t NetworkTrustPolicy::hash() const {
  // The set iterates in the type order, so the positions come out sorted.
  std::vector<int> positions;
  for (PhysicalNetworkType type : autoConnectOn) positions.push_back(static_cast<int>(type));
  size_t h = 0;
  hashField(h, positions);
  hashField(h, trusted);
  return h;
}

bool NetworkTrustPolicy::isTrusted(const tunnel::PhysicalNetworkSnapshot& snapshot) const {
  // The dereference below relies on this test turning away a snapshot without an identity.
  if (!snapshot.canTrust()) return false;
  return std::any_of(trusted.begin(), trusted.end(), [&](const NetworkIdentity& identity) {
    return identity.sameNetwork(*snapshot.identity);
  });
}

NetworkTrustDecision NetworkTrustPolicy::evaluate(const tunnel::PhysicalNetworkSnapshot& snapshot,
                                                  bool autoConnectEnabled) const {
  if (!autoConnectEnabled) return NetworkTrustDecision::disabled;
  // Only these types can be auto-connect types, whatever the set was given.
  const bool autoConnectType = snapshot.type == PhysicalNetworkType::wifi ||
                               snapshot.type == PhysicalNetworkType::mobile ||
                               snapshot.type == PhysicalNetworkType::ethernet;
  if (!autoConnectType || !autoConnectOn.contains(snapshot.type)) {
    return NetworkTrustDecision::disabled;
  }
  if (!snapshot.available) return NetworkTrustDecision::unavailable;
  if (!snapshot.capabilities.monitoringSupported) return NetworkTrustDecision::unavailable;
  if (snapshot.captivePortal) return NetworkTrustDecision::captivePortal;
  // A host that cannot validate would keep auto-connect waiting for a result it does not produce,
  // so there the snapshot goes on to the trust test.
  if (!snapshot.validated && snapshot.capabilities.internetValidationSupported) {
    return NetworkTrustDecision::awaitingValidation;
  }
  if (isTrusted(snapshot)) return NetworkTrustDecision::trusted;
  return NetworkTrustDecision::connect;
}

}  // namespace clientcore::network

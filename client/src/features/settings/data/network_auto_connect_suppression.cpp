/*
 * Converts the suppression record to and from JSON and decides whether it holds auto-connect back.
 * A part that cannot be used is left empty on reading, and blocks() treats a missing key as a
 * reason to block, so a damaged record errs towards staying disconnected.
 */
#include "client/src/features/settings/data/network_auto_connect_suppression.h"

#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::settings {

using base::json::Json;

NetworkAutoConnectSuppression NetworkAutoConnectSuppression::fromJson(const Json& json) {
  NetworkAutoConnectSuppression record;
  const Json* version = network::_memberOf(json, "version");
  const Json* key = network::_memberOf(json, "attachment_key");
  if (version != nullptr && *version == 1 && key != nullptr && key->is_string()) {
    record.attachmentKey = key->get<std::string>();
  }
  if (const Json* identity = network::_memberOf(json, "identity")) {
    record.identity = network::NetworkIdentity::fromJson(*identity);
  }
  return record;
}

Json NetworkAutoConnectSuppression::toJson() const {
  Json json = Json::object();
  json["version"] = 1;
  json["attachment_key"] = attachmentKey ? Json(*attachmentKey) : Json(nullptr);
  if (identity) {
    // The label is removed from a copy, so the record in memory keeps its own.
    network::NetworkIdentity unlabelled = *identity;
    unlabelled.label.reset();
    json["identity"] = unlabelled.toJson();
  }
  return json;
}

bool NetworkAutoConnectSuppression::blocks(const tunnel::PhysicalNetworkSnapshot& current) const {
  if (!attachmentKey) return true;
  std::optional<std::string> currentKey = current.attachmentKey();
  if (!currentKey) return true;
  // The keys must match before identities are looked at; identities can only lift a block, not
  // cause one.
  if (*currentKey != *attachmentKey) return false;
  // An identity that is not valid (never valid on Linux) cannot tell two networks apart.
  if (identity && current.identity && identity->isValid() && current.identity->isValid()) {
    return identity->sameNetwork(*current.identity);
  }
  return true;
}

}  // namespace clientcore::settings

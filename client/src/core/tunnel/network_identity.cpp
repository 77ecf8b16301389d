/*
 * Reads, checks, writes and compares identities of networks. Parsing checks the shape of the JSON
 * first and then applies isValid, so an identity it returns has passed both. isValid ties each
 * kind to its platforms and its own id form: a lower-case GUID, or the base64 of an SSID's bytes.
 * Comparison applies the same check again, because an identity can also be filled in without
 * parsing.
 */
#include "client/src/core/tunnel/network_identity.h"

#include <algorithm>
#include <array>

#include "base/crypto/crypto.h"
#include "base/text/text.h"
#include "client/src/core/runtime/reading_rules.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::network {

namespace {

using base::json::Json;
using runtime::hashField;

constexpr size_t kMaxIdentityIdLength = 1024;

// The member of that exact name; null for a value that is not an object.
const Json* _memberOf(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  // Points into the caller's object, so it is usable only while that object lives unchanged.
  return it == object.end() ? nullptr : &*it;
}

// What some hosts report in place of an SSID they may not read.
constexpr std::string_view kUnknownSsid = "<unknown ssid>";

// Matches against networkIdentityKindName, so reading and writing share one spelling. A new kind
// must also join this list, or its JSON is refused.
std::optional<NetworkIdentityKind> kindNamed(std::string_view name) {
  for (auto kind : {NetworkIdentityKind::wifiSsid, NetworkIdentityKind::windowsProfile}) {
    if (networkIdentityKindName(kind) == name) return kind;
  }
  return std::nullopt;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// 8-4-4-4-12 lower-case hex digits.
bool isLowerCaseGuid(std::string_view id) {
  // Offsets of the dashes: 8, then 8+1+4 = 13, 18 and 23, which leaves 12 digits up to length 36.
  static constexpr std::array<size_t, 4> kDashes = {8, 13, 18, 23};
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    bool dash = std::find(kDashes.begin(), kDashes.end(), i) != kDashes.end();
    if (dash ? id[i] != '-' : !isLowerHex(id[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view networkIdentityKindName(NetworkIdentityKind kind) {
  switch (kind) {
    case NetworkIdentityKind::wifiSsid:
      return "wifiSsid";
    case NetworkIdentityKind::windowsProfile:
      return "windowsProfile";
  }
  // Reached only for a value that no case names.
  return "wifiSsid";
}

std::optional<NetworkIdentity> NetworkIdentity::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const Json* platform = _memberOf(json, "platform");
  const Json* kind = _memberOf(json, "kind");
  const Json* id = _memberOf(json, "id");
  if (platform == nullptr || !platform->is_string()) return std::nullopt;
  if (id == nullptr || !id->is_string()) return std::nullopt;
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  auto parsedKind = kindNamed(kind->get_ref<const std::string&>());
  if (!parsedKind) return std::nullopt;

  NetworkIdentity identity;
  identity.platform = platform->get<std::string>();
  identity.kind = *parsedKind;
  identity.id = id->get<std::string>();
  // The label is optional: one of the wrong type is dropped, while a wrong platform, kind or id
  // rejects the whole object.
  if (const Json* label = _memberOf(json, "label"); label != nullptr && label->is_string()) {
    identity.label = label->get<std::string>();
  }
  if (!identity.isValid()) return std::nullopt;
  return identity;
}

Json NetworkIdentity::toJson() const {
  Json json = Json::object();
  json["platform"] = platform;
  json["kind"] = std::string(networkIdentityKindName(kind));
  json["id"] = id;
  if (label) json["label"] = *label;
  return json;
}

bool NetworkIdentity::isValid() const {
  // Surrounding white space is refused, not trimmed, so an id has one spelling.
  if (id.empty() || base::text::trimSpace(id) != id) return false;
  // Bounds the text before any decoding; accepted ids are far shorter, 36 characters for a GUID
  // and at most 44 for 32 encoded bytes.
  if (text::utf16Length(id) > kMaxIdentityIdLength) return false;
  switch (kind) {
    case NetworkIdentityKind::windowsProfile:
      return platform == "windows" && isLowerCaseGuid(id) &&
             id != "00000000-0000-0000-0000-000000000000";
    case NetworkIdentityKind::wifiSsid:
      return (platform == "android" || platform == "ios" || platform == "macos") &&
             _validSsidId(id);
  }
  return false;
}

bool NetworkIdentity::_validSsidId(std::string_view id) {
  // Only the canonical standard form passes, so a URL-safe or unpadded text never decodes to an
  // accepted value by another route; a strict standard decode says the same.
  auto bytes = base::crypto::base64Decode(id);
  if (!bytes) return false;
  // The limit counts decoded bytes, not characters, so a name in a multi-byte script reaches it
  // sooner.
  if (bytes->empty() || bytes->size() > 32) return false;
  if (base::crypto::base64Encode(*bytes) != id) return false;
  std::string ssid(bytes->begin(), bytes->end());
  return base::text::validUtf8(ssid) && ssid != kUnknownSsid;
}

// An invalid identity matches nothing, not even itself. The label is ignored, so a renamed network
// still matches.
bool NetworkIdentity::sameNetwork(const NetworkIdentity& other) const {
  return isValid() && other.isValid() && platform == other.platform && kind == other.kind &&
         id == other.id;
}

// Leaves out id and label, so the network's name does not show up in this text.
std::string NetworkIdentity::toString() const {
  return "NetworkIdentity(" + platform + ", " + std::string(networkIdentityKindName(kind)) + ")";
}

// Includes the label, unlike sameNetwork: two identities that match there can hash differently, so
// the two must not be paired in one hash table.
size_t NetworkIdentity::hash() const {
  size_t h = 0;
  hashField(h, platform);
  hashField(h, static_cast<int>(kind));
  hashField(h, id);
  hashField(h, label);
  return h;
}

}  // namespace clientcore::network

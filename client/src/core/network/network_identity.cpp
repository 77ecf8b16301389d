/*
 * Turns a host's name for a network into a checked identity and back into JSON. Reading ends in
 * isValid, which ties each kind to its platforms and to one canonical spelling of the id. Because
 * of that single spelling, sameNetwork can compare ids as plain text.
 */
#include "client/src/core/network/network_identity.h"

#include "base/crypto/crypto.h"
#include "base/text/text.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::network {
namespace {

// Counted in UTF-16 units. It is looser than either id form: a GUID has 36 characters and the
// base64 of 32 bytes has 44.
constexpr size_t kMaxIdLength = 1024;

bool isWindowsProfileGuid(std::string_view id) {
  // The all-zero GUID has the right shape but is refused as naming no profile.
  if (id.size() != 36 || id == "00000000-0000-0000-0000-000000000000") return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    // The hyphens of the 8-4-4-4-12 grouping. Elsewhere only lower-case hex digits pass, so a GUID
    // in capitals or in braces is refused.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view networkIdentityKindName(NetworkIdentityKind kind) {
  return kind == NetworkIdentityKind::wifiSsid ? "wifiSsid" : "windowsProfile";
}

std::optional<NetworkIdentity> NetworkIdentity::fromJson(const base::json::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto platform = value.find("platform");
  auto id = value.find("id");
  auto kind = value.find("kind");
  if (platform == value.end() || !platform->is_string()) return std::nullopt;
  if (id == value.end() || !id->is_string()) return std::nullopt;
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  NetworkIdentity identity;
  const std::string& kindText = kind->get_ref<const std::string&>();
  if (kindText == networkIdentityKindName(NetworkIdentityKind::wifiSsid)) {
    identity.kind = NetworkIdentityKind::wifiSsid;
  } else if (kindText == networkIdentityKindName(NetworkIdentityKind::windowsProfile)) {
    identity.kind = NetworkIdentityKind::windowsProfile;
  } else {
    return std::nullopt;
  }
  identity.platform = platform->get<std::string>();
  identity.id = id->get<std::string>();
  // A label that is missing or not a string is left out and does not refuse the identity.
  auto label = value.find("label");
  if (label != value.end() && label->is_string()) identity.label = label->get<std::string>();
  // Fields of the right type are not enough: a "wifiSsid" on "windows" is turned away here.
  if (!identity.isValid()) return std::nullopt;
  return identity;
}

base::json::Json NetworkIdentity::toJson() const {
  base::json::Json out = base::json::Json::object();
  out["platform"] = platform;
  out["kind"] = std::string(networkIdentityKindName(kind));
  out["id"] = id;
  if (label) out["label"] = *label;
  return out;
}

bool NetworkIdentity::isValid() const {
  // The cheap checks that hold for both kinds come first. Outer spaces are refused, not trimmed,
  // so the stored id stays as given.
  if (id.empty() || base::text::trimSpace(id) != id || text::utf16Length(id) > kMaxIdLength) {
    return false;
  }
  switch (kind) {
    case NetworkIdentityKind::windowsProfile:
      return platform == "windows" && isWindowsProfileGuid(id);
    case NetworkIdentityKind::wifiSsid:
      return (platform == "android" || platform == "ios" || platform == "macos") && validSsidId(id);
  }
  // Reached only if kind holds a value outside the enum.
  return false;
}

bool NetworkIdentity::sameNetwork(const NetworkIdentity& other) const {
  // Two equal but invalid identities are not the same network, unlike with operator==, which also
  // compares the labels.
  return isValid() && other.isValid() && platform == other.platform && kind == other.kind &&
         id == other.id;
}

std::string NetworkIdentity::toString() const {
  return "NetworkIdentity(" + platform + ", " + std::string(networkIdentityKindName(kind)) + ")";
}

bool validSsidId(std::string_view text) {
  // Only the canonical standard form passes, so a strict standard decode followed by the
  // re-encoding check covers the URL-safe spelling too (it never re-encodes equal).
  auto bytes = base::crypto::base64Decode(text);
  // The limit is on the decoded bytes, 32 being the longest SSID, and not on the length of the
  // text.
  if (!bytes.ok() || bytes->empty() || bytes->size() > 32) return false;
  // Refuses other spellings of the same bytes, which would otherwise make one network look like
  // two.
  if (base::crypto::base64Encode(*bytes) != text) return false;
  std::string decoded(bytes->begin(), bytes->end());
  return base::text::validUtf8(decoded) && decoded != "<unknown ssid>";
}

}  // namespace clientcore::network

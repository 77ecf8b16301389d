/*
 * Turns a host's JSON report of the physical network into a snapshot, then derives from it a key
 * for the attachment and a verdict on trust. Reading goes through small helpers that treat a
 * missing key, a wrong type and a non-object alike, so a bad value falls back to its default
 * without disturbing the other keys. The key and the verdict work purely on the stored fields.
 */
#include "client/src/core/tunnel/physical_network.h"

namespace clientcore::tunnel {
namespace {

using base::json::Json;

// The pointer refers into object, so it must not outlive it.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool isTrue(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> text(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The types that fromJson can match by name; a new enum member must be added here too, or its wire
// text would read as other.
constexpr PhysicalNetworkType kTypes[] = {PhysicalNetworkType::wifi, PhysicalNetworkType::mobile,
                                          PhysicalNetworkType::ethernet, PhysicalNetworkType::other,
                                          PhysicalNetworkType::none};

}  // namespace

std::string_view physicalNetworkTypeName(PhysicalNetworkType type) {
  switch (type) {
    case PhysicalNetworkType::wifi:
      return "wifi";
    case PhysicalNetworkType::mobile:
      return "mobile";
    case PhysicalNetworkType::ethernet:
      return "ethernet";
    case PhysicalNetworkType::other:
      return "other";
    case PhysicalNetworkType::none:
      return "none";
  }
  return "other";
}

std::string toString(PhysicalNetworkType type) {
  return "PhysicalNetworkType." + std::string(physicalNetworkTypeName(type));
}

NetworkTrustCapabilities NetworkTrustCapabilities::fromJson(const Json& object) {
  // Filled by position, so the order must follow the fields of the struct; two swapped lines would
  // still compile and mix up the flags.
  return NetworkTrustCapabilities{
      isTrue(object, "monitoring_supported"),
      isTrue(object, "needs_location_for_wifi_identity"),
      isTrue(object, "location_permission_granted"),
      isTrue(object, "internet_validation_supported"),
  };
}

PhysicalNetworkSnapshot PhysicalNetworkSnapshot::fromJson(const Json& object) {
  PhysicalNetworkSnapshot s;
  s.platform = text(object, "platform").value_or("unknown");
  // Stays other when the type is missing or unmatched; matching is case-sensitive, so "WIFI" is
  // not wifi.
  s.type = PhysicalNetworkType::other;
  if (auto name = text(object, "type")) {
    for (PhysicalNetworkType type : kTypes) {
      if (*name == physicalNetworkTypeName(type)) s.type = type;
    }
  }
  s.attachmentId = text(object, "attachment_id");
  if (const Json* identity = member(object, "identity")) {
    s.identity = network::NetworkIdentity::fromJson(*identity);
  }
  s.available = isTrue(object, "available");
  s.validated = isTrue(object, "validated");
  s.captivePortal = isTrue(object, "captive_portal");
  const Json* capabilities = member(object, "capabilities");
  s.capabilities = NetworkTrustCapabilities::fromJson(
      capabilities != nullptr && capabilities->is_object() ? *capabilities : Json::object());
  return s;
}

std::optional<std::string> PhysicalNetworkSnapshot::attachmentKey() const {
  // An empty id would give different networks the same key, such as "ios:wifi:".
  if (!available || !attachmentId || attachmentId->empty()) return std::nullopt;
  return platform + ":" + std::string(physicalNetworkTypeName(type)) + ":" + *attachmentId;
}

bool PhysicalNetworkSnapshot::canTrust() const {
  if (!available) return false;
  // Missing validation is excused only when the host monitors networks but cannot validate them,
  // that is, with monitoringSupported true and internetValidationSupported false.
  if (!validated &&
      !(capabilities.monitoringSupported && !capabilities.internetValidationSupported)) {
    return false;
  }
  if (captivePortal) return false;
  // Validity is checked again because identity is a public field that can be set without fromJson.
  if (!identity || !identity->isValid() || identity->platform != platform) return false;
  // Wi-Fi is enough on its own here; mobile and ethernet count on Windows alone, and other and
  // none are refused.
  if (type == PhysicalNetworkType::wifi) return true;
  return platform == "windows" &&
         (type == PhysicalNetworkType::mobile || type == PhysicalNetworkType::ethernet);
}

std::string PhysicalNetworkSnapshot::toString() const {
  return "PhysicalNetworkSnapshot(" + platform + ", " + std::string(physicalNetworkTypeName(type)) +
         ", available=" + (available ? "true" : "false") + ")";
}

// Not equal to what fromJson makes of an empty object: that has type other, this has type none.
const PhysicalNetworkSnapshot unknownPhysicalNetwork{
    "unknown", PhysicalNetworkType::none, std::nullopt, std::nullopt, false, false, false, {}};

}  // namespace clientcore::tunnel

/*
 * Reads one configuration slot from JSON and gives its enum values their text forms. Reading goes
 * through shape, protocol, status and timestamp in that order, and the first stage that fails
 * decides the error. The status passes through two parallel tables: its position in the wire table
 * becomes the enum value, and that value picks the name for logs.
 */
#include "client/src/core/network/native_config.h"

#include <array>

#include "base/async/errors.h"
#include "base/time/iso8601.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::native_configs {

using base::async::FormatException;
using base::json::Json;
using network::_memberOf;

namespace {

// Must keep the order of NativeConfigStatus, because fromJson casts the index: "REVOKING" stands
// at 2 and becomes revoking. A new status needs the same place in both tables and the enum.
constexpr std::array<std::string_view, 5> kStatusWire = {"RESERVING", "ACTIVE", "REVOKING",
                                                         "REVOKED", "EXPIRED"};
constexpr std::array<std::string_view, 5> kStatusNames = {"reserving", "active", "revoking",
                                                          "revoked", "expired"};

// Takes a null pointer as "no text", so a lookup result can be passed in unchecked.
bool nonEmptyText(const Json* v) {
  return v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty();
}

}  // namespace

std::string_view nativeConfigProtocolName(NativeConfigProtocol protocol) {
  return protocol == NativeConfigProtocol::awg ? "awg" : "vless";
}

std::string nativeConfigProtocolText(NativeConfigProtocol protocol) {
  return "NativeConfigProtocol." + std::string(nativeConfigProtocolName(protocol));
}

std::string nativeConfigStatusText(NativeConfigStatus status) {
  return "NativeConfigStatus." + std::string(kStatusNames[static_cast<size_t>(status)]);
}

NativeConfig NativeConfig::fromJson(const Json& json) {
  const Json* slot = _memberOf(json, "slot_ref");
  const Json* label = _memberOf(json, "label");
  const Json* created = _memberOf(json, "created_at");
  const Json* retry = _memberOf(json, "retry_required");
  // The subscription id is required but not kept in the record. The label may be empty.
  if (!nonEmptyText(slot) || !nonEmptyText(_memberOf(json, "subscription_id")) ||
      label == nullptr || !label->is_string() || created == nullptr || !created->is_string() ||
      retry == nullptr || !retry->is_boolean()) {
    throw FormatException("native config metadata is invalid");
  }
  NativeConfig out;
  out.slotRef = slot->get<std::string>();
  out.label = label->get<std::string>();
  const Json* protocol = _memberOf(json, "protocol");
  if (protocol != nullptr && *protocol == "awg") {
    out.protocol = NativeConfigProtocol::awg;
  } else if (protocol != nullptr && *protocol == "vless") {
    out.protocol = NativeConfigProtocol::vless;
  } else {
    throw FormatException("native config protocol is invalid");
  }
  const Json* status = _memberOf(json, "status");
  bool known = false;
  // The comparison is exact, so "active" in lower case matches nothing and is refused below.
  for (size_t i = 0; i < kStatusWire.size() && !known; ++i) {
    if (status != nullptr && status->is_string() && *status == kStatusWire[i]) {
      out.status = static_cast<NativeConfigStatus>(i);
      known = true;
    }
  }
  if (!known) throw FormatException("native config status is invalid");
  // Parsed only as a check; the time itself is not stored.
  if (!base::time::parseIso8601(created->get<std::string>())) {
    throw FormatException("native config timestamp is invalid");
  }
  return out;
}

}  // namespace clientcore::native_configs

#pragma once

// One router or TV configuration slot the service issued to the account.
// A wire record: it lives with the control-plane client that speaks it, in core/network.

#include <string>
#include <string_view>

#include "base/json/json.h"

namespace clientcore::native_configs {

enum class NativeConfigProtocol { vless, awg };
enum class NativeConfigStatus { reserving, active, revoking, revoked, expired };

// "vless" or "awg".
std::string_view nativeConfigProtocolName(NativeConfigProtocol protocol);
// "NativeConfigProtocol.awg", "NativeConfigStatus.active": the forms written to logs.
std::string nativeConfigProtocolText(NativeConfigProtocol protocol);
std::string nativeConfigStatusText(NativeConfigStatus status);

struct NativeConfig {
  std::string slotRef;
  std::string label;
  NativeConfigProtocol protocol = NativeConfigProtocol::vless;
  NativeConfigStatus status = NativeConfigStatus::reserving;

  // FormatException "native config metadata is invalid", "native config protocol is invalid",
  // "native config status is invalid" or "native config timestamp is invalid".
  static NativeConfig fromJson(const base::json::Json& json);
  bool operator==(const NativeConfig&) const = default;
};

}  // namespace clientcore::native_configs

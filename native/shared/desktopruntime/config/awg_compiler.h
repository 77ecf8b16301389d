#pragma once

// The AmneziaWG settings of a validated runtime in the two text forms the engines read: the
// quick-configuration file and the control-interface (userspace API) text. Both walk one ordered
// list of device fields, so the two texts carry the same settings in the same order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "native/shared/desktopruntime/runtime_config.h"

namespace desktopruntime::config {

// One device setting: its key in the quick text, its key in the control text and its value.
struct awgField {
  std::string_view quick;
  std::string_view uapi;
  std::string value;
};

// The device fields of a block in their fixed order; a field whose value is empty is not written.
std::vector<awgField> awgDeviceFields(const AWGConfig& awg);

// Empty unless the list has exactly two entries; one number when both are equal, else "a-b".
std::string awgRange(const std::vector<int64_t>& range);

// The endpoint address and port; an address holding ":" goes in square brackets.
std::string runtimeEndpoint(const RuntimeConfig& cfg);

// The quick-configuration text. The runtime must carry AWG settings with RandomTrailers and
// DisableCookies set, as the AWG validation guarantees; nothing is checked here.
std::string RenderAWGQuick(const RuntimeConfig& cfg);

// The control-interface text for one peer, or "awg_config_invalid".
base::Result<std::string> AWGUAPI(const std::optional<AWGConfig>& awg, std::string_view endpoint,
                                  const std::vector<std::string>& allowedIPs);

// The settings object of an engine AmneziaWG outbound, written with its members in this order.
struct AWGOutboundSettings {
  std::string BindIP;  // "bind_ip", left out when empty
  std::optional<AWGConfig> AWG;
  std::string Endpoint;
  int64_t MTU = 0;
  std::vector<std::string> AllowedIPs;

  // The control-interface text after the bind and MTU checks; errors "awg_bind_invalid" and
  // "awg_config_invalid".
  base::Result<std::string> UAPI() const;

  // The JSON object in field order.
  base::json::Json toJson() const;
};

AWGOutboundSettings awgOutboundSettings(const RuntimeConfig& cfg);

// The block in its own JSON form: members in the model's order, absent optional members left out.
base::json::Json awgConfigJson(const AWGConfig& awg);

}  // namespace desktopruntime::config

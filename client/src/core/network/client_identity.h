#pragma once

// Who is asking: the device block of sign-in requests and the wire name of the build's channel.

#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "client/src/core/network/sign_in_records.h"

namespace clientcore::network {

struct ClientDeviceInfo {
  std::string deviceId;
  std::string platform;
  std::string deviceName;
  std::string model;
  std::string osVersion;
  std::string appVersion;
  std::string locale;
  std::optional<DeviceContinuity> continuity;

  // Members in wire order; "app_version" is always this client's version.
  base::json::Json toJson() const;
};

// The channel's wire name on its platform; "invalid" for every pair the service does not know.
std::string _wireCompiledChannel(std::string_view channel, std::string_view platform);

}  // namespace clientcore::network

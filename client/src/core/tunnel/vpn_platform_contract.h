#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clientcore::tunnel {

enum class VpnPlatformKind { android, ios, macos, windows, linux, unknown };

// The fixed facts of how a managed tunnel runs on one platform.
struct VpnPlatformContract {
  VpnPlatformKind kind = VpnPlatformKind::unknown;
  std::string label;
  std::string permissionTitle;
  std::string permissionText;
  std::optional<std::string> updateText;
  // The first, third, fourth and fifth flags are carried per platform but read by nothing in
  // this client; their meaning was never recorded, so they keep positional names.
  bool firstFlag = false;
  bool perAppRoutingSupported = false;
  bool thirdFlag = false;
  bool fourthFlag = false;
  bool fifthFlag = false;
  bool managedRuntimeAvailable = false;
  std::optional<std::string> unavailableReason;
  std::vector<std::string> updateTrustChecks;
  std::vector<std::string> platformApis;

  bool operator==(const VpnPlatformContract&) const = default;
};

// The contract of a platform label (trimmed, lower-cased; aliases such as "darwin" and "win32"
// included); any other label gives the unknown platform's contract.
const VpnPlatformContract& vpnPlatformContractForLabel(std::string_view label);

}  // namespace clientcore::tunnel

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tunneld {

inline constexpr const char* kTunnelInterface = "vtn0";

// The daemon's only way to the operating system. Called with the state lock held.
class tunnelRuntimeBackend {
 public:
  virtual ~tunnelRuntimeBackend() = default;

  virtual base::Status ApplyKillSwitch(bool allowLan, const std::string& endpointHost) = 0;
  virtual base::Status ClearKillSwitch() = 0;
  virtual base::Status ConfigureDNS(const std::string& interfaceName,
                                    const std::vector<std::string>& servers) = 0;
  virtual base::Status RevertDNS(const std::string& interfaceName) = 0;
  virtual base::Status StopTunnel(const std::string& stateDir) = 0;
  virtual std::optional<int64_t> ObserveHandshakeEpochSec() = 0;
};

}  // namespace tunneld

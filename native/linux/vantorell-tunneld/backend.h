#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tunneld {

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

// The backend of a build that cannot start tunnels: nothing is ever started, so stopping a
// tunnel and reverting its DNS have nothing to undo, while every operation that would change the
// firewall or DNS fails instead of pretending.
class InertTunnelBackend final : public tunnelRuntimeBackend {
 public:
  base::Status ApplyKillSwitch(bool, const std::string&) override { return unavailable(); }
  base::Status ClearKillSwitch() override { return unavailable(); }
  base::Status ConfigureDNS(const std::string&, const std::vector<std::string>&) override {
    return unavailable();
  }
  base::Status RevertDNS(const std::string&) override { return base::Status::success(); }
  base::Status StopTunnel(const std::string&) override { return base::Status::success(); }
  std::optional<int64_t> ObserveHandshakeEpochSec() override { return std::nullopt; }

 private:
  static base::Status unavailable() {
    return base::Error("system tunnel backend is not available in this build");
  }
};

}  // namespace tunneld

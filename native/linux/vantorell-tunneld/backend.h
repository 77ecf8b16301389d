#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "killswitch.h"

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

// The backend of a build that starts no tunnel engine: the kill switch's firewall table is real,
// nothing else is ever started, so stopping a tunnel and reverting its DNS have nothing to undo,
// and pointing DNS at a tunnel fails instead of pretending.
class InertTunnelBackend final : public tunnelRuntimeBackend {
 public:
  explicit InertTunnelBackend(NftablesProtection& protection) : protection_(protection) {}

  base::Status ApplyKillSwitch(bool allowLan, const std::string& endpointHost) override {
    return protection_.applyNftablesKillSwitch(allowLan, endpointHost);
  }
  base::Status ClearKillSwitch() override { return protection_.clearNftablesKillSwitch(); }
  base::Status ConfigureDNS(const std::string&, const std::vector<std::string>&) override {
    return unavailable();
  }
  base::Status RevertDNS(const std::string&) override { return base::Status::success(); }
  base::Status StopTunnel(const std::string&) override { return base::Status::success(); }
  std::optional<int64_t> ObserveHandshakeEpochSec() override { return std::nullopt; }

 private:
  static base::Status unavailable() {
    return base::Error("tunnel engines are not available in this build");
  }

  NftablesProtection& protection_;
};

}  // namespace tunneld

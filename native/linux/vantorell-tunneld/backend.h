#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "killswitch.h"
#include "resolved_dns.h"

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

// The backend of a build that starts no tunnel engine: the kill switch's firewall table and the
// DNS settings are real; no engine is ever started, so stopping a tunnel has nothing to undo.
class InertTunnelBackend final : public tunnelRuntimeBackend {
 public:
  InertTunnelBackend(NftablesProtection& protection, SystemdResolvedDNS& dns)
      : protection_(protection), dns_(dns) {}

  base::Status ApplyKillSwitch(bool allowLan, const std::string& endpointHost) override {
    return protection_.applyNftablesKillSwitch(allowLan, endpointHost);
  }
  base::Status ClearKillSwitch() override { return protection_.clearNftablesKillSwitch(); }
  base::Status ConfigureDNS(const std::string& interfaceName,
                            const std::vector<std::string>& servers) override {
    return dns_.configureSystemdResolved(interfaceName, servers);
  }
  base::Status RevertDNS(const std::string& interfaceName) override {
    return dns_.revertSystemdResolved(interfaceName);
  }
  base::Status StopTunnel(const std::string&) override { return base::Status::success(); }
  std::optional<int64_t> ObserveHandshakeEpochSec() override { return std::nullopt; }

 private:
  NftablesProtection& protection_;
  SystemdResolvedDNS& dns_;
};

}  // namespace tunneld

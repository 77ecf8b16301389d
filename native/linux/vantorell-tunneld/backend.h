#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "runtime_bundle.h"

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
  virtual base::Status StartTunnel(const runtimeBundle& bundle, const std::string& stateDir) = 0;
  virtual base::Status StopTunnel(const std::string& stateDir) = 0;
  virtual std::optional<int64_t> ObserveHandshakeEpochSec() = 0;
};

// What the firewall table shows when read back.
struct ProtectionState {
  bool installed = false;
  bool strict = false;
};

// Optional capabilities a backend may offer; the daemon asks for each at run time.
class ProtectionObserver {
 public:
  virtual ~ProtectionObserver() = default;
  virtual base::Result<ProtectionState> ObserveProtection() = 0;
};

struct RuntimeCounters {
  int64_t received = 0;
  int64_t sent = 0;
  bool filteringDegraded = false;
};

class ProtectionConfigurer {
 public:
  virtual ~ProtectionConfigurer() = default;
  virtual base::Status ConfigureProtection(const runtimeBundle& bundle) = 0;
};

class RuntimeObserver {
 public:
  virtual ~RuntimeObserver() = default;
  virtual base::Result<RuntimeCounters> ObserveRuntime() = 0;
};

class RuntimeStartObserver {
 public:
  virtual ~RuntimeStartObserver() = default;
  virtual std::optional<int64_t> ObserveRuntimeStartedAtMs() = 0;
};

class PrivateVlessPrimer {
 public:
  virtual ~PrivateVlessPrimer() = default;
  virtual base::Status PrimePrivateVlessRuntime(const runtimeBundle& bundle) = 0;
};

class PrivateRuntimeMaterialReporter {
 public:
  virtual ~PrivateRuntimeMaterialReporter() = default;
  // Whether a private profile's runtime files were left behind.
  virtual bool hasPrivateRuntimeMaterial() const = 0;
};

}  // namespace tunneld

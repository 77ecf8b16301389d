#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/process/process.h"
#include "net_interface.h"

namespace tunneld {

// System DNS of the tunnel interface through systemd-resolved's resolvectl. Keeps no state.
class SystemdResolvedDNS {
 public:
  SystemdResolvedDNS(base::process::ProcessRunner& runner, InterfaceLookup& interfaces)
      : runner_(runner), interfaces_(interfaces) {}

  // Gives the interface the servers and every domain, then reads both back as proof.
  base::Status configureSystemdResolved(const std::string& interfaceName,
                                        const std::vector<std::string>& servers);
  // Reverts the interface's settings when it still exists; caches are flushed either way.
  base::Status revertSystemdResolved(const std::string& interfaceName);

 private:
  base::Status run(std::vector<std::string> args);

  base::process::ProcessRunner& runner_;
  InterfaceLookup& interfaces_;
};

}  // namespace tunneld

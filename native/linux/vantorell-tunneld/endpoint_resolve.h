#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/net/ip.h"

namespace tunneld {

// The system resolver, for both address families.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // Addresses in the resolver's order; an error carries the resolver's text.
  virtual base::Result<std::vector<base::net::IpAddress>> lookup(const std::string& host) = 0;
};

// getaddrinfo with a 5 s limit; a look-up that hangs is left to finish on its own thread.
class SystemHostResolver final : public HostResolver {
 public:
  base::Result<std::vector<base::net::IpAddress>> lookup(const std::string& host) override;
};

// An IP literal as it is, otherwise every address the resolver gives.
base::Result<std::vector<base::net::IpAddress>> resolveEndpointIPs(HostResolver& resolver,
                                                                   const std::string& host);

}  // namespace tunneld

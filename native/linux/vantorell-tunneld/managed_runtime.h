#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/time/time.h"
#include "endpoint_resolve.h"
#include "native/shared/desktopruntime/config/xray_options.h"
#include "native/shared/desktopruntime/runtime_config.h"
#include "runtime_bundle.h"

namespace tunneld {

using Deadline = std::chrono::system_clock::time_point;

// The earlier of the bundle's expiry and its stale time, both strictly after now.
base::Result<Deadline> validateManagedLifetime(std::string_view bundleJSON,
                                               std::chrono::system_clock::time_point now);

// Admits a verified, normalised managed bundle for a connect and fills what the engines need
// (endpoint address, asset routing); the error is one of the preparation codes.
base::Result<Deadline> prepareManagedBundle(std::string_view connectText, runtimeBundle& bundle,
                                            HostResolver& resolver, const base::time::Clock& clock);

// The typed configuration of a bundle, with the daemon's defaults.
base::Result<desktopruntime::RuntimeConfig> desktopRuntimeConfig(const runtimeBundle& bundle);

// The TUN addresses and routes of an Xray tunnel from the bundle's client address.
desktopruntime::config::NativeTUNOptions resolveXrayTunGatewaysAndRoutes(
    const runtimeBundle& bundle);

// The engine's configuration file: compiled, every outbound socket marked, laid out canonically.
base::Result<std::string> compileManagedXray(const runtimeBundle& bundle,
                                             desktopruntime::config::XrayCompileOptions options);

struct SessionSOCKS {
  int port = 0;
  std::string user;
  std::string password;
};

// A free loopback port and random credentials for the engine's local SOCKS5 inbound.
base::Result<SessionSOCKS> newSessionSOCKS();

}  // namespace tunneld

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/async/future.h"
#include "base/async/stream.h"
#include "base/state/providers.h"
#include "client/src/core/tunnel/physical_network.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "packages/tunnel_api/tunnel_api.h"

namespace clientcore::tunnel {

// The client's one doorway to the tunnel host: everything that starts, stops, observes or
// configures the tunnel goes through it.
class TunnelHostBridge {
 public:
  virtual ~TunnelHostBridge() = default;

  // Every host snapshot the bridge receives, already mapped; a broadcast stream.
  virtual base::async::Stream<TunnelSnapshot> snapshots() const = 0;
  virtual base::async::Future<TunnelSnapshot> getSnapshot() = 0;
  // The host runtime handoff as JSON text; completes once the host accepted it.
  virtual base::async::Future<void> connect(std::string handoff) = 0;
  virtual base::async::Future<void> disconnect() = 0;
  virtual base::async::Future<void> reconnect() = 0;
  virtual base::async::Future<void> setKillSwitchEnabled(bool enabled) = 0;
  virtual base::async::Future<std::string> getOrCreateAwgClientPublicKey() = 0;
  virtual base::async::Future<std::string> exportDiagnostics() = 0;
  virtual base::async::Future<void> forgetResumableRuntimeProfile() = 0;
  virtual base::async::Future<tunnel_api::AppleNetworkExtensionRepairResult>
  repairAppleNetworkExtension() = 0;
  // Closes the streams and refuses further connects.
  virtual void dispose() = 0;
};

// Optional capabilities; callers test the bridge they hold for them before use.
class NativePauseHostBridge {
 public:
  virtual ~NativePauseHostBridge() = default;
  virtual base::async::Future<void> pause(int64_t minutes, std::string reason,
                                          std::optional<std::string> extra) = 0;
  virtual base::async::Future<void> resume() = 0;
};

class NativeFailoverHostBridge {
 public:
  virtual ~NativeFailoverHostBridge() = default;
  // True when the host is idle and the next candidate's connect may start.
  virtual base::async::Future<bool> prepareForFailover() = 0;
};

class PhysicalNetworkHostBridge {
 public:
  virtual ~PhysicalNetworkHostBridge() = default;
  virtual base::async::Future<PhysicalNetworkSnapshot> getPhysicalNetwork() = 0;
};

// Concerns the permission to read the Wi-Fi identity, which no desktop path reaches; it has no
// operation here.
class WifiIdentityPermissionHostBridge {
 public:
  virtual ~WifiIdentityPermissionHostBridge() = default;
};

// How long a read of the host's snapshot may take: past it the host counts as not answering.
inline constexpr std::chrono::milliseconds kHostSnapshotReadLimit{500};

// The host's snapshot if it answers within kHostSnapshotReadLimit, else a TimeoutException; the
// read itself is left running.
base::async::Future<TunnelSnapshot> readHostSnapshot(TunnelHostBridge& bridge);

// What a repair of the Apple network extension answers on this platform: unsupported, nothing
// touched.
tunnel_api::AppleNetworkExtensionRepairResult linuxAppleNetworkExtensionRepairResult();

// The platform's bridge; start-up overrides it. Read without the override it fails with an
// UnimplementedError.
extern const base::state::Provider<std::shared_ptr<TunnelHostBridge>> tunnelHostBridgeProvider;

// The capability names the tunnel host reports in the "host_capabilities" list of its
// diagnostics export; the empty set whenever the export cannot be read. Never fails.
extern const base::state::FutureProvider<std::set<std::string>> tunnelRuntimeCapabilitiesProvider;

// Whether screens may offer a native pause: never on this build.
extern const base::state::Provider<bool> nativePauseSupportedProvider;

}  // namespace clientcore::tunnel

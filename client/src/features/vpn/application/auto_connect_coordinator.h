#pragma once

// Connecting without being asked: once per process at launch, after a manual connect armed it,
// and when the physical network changes to one the trust policy asks to protect. A user's
// disconnect is stored as a suppression, so no automatic connect undoes it; every automatic
// connect carries an admission check that the connection coordinator runs again right before the
// host starts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/async/serial_queue.h"
#include "base/state/providers.h"
#include "client/src/core/network/network_trust_policy.h"
#include "client/src/core/tunnel/physical_network.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/vpn/application/auto_connect_hooks.h"
#include "client/src/features/vpn/application/connect_request.h"

namespace clientcore::settings {
class SettingsRepository;
}

namespace clientcore::vpn {

// One variable of the process environment; none when it is not set.
using EnvironmentVariableReader = std::function<std::optional<std::string>(const std::string&)>;

// The process environment by default; tests put their own in.
extern const base::state::Provider<EnvironmentVariableReader> autoConnectEnvironmentProvider;

// Whether the switch text turns automatic connects off: "1", "true", "yes" or "on", trimmed, in
// any case.
bool isAutoConnectDisableSwitchOn(const std::optional<std::string>& value);

class AutoConnectCoordinator final : public AutoConnectSuppression,
                                     public std::enable_shared_from_this<AutoConnectCoordinator> {
 public:
  static std::shared_ptr<AutoConnectCoordinator> create(base::state::ProviderContainer& container);

  // The launch pass, once per process while in the foreground: later calls join it; after a pass
  // that failed before connecting, the next call evaluates again. Completes at once when
  // disposed or in the background.
  base::async::Future<void> start();
  // Off for network passes and the launch for the rest of the process; stores a suppression of
  // the current network (on this platform one that blocks every network).
  base::async::Future<void> suppressForUserDisconnect() override;
  // Deletes the stored suppression unless something newer happened since; the launch stays off.
  base::async::Future<void> clearSuppressionAfterManualSuccess() override;
  // Records a sampled network and asks for a network pass; the future is the chain of passes.
  base::async::Future<void> observeNetwork(tunnel::PhysicalNetworkSnapshot snapshot);
  void policyChanged();
  void samplingStopped();
  // No automatic connect for the rest of the process; nothing is stored.
  void suppressForProcess();
  void dispose();

  bool _shouldDisableLaunchAutoConnect() const;
  // The tunnel state an automatic connect is judged on; a late or failed host read gives the
  // controller's active or failed state, else a state no automatic connect accepts.
  base::async::Future<tunnel::TunnelSnapshot> _readLaunchPreflightSnapshot(
      bool networkChange = false);
  base::async::Future<bool> _launchAdmissionStillValid();
  base::async::Future<void> _requestNetworkPass();
  bool _isResumed() const;
  bool _isNetworkMonitoringAllowed() const;

  // Read by tests.
  bool launchStarted() const { return _launchStarted; }
  bool launchDisabled() const { return _launchDisabled; }
  bool networkSuppressed() const { return _networkSuppressed; }
  bool disposed() const { return _disposed; }
  uint64_t networkGeneration() const { return _networkGeneration; }
  const std::optional<std::string>& lastAdmittedNetworkKey() const {
    return _lastAdmittedNetworkKey;
  }
  bool networkPassInFlight() const { return _networkPassInFlight.has_value(); }

 private:
  using Self = std::shared_ptr<AutoConnectCoordinator>;

  explicit AutoConnectCoordinator(base::state::ProviderContainer& container);

  static base::async::Future<void> _start(Self self, uint64_t serial);
  // Steps of the launch pass up to the connect; true when it should connect.
  static base::async::Future<bool> launchPreflight(Self self);
  // A stored suppression, a trusted network, a captive portal, or a watched network that is down
  // or not validated.
  static base::async::Future<bool> networkBlocksLaunch(
      Self self, std::shared_ptr<settings::SettingsRepository> store,
      network::NetworkTrustPolicy policy);
  static base::async::Future<void> connectAutomatically(Self self, AutoConnectAdmission admission);
  static base::async::Future<void> _runNetworkPasses(Self self);
  static base::async::Future<void> _evaluateNetwork(Self self);
  static base::async::Future<bool> networkAdmission(Self self, uint64_t generation,
                                                    std::string sessionId,
                                                    std::optional<std::string> attachmentKey);
  static base::async::Future<void> persistSuppression(
      base::async::Future<tunnel::PhysicalNetworkSnapshot> network,
      std::shared_ptr<settings::SettingsRepository> store, std::exception_ptr unreadable);
  static base::async::Future<void> resetSuppression(Self self, uint64_t generation);
  static base::async::Future<void> bindSuppression(Self self, uint64_t generation,
                                                   tunnel::PhysicalNetworkSnapshot network);
  static base::async::Future<void> dropObsoleteSuppression(Self self, uint64_t generation);
  base::async::Future<void> _queueSuppressionMutation(std::function<base::async::Future<void>()>);
  // Whether the tunnel's host is the host-channel bridge, which answers the physical network.
  bool hostChannelBridge();
  base::async::Future<tunnel::PhysicalNetworkSnapshot> readPhysicalNetwork();

  base::state::ProviderContainer& container_;
  std::optional<base::async::Future<void>> _startFuture;
  uint64_t _startSerial = 0;
  bool _launchStarted = false;
  bool _launchDisabled = false;
  bool _disposed = false;
  bool _networkSuppressed = false;
  std::optional<base::async::Future<void>> _networkPassInFlight;
  uint64_t _networkPassSerial = 0;
  bool _networkPassRequested = false;
  std::optional<std::string> _lastAttachmentKey;
  std::optional<network::NetworkIdentity> _lastIdentity;
  std::optional<std::string> _lastAdmittedNetworkKey;
  uint64_t _networkGeneration = 0;
  base::async::SerialQueue _suppressionQueue;
  std::optional<tunnel::PhysicalNetworkSnapshot> _latestNetwork;
};

// Builds the coordinator, follows sampling, the foreground, monitoring, the trust policy and the
// session, starts the launch pass, and disposes the coordinator with itself.
extern const base::state::Provider<std::shared_ptr<AutoConnectCoordinator>>
    autoConnectCoordinatorProvider;

}  // namespace clientcore::vpn

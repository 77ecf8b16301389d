#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/src/core/tunnel/testing/scripted_operations.h"
#include "client/src/features/vpn/application/tunnel_controller.h"

namespace clientcore::vpn::testing {

// A scripted tunnel controller for the coordinator's tests: every operation is recorded by name
// (with its main argument), may be held until the test releases it or fail with a queued error,
// and then does what its behaviour member says. Snapshots are published when the test (or a
// behaviour) says so.
class ScriptedTunnelController final : public TunnelController {
 public:
  using Call = tunnel::testing::ScriptedOperations::Call;
  struct ConnectCall {
    bool allowWhileActive = false;
    std::string protocol;
    runtime::RoutingMode routingMode = runtime::RoutingMode::fullTunnel;
    std::string serverId;
    bool suppressDisconnectTailSnapshots = false;
    TunnelConnectOptions options;
  };
  struct PrivateConnectCall {
    std::string profileId;
    bool allowWhileActive = false;
    std::optional<tunnel::UtcTime> connectStartedAt;
  };

  // The state build() gives.
  tunnel::TunnelSnapshot initialSnapshot = tunnel::idleTunnelSnapshot();

  // Behaviours; each runs after the call was recorded, released and not failed. Unset:
  // - connect / connectPrivateProfile: ask beforeHostConnect (when given); nothing more, and the
  //   private connect answers whether the gate let it through;
  // - refreshHostSnapshot: the current snapshot;
  // - disconnect: nothing; prepareForFailover: failoverAnswer; refreshActiveRuntimeIfDue: false;
  // - pause / resumePause: nothing.
  std::function<base::async::Future<void>(const ConnectCall&)> onConnect;
  std::function<base::async::Future<bool>(const PrivateConnectCall&)> onConnectPrivateProfile;
  std::function<base::async::Future<tunnel::TunnelSnapshot>(const std::string& source,
                                                            bool failOnReadError)>
      onRefreshHostSnapshot;
  std::function<base::async::Future<void>(bool force)> onDisconnect;
  bool failoverAnswer = true;
  std::function<base::async::Future<bool>(const std::string& source)> onRefreshActiveRuntime;

  ConnectTelemetryStatus telemetry;
  ConnectivityProbeStatus probe;
  RuntimeRefreshStatus runtimeRefresh;
  TunnelStateTraceStatus stateTrace;
  std::optional<std::string> serverName;
  // When set, every status read throws it, as a controller that cannot be read.
  std::exception_ptr statusReadError;

  // The next call of operation fails with error (in order).
  void failNext(const std::string& operation, std::exception_ptr error) {
    script_.failNext(operation, std::move(error));
  }
  // The next call of operation waits until release(operation) (in order).
  void holdNext(const std::string& operation) { script_.holdNext(operation); }
  // Lets the oldest held call of operation go on; false when none is held.
  bool release(const std::string& operation) { return script_.release(operation); }

  // Makes snapshot the published state.
  void publish(const tunnel::TunnelSnapshot& snapshot);

  const std::vector<Call>& calls() const { return script_.calls(); }
  std::vector<std::string> operations() const { return script_.operations(); }
  const std::vector<ConnectCall>& connectCalls() const { return connectCalls_; }
  const std::vector<PrivateConnectCall>& privateConnectCalls() const {
    return privateConnectCalls_;
  }

  base::async::Future<tunnel::TunnelSnapshot> build(base::state::Ref& ref) override;
  base::async::Future<void> connect(bool allowWhileActive, std::string protocol,
                                    runtime::RoutingMode routingMode, std::string serverId,
                                    bool suppressDisconnectTailSnapshots,
                                    TunnelConnectOptions options) override;
  base::async::Future<bool> connectPrivateProfile(
      private_servers::PrivateServerProfile profile, bool allowWhileActive,
      BeforeHostConnect beforeHostConnect,
      std::optional<tunnel::UtcTime> connectStartedAt) override;
  base::async::Future<tunnel::TunnelSnapshot> refreshHostSnapshot(std::string source,
                                                                  bool failOnReadError) override;
  base::async::Future<void> disconnect(bool force) override;
  base::async::Future<bool> prepareForFailover() override;
  // Publishes the current snapshot in phase error with disconnectFailed, as the controller does.
  void markDisconnectUnverified() override;
  void invalidatePendingOperationsForExternalDisconnect() override;
  base::async::Future<bool> refreshActiveRuntimeIfDue(std::string source) override;
  base::async::Future<void> pause(int minutes) override;
  base::async::Future<void> resumePause() override;
  ConnectTelemetryStatus connectTelemetry() const override { return readStatus(telemetry); }
  ConnectivityProbeStatus connectivityProbe() const override { return readStatus(probe); }
  RuntimeRefreshStatus runtimeRefreshStatus() const override { return readStatus(runtimeRefresh); }
  TunnelStateTraceStatus stateTraceStatus() const override { return readStatus(stateTrace); }
  std::optional<std::string> sessionServerName() const override { return readStatus(serverName); }

 private:
  template <typename T>
  const T& readStatus(const T& value) const {
    if (statusReadError) std::rethrow_exception(statusReadError);
    return value;
  }
  base::async::Future<void> runConnect(ConnectCall call);
  base::async::Future<bool> runConnectPrivateProfile(PrivateConnectCall call,
                                                     BeforeHostConnect gate);
  base::async::Future<tunnel::TunnelSnapshot> runRefresh(std::string source, bool failOnReadError);
  base::async::Future<void> runDisconnect(bool force);
  base::async::Future<bool> runPrepareForFailover();
  base::async::Future<bool> runRefreshActiveRuntime(std::string source);

  tunnel::testing::ScriptedOperations script_;
  std::vector<ConnectCall> connectCalls_;
  std::vector<PrivateConnectCall> privateConnectCalls_;
};

}  // namespace clientcore::vpn::testing

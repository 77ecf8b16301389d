#pragma once

#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/async/stream.h"
#include "client/src/core/tunnel/testing/scripted_operations.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"

namespace clientcore::tunnel::testing {

// A scripted tunnel host for the tunnel-control tests: every operation is recorded by name (with
// its argument), answers the scripted value or failure, and may be held until the test releases
// it. Snapshots are published when the test says so.
class FakeTunnelHostBridge final : public TunnelHostBridge,
                                   public NativePauseHostBridge,
                                   public NativeFailoverHostBridge,
                                   public PhysicalNetworkHostBridge {
 public:
  using Call = ScriptedOperations::Call;

  // The snapshot getSnapshot answers (and publishes, as the Linux bridge does).
  TunnelSnapshot current = idleTunnelSnapshot();
  std::string awgPublicKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  std::string diagnostics = R"({"platform":"linux"})";
  bool failoverAnswer = true;
  tunnel_api::AppleNetworkExtensionRepairResult repairResult =
      linuxAppleNetworkExtensionRepairResult();
  PhysicalNetworkSnapshot physicalNetwork = unknownPhysicalNetwork;

  // The next call of operation fails with error (in order).
  void failNext(const std::string& operation, std::exception_ptr error) {
    script_.failNext(operation, std::move(error));
  }
  // The next call of operation waits until release(operation) (in order).
  void holdNext(const std::string& operation) { script_.holdNext(operation); }
  // Completes the oldest held call of operation; false when none is held.
  bool release(const std::string& operation) { return script_.release(operation); }

  void publish(const TunnelSnapshot& snapshot);
  const std::vector<Call>& calls() const { return script_.calls(); }
  std::vector<std::string> operations() const { return script_.operations(); }
  bool disposed() const { return disposed_; }

  base::async::Stream<TunnelSnapshot> snapshots() const override { return snapshots_.stream(); }
  base::async::Future<TunnelSnapshot> getSnapshot() override;
  base::async::Future<void> connect(std::string handoff) override;
  base::async::Future<void> disconnect() override;
  base::async::Future<void> reconnect() override;
  base::async::Future<void> setKillSwitchEnabled(bool enabled) override;
  base::async::Future<std::string> getOrCreateAwgClientPublicKey() override;
  base::async::Future<std::string> exportDiagnostics() override;
  base::async::Future<void> forgetResumableRuntimeProfile() override;
  base::async::Future<tunnel_api::AppleNetworkExtensionRepairResult> repairAppleNetworkExtension()
      override;
  base::async::Future<void> pause(int64_t minutes, std::string reason,
                                  std::optional<std::string> extra) override;
  base::async::Future<void> resume() override;
  base::async::Future<bool> prepareForFailover() override;
  base::async::Future<PhysicalNetworkSnapshot> getPhysicalNetwork() override;
  void dispose() override;

 private:
  base::async::Future<void> enter(std::string operation, std::optional<std::string> argument) {
    return script_.enter(std::move(operation), std::move(argument));
  }
  template <typename T>
  base::async::Future<T> answer(std::string operation, std::optional<std::string> argument,
                                T value);

  base::async::StreamController<TunnelSnapshot> snapshots_ =
      base::async::StreamController<TunnelSnapshot>::broadcast();
  ScriptedOperations script_;
  bool disposed_ = false;
};

}  // namespace clientcore::tunnel::testing

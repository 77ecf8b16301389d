#pragma once

// A bare tunnel host for controller tests and benchmarks: reads answer the current snapshot at
// once and echo it on the stream (as the Linux bridge does), the stream can be broken or fed,
// and there are no optional capabilities (no failover preparation, no pause).

#include <exception>
#include <string>

#include "base/async/stream.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"

namespace clientcore::vpn::testing {

class EchoHostBridge final : public tunnel::TunnelHostBridge {
 public:
  tunnel::TunnelSnapshot current = tunnel::idleTunnelSnapshot();
  int reads = 0;

  void say(const tunnel::TunnelSnapshot& s) { stream_.add(s); }
  void breakStream(std::exception_ptr e) { stream_.addError(std::move(e)); }

  base::async::Stream<tunnel::TunnelSnapshot> snapshots() const override {
    return stream_.stream();
  }
  base::async::Future<tunnel::TunnelSnapshot> getSnapshot() override {
    ++reads;
    stream_.add(current);
    return base::async::Future<tunnel::TunnelSnapshot>::ready(current);
  }
  base::async::Future<void> connect(std::string) override { return done(); }
  base::async::Future<void> disconnect() override { return done(); }
  base::async::Future<void> reconnect() override { return done(); }
  base::async::Future<void> setKillSwitchEnabled(bool) override { return done(); }
  base::async::Future<std::string> getOrCreateAwgClientPublicKey() override {
    return base::async::Future<std::string>::ready("");
  }
  base::async::Future<std::string> exportDiagnostics() override {
    return base::async::Future<std::string>::ready("{}");
  }
  base::async::Future<void> forgetResumableRuntimeProfile() override { return done(); }
  base::async::Future<tunnel_api::AppleNetworkExtensionRepairResult> repairAppleNetworkExtension()
      override {
    return base::async::Future<tunnel_api::AppleNetworkExtensionRepairResult>::ready(
        tunnel::linuxAppleNetworkExtensionRepairResult());
  }
  void dispose() override {}

 private:
  static base::async::Future<void> done() { return base::async::Future<void>::ready(); }
  base::async::StreamController<tunnel::TunnelSnapshot> stream_ =
      base::async::StreamController<tunnel::TunnelSnapshot>::broadcast();
};

}  // namespace clientcore::vpn::testing

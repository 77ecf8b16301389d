#include "base/async/errors.h"
#include "client/src/features/vpn/application/tunnel_controller.h"

namespace clientcore::vpn {

namespace {

// Until the host-facing controller is wired in, reading the provider without an override fails
// plainly, the way an unset host bridge does.
class UnwiredTunnelController final : public TunnelController {
 public:
  base::async::Future<tunnel::TunnelSnapshot> build(base::state::Ref&) override {
    return base::async::Future<tunnel::TunnelSnapshot>::failed(unwired());
  }
  base::async::Future<void> connect(bool, std::string, runtime::RoutingMode, std::string, bool,
                                    TunnelConnectOptions) override {
    return base::async::Future<void>::failed(unwired());
  }
  base::async::Future<bool> connectPrivateProfile(private_servers::PrivateServerProfile, bool,
                                                  BeforeHostConnect,
                                                  std::optional<tunnel::UtcTime>) override {
    return base::async::Future<bool>::failed(unwired());
  }
  base::async::Future<tunnel::TunnelSnapshot> refreshHostSnapshot(std::string, bool) override {
    return base::async::Future<tunnel::TunnelSnapshot>::failed(unwired());
  }
  base::async::Future<void> disconnect(bool) override {
    return base::async::Future<void>::failed(unwired());
  }
  base::async::Future<bool> prepareForFailover() override {
    return base::async::Future<bool>::failed(unwired());
  }
  void markDisconnectUnverified() override {}
  void invalidatePendingOperationsForExternalDisconnect() override {}
  base::async::Future<bool> refreshActiveRuntimeIfDue(std::string) override {
    return base::async::Future<bool>::failed(unwired());
  }
  ConnectTelemetryStatus connectTelemetry() const override { return {}; }
  ConnectivityProbeStatus connectivityProbe() const override { return {}; }

 private:
  static std::exception_ptr unwired() {
    return std::make_exception_ptr(
        base::async::UnimplementedError("The tunnel controller is not wired in"));
  }
};

}  // namespace

std::shared_ptr<TunnelController> makeTunnelController() {
  return std::make_shared<UnwiredTunnelController>();
}

}  // namespace clientcore::vpn

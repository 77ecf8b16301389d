/*
 * Plays the tunnel host in tests: a call goes to the script, which records it and applies queued
 * holds and failures, and then finishes with a value from the public fields. Operations without a
 * result return the script's future directly; those with one go through answer, except
 * getSnapshot, which also publishes. After dispose, snapshots are dropped and connect fails, while
 * the other operations still reach the script.
 */
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"

namespace clientcore::tunnel::testing {

using base::async::Future;

void FakeTunnelHostBridge::publish(const TunnelSnapshot& snapshot) {
  if (!disposed_) snapshots_.add(snapshot);
}

// value is copied when the operation is called, so changing the field during a hold does not alter
// that answer.
template <typename T>
Future<T> FakeTunnelHostBridge::answer(std::string operation, std::optional<std::string> argument,
                                       T value) {
  Future<void> entered = enter(std::move(operation), std::move(argument));
  co_await entered;
  co_return value;
}

Future<TunnelSnapshot> FakeTunnelHostBridge::getSnapshot() {
  Future<void> entered = enter("getSnapshot", std::nullopt);
  co_await entered;
  // Read after the wait, so a test can change current while the call is held; a scripted failure
  // leaves before this and publishes nothing.
  TunnelSnapshot snapshot = current;
  publish(snapshot);
  co_return snapshot;
}

Future<void> FakeTunnelHostBridge::connect(std::string handoff) {
  // Refused before enter, so the call is not recorded and uses up no queued hold or failure.
  if (disposed_) {
    return Future<void>::failed(
        std::make_exception_ptr(base::async::StateError("Tunnel bridge is disposed")));
  }
  return enter("connect", std::move(handoff));
}
Future<void> FakeTunnelHostBridge::disconnect() { return enter("disconnect", std::nullopt); }
Future<void> FakeTunnelHostBridge::reconnect() { return enter("reconnect", std::nullopt); }
Future<void> FakeTunnelHostBridge::setKillSwitchEnabled(bool enabled) {
  return enter("setKillSwitchEnabled", enabled ? "true" : "false");
}
Future<std::string> FakeTunnelHostBridge::getOrCreateAwgClientPublicKey() {
  return answer("getOrCreateAwgClientPublicKey", std::nullopt, awgPublicKey);
}
Future<std::string> FakeTunnelHostBridge::exportDiagnostics() {
  return answer("exportDiagnostics", std::nullopt, diagnostics);
}
Future<void> FakeTunnelHostBridge::forgetResumableRuntimeProfile() {
  return enter("forgetResumableRuntimeProfile", std::nullopt);
}
Future<tunnel_api::AppleNetworkExtensionRepairResult>
FakeTunnelHostBridge::repairAppleNetworkExtension() {
  return answer("repairAppleNetworkExtension", std::nullopt, repairResult);
}
Future<void> FakeTunnelHostBridge::pause(int64_t minutes, std::string reason,
                                         std::optional<std::string>) {
  // Joined with a blank, so 15 minutes for "manual" is recorded as "15 manual"; the third argument
  // is left out.
  return enter("pause", std::to_string(minutes) + " " + reason);
}
Future<void> FakeTunnelHostBridge::resume() { return enter("resume", std::nullopt); }
Future<bool> FakeTunnelHostBridge::prepareForFailover() {
  return answer("prepareForFailover", std::nullopt, failoverAnswer);
}
Future<PhysicalNetworkSnapshot> FakeTunnelHostBridge::getPhysicalNetwork() {
  return answer("getPhysicalNetwork", std::nullopt, physicalNetwork);
}

void FakeTunnelHostBridge::dispose() {
  // Keeps a repeated call from closing the stream twice.
  if (disposed_) return;
  disposed_ = true;
  snapshots_.close();
}

}  // namespace clientcore::tunnel::testing

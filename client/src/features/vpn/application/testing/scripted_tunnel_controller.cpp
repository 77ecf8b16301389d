/*
 * Runs the controller's asynchronous operations through script_.enter(), whose future carries a
 * hold or a queued error, and goes on to the gate and behaviour only once that future succeeds.
 * Public methods with work after that point forward to a private run coroutine. The two connects
 * also keep their arguments as structs, since the script's log holds a single string per call.
 * State changes come from publish(), which a test, a behaviour or markDisconnectUnverified()
 * calls.
 */
#include "client/src/features/vpn/application/testing/scripted_tunnel_controller.h"

namespace clientcore::vpn::testing {

using base::async::Future;
using tunnel::TunnelSnapshot;

void ScriptedTunnelController::publish(const TunnelSnapshot& snapshot) {
  setState(base::state::AsyncValue<TunnelSnapshot>::data(snapshot));
}

// Does not pass through script_, so it cannot be held and leaves no entry in calls().
// initialSnapshot has to be set before the provider first builds.
Future<TunnelSnapshot> ScriptedTunnelController::build(base::state::Ref&) {
  return Future<TunnelSnapshot>::ready(initialSnapshot);
}

Future<void> ScriptedTunnelController::connect(bool allowWhileActive, std::string protocol,
                                               runtime::RoutingMode routingMode,
                                               std::string serverId,
                                               bool suppressDisconnectTailSnapshots,
                                               TunnelConnectOptions options) {
  ConnectCall call{allowWhileActive,
                   std::move(protocol),
                   routingMode,
                   std::move(serverId),
                   suppressDisconnectTailSnapshots,
                   std::move(options)};
  // Copied before the move below and before the script is entered, so a connect that is held or
  // fails still appears in connectCalls().
  connectCalls_.push_back(call);
  return runConnect(std::move(call));
}

// Takes the call by value so that it lives in the coroutine's frame; a reference to the caller's
// object could dangle while the operation is held.
Future<void> ScriptedTunnelController::runConnect(ConnectCall call) {
  Future<void> entered = script_.enter("connect", call.serverId + "|" + call.protocol);
  co_await entered;
  // The gate is asked after the hold ends, so its answer reflects the moment of release. A refusal
  // skips onConnect but completes the future normally, so the caller sees no error.
  if (call.options.beforeHostConnect) {
    Future<bool> admitted = call.options.beforeHostConnect();
    if (!co_await admitted) co_return;
  }
  if (onConnect) {
    Future<void> done = onConnect(call);
    co_await done;
  }
}

Future<bool> ScriptedTunnelController::connectPrivateProfile(
    private_servers::PrivateServerProfile profile, bool allowWhileActive,
    BeforeHostConnect beforeHostConnect, std::optional<tunnel::UtcTime> connectStartedAt) {
  // Just the profile's id is kept from the profile. The gate is not part of the record and travels
  // to the coroutine as a separate argument.
  PrivateConnectCall call{profile.id(), allowWhileActive, connectStartedAt};
  privateConnectCalls_.push_back(call);
  return runConnectPrivateProfile(std::move(call), std::move(beforeHostConnect));
}

Future<bool> ScriptedTunnelController::runConnectPrivateProfile(PrivateConnectCall call,
                                                                BeforeHostConnect gate) {
  Future<void> entered = script_.enter("connectPrivateProfile", call.profileId);
  co_await entered;
  if (gate) {
    Future<bool> admitted = gate();
    // Unlike in runConnect(), the refusal is visible to the caller here, as false.
    if (!co_await admitted) co_return false;
  }
  if (onConnectPrivateProfile) {
    Future<bool> done = onConnectPrivateProfile(call);
    co_return co_await done;
  }
  co_return true;
}

Future<TunnelSnapshot> ScriptedTunnelController::refreshHostSnapshot(std::string source,
                                                                     bool failOnReadError) {
  return runRefresh(std::move(source), failOnReadError);
}

Future<TunnelSnapshot> ScriptedTunnelController::runRefresh(std::string source,
                                                            bool failOnReadError) {
  // The log keeps only the source. failOnReadError reaches onRefreshHostSnapshot alone and has no
  // effect when that is unset.
  Future<void> entered = script_.enter("refreshHostSnapshot", source);
  co_await entered;
  if (onRefreshHostSnapshot) {
    Future<TunnelSnapshot> read = onRefreshHostSnapshot(source, failOnReadError);
    co_return co_await read;
  }
  // Read after the hold, so a snapshot published while the refresh waited is the one returned;
  // idle stands in when there is none yet.
  co_return currentSnapshot().value_or(tunnel::idleTunnelSnapshot());
}

Future<void> ScriptedTunnelController::disconnect(bool force) { return runDisconnect(force); }

Future<void> ScriptedTunnelController::runDisconnect(bool force) {
  Future<void> entered = script_.enter("disconnect", force ? "force" : "plain");
  co_await entered;
  if (onDisconnect) {
    Future<void> done = onDisconnect(force);
    co_await done;
  }
}

Future<bool> ScriptedTunnelController::prepareForFailover() { return runPrepareForFailover(); }

Future<bool> ScriptedTunnelController::runPrepareForFailover() {
  Future<void> entered = script_.enter("prepareForFailover", std::nullopt);
  co_await entered;
  // Also read after the hold, so a test may still change the answer before it releases the call.
  co_return failoverAnswer;
}

void ScriptedTunnelController::markDisconnectUnverified() {
  // Uses record() and not enter(): the method returns void, so there is no future to carry a hold
  // or an error, and the new state is published before it returns.
  script_.record("markDisconnectUnverified", std::nullopt);
  TunnelSnapshot current = currentSnapshot().value_or(tunnel::idleTunnelSnapshot());
  publish(current.copyWith({.phase = tunnel::TunnelPhase::error,
                            .lastErrorCode = tunnel::TunnelErrorCode::disconnectFailed}));
}

// Leaves only a log entry; held operations stay held and the published state is untouched.
void ScriptedTunnelController::invalidatePendingOperationsForExternalDisconnect() {
  script_.record("invalidatePendingOperationsForExternalDisconnect", std::nullopt);
}

Future<bool> ScriptedTunnelController::refreshActiveRuntimeIfDue(std::string source) {
  return runRefreshActiveRuntime(std::move(source));
}

Future<bool> ScriptedTunnelController::runRefreshActiveRuntime(std::string source) {
  Future<void> entered = script_.enter("refreshActiveRuntimeIfDue", source);
  co_await entered;
  if (onRefreshActiveRuntime) {
    Future<bool> done = onRefreshActiveRuntime(source);
    co_return co_await done;
  }
  co_return false;
}

// Nothing follows the script step, so its future is returned as it is, with any hold or error in
// it. The argument is logged in decimal: pause(15) gives "15".
Future<void> ScriptedTunnelController::pause(int minutes) {
  return script_.enter("pause", std::to_string(minutes));
}

Future<void> ScriptedTunnelController::resumePause() {
  return script_.enter("resumePause", std::nullopt);
}

}  // namespace clientcore::vpn::testing

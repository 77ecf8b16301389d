/*
 * Turns requests left with the host into a stored routing mode, a reconnect or a new connection.
 * An announcement or a direct call starts a loop of passes; each pass tries the routing intent
 * first and asks for the open-connect intent only if the routing step did not act. Flags on the
 * coordinator keep the loop single, record that another pass is wanted and mark disposal, which
 * the steps check again after they have waited. The coroutines hold a shared pointer to the
 * coordinator, so it must be owned by one before the handler is installed or a loop is started.
 */
#include "client/src/features/vpn/application/quick_connect_intent_coordinator.h"

#include <chrono>
#include <stdexcept>

#include "base/async/combinators.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/runtime/routing_config.h"
#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/vpn/application/tunnel_controller.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

namespace clientcore::vpn {

using base::async::Future;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

namespace {

// Waits for the session state to finish loading instead of reading whatever is there, so an intent
// that arrives during start-up is not judged as signed out too early.
Future<bool> signedIn(base::state::ProviderContainer& container) {
  Future<session::SessionState> loading =
      container.element(session::sessionControllerProvider).future();
  session::SessionState state = co_await loading;
  co_return state.status == session::SessionStatus::authenticated;
}

}  // namespace

QuickConnectIntentCoordinator::QuickConnectIntentCoordinator(
    base::state::ProviderContainer& container, std::shared_ptr<QuickConnectHostApi> hostApi,
    engine::BinaryMessenger& messenger)
    : container_(container), hostApi_(std::move(hostApi)), messenger_(messenger) {}

void QuickConnectIntentCoordinator::initAutoConsume() {
  if (_autoConsumeInstalled) return;
  _autoConsumeInstalled = true;
  // The messenger keeps the handler, so a strong pointer here would keep the coordinator alive for
  // as long as the handler stays installed. Once the coordinator is gone, an announcement does
  // nothing.
  std::weak_ptr<QuickConnectIntentCoordinator> weak = weak_from_this();
  QuickConnectAppApi::setUp(
      messenger_,
      [weak] {
        if (auto c = weak.lock()) c->consumePendingActions().onComplete([] {});
      },
      hostApi_->channelSuffix());
  _appHandlerInstalled = true;
}

void QuickConnectIntentCoordinator::dispose() {
  // Set before the handler is removed, so a pass that is waiting sees it when it resumes. The
  // auto-consume flag stays set, so a later initAutoConsume does not install the handler again.
  _disposed = true;
  if (_appHandlerInstalled) {
    QuickConnectAppApi::setUp(messenger_, {}, hostApi_->channelSuffix());
    _appHandlerInstalled = false;
  }
}

Future<bool> QuickConnectIntentCoordinator::consumePendingActions() {
  if (_consuming) {
    _rerunRequested = true;
    return Future<bool>::ready(false);
  }
  // Set before the loop starts, so a call made while its first steps run already counts as a
  // request for another pass.
  _consuming = true;
  return consumeLoop(shared_from_this());
}

Future<bool> QuickConnectIntentCoordinator::consumeLoop(Self self) {
  bool acted = false;
  std::exception_ptr failure;
  try {
    do {
      // Cleared before the pass, not after it, so that a request made during the pass survives.
      // However many requests arrive in that time, they give one further pass.
      self->_rerunRequested = false;
      Future<bool> pass = _consumePendingActionsOnce(self);
      if (co_await pass) acted = true;
    } while (self->_rerunRequested && !self->_disposed);
  } catch (...) {
    // Kept until the consuming flag is reset; leaving with the flag set would turn every later
    // call into a rerun request that no loop picks up.
    failure = std::current_exception();
  }
  self->_consuming = false;
  if (failure) std::rethrow_exception(failure);
  co_return acted;
}

// Runs one pass and turns its runtime failures into a printed line and false, so a failed host
// call does not stop the loop from making a requested further pass.
Future<bool> QuickConnectIntentCoordinator::_consumePendingActionsOnce(Self self) {
  std::exception_ptr failure;
  try {
    Future<bool> pass = openConnectPass(self);
    co_return co_await pass;
  } catch (const std::logic_error&) {
    // A programming error is not a failed intent.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  platform::consolePrint("[QUICK-CONNECT] launch intent failed: " +
                         platform::errorClassName(failure));
  co_return false;
}

Future<bool> QuickConnectIntentCoordinator::openConnectPass(Self self) {
  Future<bool> routing = _consumePendingRoutingModeIntent(self);
  // When the routing step acted, the pass ends without asking for the open-connect intent, which
  // therefore stays with the host for a later pass.
  if (co_await routing) co_return true;
  Future<bool> consuming = self->hostApi_->consumeOpenConnectIntent();
  if (!co_await consuming || self->_disposed) co_return false;
  // The intent is consumed either way: one left waiting for a sign-in is not kept.
  Future<bool> session = signedIn(self->container_);
  if (!co_await session || self->_disposed) co_return false;
  Future<bool> busy = _hasActiveOrDisconnectingTunnel(self);
  if (co_await busy || self->_disposed) co_return false;
  Future<void> connecting = self->container_.read(vpnConnectionCoordinatorProvider)->connect();
  co_await connecting;
  co_return true;
}

Future<bool> QuickConnectIntentCoordinator::_consumePendingRoutingModeIntent(Self self) {
  Future<std::optional<std::string>> peeking = self->hostApi_->peekPendingRoutingModeIntent();
  std::optional<std::string> intent = co_await peeking;
  if (!intent || intent->empty() || self->_disposed) co_return false;
  runtime::RoutingMode mode;
  // The comparison is exact: "full_tunnel" is accepted, while "FULL_TUNNEL" goes to the
  // unsupported branch. There the intent is cleared so it does not come back at each peek, and
  // false lets the same pass go on to the open-connect intent.
  if (*intent == "smart_tunnel") {
    mode = runtime::RoutingMode::smartTunnel;
  } else if (*intent == "full_tunnel") {
    mode = runtime::RoutingMode::fullTunnel;
  } else {
    platform::consolePrint("[QUICK-CONNECT] ignoring unsupported routing mode intent");
    Future<void> clearing = self->hostApi_->clearPendingRoutingModeIntent();
    co_await clearing;
    co_return false;
  }
  // Left pending until someone signs in.
  Future<bool> session = signedIn(self->container_);
  if (!co_await session || self->_disposed) co_return false;

  // Stored before the intent is cleared: if storing throws, the intent is still pending and a
  // later pass can try again.
  Future<void> storing =
      self->container_.read(settings::settingsRepositoryProvider)->setRoutingMode(mode);
  co_await storing;
  Future<void> clearing = self->hostApi_->clearPendingRoutingModeIntent();
  co_await clearing;
  // True even after disposal, because the mode has been stored by now; only the reconnect is left
  // out.
  if (self->_disposed) co_return true;

  std::optional<TunnelSnapshot> controller = self->_controllerSnapshot();
  // A reconnect needs both the controller and the host to report an active phase. Otherwise the
  // stored mode is the whole effect.
  if (controller && tunnel::isActivePhase(controller->phase)) {
    std::exception_ptr failure;
    try {
      Future<TunnelSnapshot> reading =
          tunnel::readHostSnapshot(*self->container_.read(tunnel::tunnelHostBridgeProvider));
      TunnelSnapshot host = co_await reading;
      if (tunnel::isActivePhase(host.phase) && !self->_disposed) {
        Future<void> reconnecting =
            self->container_.read(vpnConnectionCoordinatorProvider)->reconnect(mode);
        co_await reconnecting;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // A failed snapshot or reconnect does not undo the intent, which is already stored and
    // cleared, so it is printed and the method still answers true.
    if (failure) {
      platform::consolePrint(
          "[QUICK-CONNECT] routing preference saved; host reconfiguration unavailable: " +
          platform::errorClassName(failure));
    }
  }
  co_return true;
}

Future<bool> QuickConnectIntentCoordinator::_hasActiveOrDisconnectingTunnel(Self self) {
  // The controller's own state is enough to say busy and saves a host read. If it does not block,
  // the host is asked as well, since a tunnel may be up that the controller does not show.
  if (_blocksQuickConnect(self->_controllerSnapshot())) co_return true;
  std::exception_ptr failure;
  try {
    Future<TunnelSnapshot> reading =
        tunnel::readHostSnapshot(*self->container_.read(tunnel::tunnelHostBridgeProvider));
    TunnelSnapshot host = co_await reading;
    co_return _blocksQuickConnect(host);
  } catch (...) {
    failure = std::current_exception();
  }
  platform::consolePrint("[QUICK-CONNECT] host snapshot preflight failed: " +
                         platform::errorClassName(failure));
  // An unreadable host state counts as busy, so no connection is started on a guess.
  co_return true;
}

bool QuickConnectIntentCoordinator::_blocksQuickConnect(
    const std::optional<TunnelSnapshot>& snapshot) {
  if (!snapshot) return false;
  // A paused tunnel reports the idle phase and differs from a truly idle one only by its resume
  // time, so the phase alone would let a connect through.
  if (snapshot->phase == TunnelPhase::idle && snapshot->pauseResumesAtMs) return true;
  return tunnel::isActivePhase(snapshot->phase) || snapshot->phase == TunnelPhase::disconnecting;
}

// Gives nothing when the controller has no value or reading it throws. For the routing step that
// means no reconnect; for the busy check it means the host's snapshot decides.
std::optional<TunnelSnapshot> QuickConnectIntentCoordinator::_controllerSnapshot() {
  try {
    auto value = container_.read(tunnelControllerProvider);
    if (const auto* s = value.valueOrNull()) return *s;
  } catch (...) {
  }
  return std::nullopt;
}

const base::state::Provider<std::shared_ptr<QuickConnectIntentCoordinator>>
    quickConnectIntentCoordinatorProvider(
        "quickConnectIntentCoordinatorProvider", [](base::state::Ref& ref) {
          engine::BinaryMessenger* messenger = ref.watch(tunnel::appMessengerProvider);
          auto coordinator = std::make_shared<QuickConnectIntentCoordinator>(
              ref.container(), ref.watch(quickConnectHostApiProvider), *messenger);
          // The destructor does not remove the channel handler, so disposal has to be tied to the
          // provider here.
          ref.onDispose([coordinator] { coordinator->dispose(); });
          return coordinator;
        });

}  // namespace clientcore::vpn

// Arming auto-connect after a manual connect reached connected in the current session.

#include "base/async/combinators.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/vpn/application/auto_connect_hooks.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

namespace clientcore::vpn {

using base::async::Future;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

namespace {

constexpr int kArmingReads = 100;
constexpr auto kArmingInterval = std::chrono::milliseconds(100);

std::optional<session::SessionState> currentSession(base::state::ProviderContainer& container) {
  auto value = container.read(session::sessionControllerProvider);
  if (const auto* state = value.valueOrNull()) return *state;
  return std::nullopt;
}

}  // namespace

// The new generation stops a running poll at its next check. The cleared flag tells a poll that
// has already stored the mark to take it back.
void VpnConnectionCoordinator::_cancelAutoConnectArming() {
  _autoConnectArmingPending = false;
  ++_autoConnectArmingGeneration;
}

// A session under another id counts as a change, and so does one that cannot be read.
bool VpnConnectionCoordinator::_isArmingSessionCurrent(const std::string& sessionId) {
  auto state = currentSession(container_);
  return state && state->status == session::SessionStatus::authenticated &&
         state->sessionId == sessionId;
}

void VpnConnectionCoordinator::_scheduleAutoConnectArmingAfterManualSuccess() {
  auto state = currentSession(container_);
  // Without a session id there is nothing to compare with later, so no poll starts.
  if (!state || state->status != session::SessionStatus::authenticated || !state->sessionId) return;
  _autoConnectArmingPending = true;
  // Each schedule takes a new generation, which makes an older poll stop looking for connected.
  uint64_t armingGeneration = ++_autoConnectArmingGeneration;
  armingPoll(shared_from_this(), armingGeneration, *state->sessionId).onComplete([] {});
}

Future<void> VpnConnectionCoordinator::clearArmed(
    Self self, std::function<std::string(std::exception_ptr)> failureLine) {
  std::exception_ptr failure;
  try {
    // The provider read sits inside the try, so its failure is printed like a failed clear and the
    // caller's poll goes on.
    auto store = self->container_.read(settings::settingsRepositoryProvider);
    Future<void> clearing = store->clearAutoConnectArmed();
    co_await clearing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) platform::consolePrint(failureLine(failure));
}

Future<void> VpnConnectionCoordinator::clearArmedAfter(Self self, std::string reason) {
  return clearArmed(self, [reason](std::exception_ptr failure) {
    return "[AUTO-CONNECT] Failed to clear arming after " + reason + ": " +
           platform::errorClassName(failure);
  });
}

// Waits for connected, stores the armed mark, then checks whether the mark is still deserved and
// takes it back if not. Session, preference and generation can each change during a wait, hence
// the repeated checks.
Future<void> VpnConnectionCoordinator::armingPoll(Self self, uint64_t armingGeneration,
                                                  std::string sessionId) {
  // self keeps the object in memory, so this separate flag is what tells whether the work may go
  // on.
  std::shared_ptr<bool> alive = self->alive_;
  auto current = [&] { return self->_autoConnectArmingGeneration == armingGeneration; };
  bool connected = false;
  for (int read = 0; read < kArmingReads; ++read) {
    if (!current()) co_return;
    // A missing snapshot is treated as an error phase, which ends the poll below.
    TunnelSnapshot snapshot = self->controllerSnapshot().value_or(
        tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::error}));
    if (!current()) co_return;
    if (snapshot.phase == TunnelPhase::connected) {
      connected = true;
      break;
    }
    // These phases end the poll without arming. permissionRequired is not among them, so the poll
    // waits through it.
    if (snapshot.phase == TunnelPhase::idle || snapshot.phase == TunnelPhase::error ||
        snapshot.phase == TunnelPhase::blocked || snapshot.phase == TunnelPhase::degraded) {
      co_return;
    }
    if (read + 1 < kArmingReads) {
      Future<void> pause = base::async::delayed(kArmingInterval);
      co_await pause;
    }
  }
  if (!connected) {
    platform::consolePrint(
        "[AUTO-CONNECT] Arming poll exhausted 100 iterations without terminal phase");
    co_return;
  }
  if (!current() || !*alive || !self->_isArmingSessionCurrent(sessionId)) co_return;
  auto store = self->container_.read(settings::settingsRepositoryProvider);
  std::exception_ptr markFailure;
  try {
    Future<void> marking = store->markAutoConnectArmed();
    co_await marking;
  } catch (...) {
    markFailure = std::current_exception();
  }
  // A failed mark does not end the routine; the session and preference checks below still run and
  // may clear it.
  if (markFailure) {
    platform::consolePrint("[AUTO-CONNECT] Failed to mark armed: " +
                           platform::errorClassName(markFailure));
  }
  if (!*alive) co_return;
  // The session may have changed during the write, and a mark earned in the old one must not carry
  // over.
  if (!self->_isArmingSessionCurrent(sessionId)) {
    Future<void> clearing = clearArmedAfter(self, "session change during arming");
    co_await clearing;
    co_return;
  }
  // Stays false when the load fails, so an unreadable preference clears the mark just as a
  // disabled one does.
  bool enabled = false;
  std::exception_ptr readFailure;
  try {
    Future<settings::SettingsSnapshot> loading = store->load();
    enabled = (co_await loading).autoConnect;
  } catch (...) {
    readFailure = std::current_exception();
  }
  if (readFailure) {
    platform::consolePrint("[AUTO-CONNECT] Failed to confirm current preference: " +
                           platform::errorClassName(readFailure));
  }
  if (!enabled) {
    Future<void> clearing = clearArmedAfter(self, "disabled or unreadable preference");
    co_await clearing;
    co_return;
  }
  // The usual end: nothing newer has come, so the mark stands and the first real connect is noted.
  // A failure there is only printed and leaves the arming in place.
  if (current()) {
    std::exception_ptr onboardingFailure;
    try {
      auto onboarding = self->container_.read(onboardingFirstConnectMarkProvider);
      Future<void> marking = onboarding->markFirstRealConnectCompleted();
      co_await marking;
    } catch (...) {
      onboardingFailure = std::current_exception();
    }
    if (onboardingFailure) {
      platform::consolePrint("[ONBOARDING] Failed to mark first connect: " +
                             platform::errorClassName(onboardingFailure));
    }
    co_return;
  }
  // Reached only when the generation moved during the waits. After a cancel the flag is false and
  // the mark is taken back. After a newer schedule it is true, and the mark stays as long as the
  // session is the same.
  bool stale =
      !self->_autoConnectArmingPending || (*alive && !self->_isArmingSessionCurrent(sessionId));
  if (stale) {
    Future<void> clearing = clearArmedAfter(self, "stale generation");
    co_await clearing;
  }
}

}  // namespace clientcore::vpn

// The home's tunnel and location actions and when they are enabled.

#include <algorithm>

#include "base/text/text.h"
#include "client/src/features/home/presentation/home_texts.h"
#include "client/src/features/home/presentation/home_view_model.h"
#include "client/src/features/product_truth/canonical_customer_localization.h"
#include "client/src/features/session/data/customer_connect_failure.h"

namespace clientcore::home {
namespace {

using base::async::Future;
using product_truth::CustomerConnectFailureReason;
using product_truth::CustomerRecoveryAction;
using tunnel::TunnelPhase;

// Phases in which no tunnel action but connect makes sense.
bool isBlockedPhase(TunnelPhase phase) {
  // The error phase is missing from this list on purpose: canDisconnect and canReconnect decide it
  // separately, by whether the error is retry-safe.
  return phase == TunnelPhase::idle || phase == TunnelPhase::permissionRequired ||
         phase == TunnelPhase::disconnecting || phase == TunnelPhase::blocked;
}

// Trims and uppercases, and folds a blank string into nullopt, so " de " equals "DE" and "  "
// equals no code. Length is not checked here: "deu" comes back as "DEU".
std::optional<std::string> normalizedCode(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  std::string normalized = base::text::asciiUpper(base::text::trimSpace(*code));
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

// Country codes are two ASCII letters; anything else (a three-letter code, a name in another
// script) is no code.
bool isTwoLetterCode(std::string_view code) {
  // The size counts bytes and the letters must already be uppercase, so callers uppercase first.
  // "D1" passes the size and fails on the digit; "de" would fail too.
  return code.size() == 2 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

// ---- Enablement

bool HomeViewModel::canConnect() const {
  if (_busy) return false;
  if (_isManagedClientRuntimeUnavailable()) return false;
  // A device allocation that is still pending is the one kind of account attention that does not
  // block connecting.
  if (requiresAccountAttention() && !_isDeviceAllocationPending()) return false;
  if (_requiresUpdateAttention()) return false;
  // This tests the display phase, so a held connect, shown as connecting, also keeps the action
  // off. The raw phase is checked next because a blocked tunnel is displayed as an error too, yet
  // must not be connectable.
  if (displayPhase() != HomeDisplayPhase::disconnected) {
    return _snapshot.phase == TunnelPhase::error && _isRetryConnectSafeError();
  }
  return true;
}

bool HomeViewModel::canDisconnect() const {
  const TunnelPhase phase = _snapshot.phase;
  // The busy lock has one gap: while onConnect is still pending but the tunnel already reports
  // connected or degraded, the user may stop it. Without the gap a tunnel that is up could not be
  // stopped until the callback returned.
  if (_busy &&
      !(_connectInFlight && (phase == TunnelPhase::connected || phase == TunnelPhase::degraded))) {
    return false;
  }
  if (isBlockedPhase(phase)) return false;
  // The counterpart of canConnect: a retry-safe error can be followed by a new connect directly,
  // while another error has to be disconnected first.
  if (phase == TunnelPhase::error) return !_isRetryConnectSafeError();
  return true;
}

bool HomeViewModel::canReconnect() const {
  // Unlike canDisconnect, there is no gap for a running connect; a reconnect waits until the lock
  // is free.
  if (_busy || isBlockedPhase(_snapshot.phase)) return false;
  if (_snapshot.phase == TunnelPhase::error) return !_isRetryConnectSafeError();
  return true;
}

bool HomeViewModel::canPause() const {
  // Degraded does not count as connected here. The callback test matters because _pause calls
  // onPause without checking it again.
  return !usesPrivateServer() && static_cast<bool>(_callbacks.onPause) && !_busy &&
         _snapshot.phase == TunnelPhase::connected &&
         _snapshot.pauseUnavailableReason != "os_lockdown_active";
}

// ---- Action error

void HomeViewModel::_setActionError(std::string message,
                                    std::optional<CustomerRecoveryAction> recoveryAction) {
  // The recovery action is overwritten even when none is given, so the action of an earlier error
  // cannot stay beside a new message.
  _actionError = std::move(message);
  _actionErrorRecoveryAction = recoveryAction;
}

void HomeViewModel::_clearActionError() {
  // These four belong together: the reason overrides the customer presentation, and the
  // failed-disconnect flag steers the next retry.
  _connectFailureReason.reset();
  _actionError.reset();
  _actionErrorRecoveryAction.reset();
  _disconnectFailed = false;
}

void HomeViewModel::clearError() {
  if (!_actionError) return;
  _clearActionError();
  _safeNotifyListeners();
}

// ---- Tunnel actions

Future<std::exception_ptr> HomeViewModel::_failureOf(std::function<Future<void>()> call) {
  // The callable is taken by value so that it and its captures live in the coroutine frame across
  // the await. The try covers both a throw from the call itself and a failed future; an empty
  // std::function also ends up here, as std::bad_function_call. Returning the exception lets
  // callers await further and handle it outside a catch block.
  try {
    Future<void> pending = call();
    co_await pending;
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

// The coroutines work through a shared_ptr they own, so the view model outlives a pending callback
// even if its owner lets go. This requires the object to be held by a shared_ptr already;
// otherwise shared_from_this throws.
Future<void> HomeViewModel::connect() { return _connect(shared_from_this()); }
Future<void> HomeViewModel::disconnect() { return _disconnect(shared_from_this()); }
Future<void> HomeViewModel::reconnect() { return _reconnect(shared_from_this()); }
Future<void> HomeViewModel::retryConnection() { return _retryConnection(shared_from_this()); }
Future<void> HomeViewModel::pause(int minutes) { return _pause(shared_from_this(), minutes); }
Future<void> HomeViewModel::resume() { return _resume(shared_from_this()); }

Future<void> HomeViewModel::_connect(std::shared_ptr<HomeViewModel> self) {
  if (self->_busy || !self->canConnect()) co_return;
  // The generation marks who owns the lock. If this connect takes 1 and a disconnect then takes 2,
  // the connect's late end sees 1 against 2 and leaves the state alone.
  const int64_t generation = ++self->_actionGeneration;
  // All flags are set before the first await, so a second connect in the same turn is refused. The
  // in-flight flag opens the gap in canDisconnect; the hold keeps the display on connecting until
  // the tunnel reports progress.
  self->_busy = true;
  self->_connectInFlight = true;
  self->_holdConnectPhase = true;
  self->_clearActionError();
  self->_safeNotifyListeners();

  Future<std::exception_ptr> attempt = _failureOf(self->_callbacks.onConnect);
  const std::exception_ptr failure = co_await attempt;

  std::exception_ptr handlingFailure;
  if (failure && generation == self->_actionGeneration) {
    try {
      // The hold must go before the presentation is built, because canonicalCustomerState reports
      // a held connect as preparing, with active access and no error code.
      self->_holdConnectPhase = false;
      const CustomerConnectFailureReason reason =
          product_truth::customerConnectFailureReasonFromError(failure);
      // An unknown failure stores no reason, so the customer presentation is not replaced by a
      // failure's own.
      if (reason == CustomerConnectFailureReason::unknown) {
        self->_setActionError(homeText(*self->_localizations, "Couldn’t connect. Try again.",
                                       "Не удалось подключиться. Попробуйте ещё раз."),
                              CustomerRecoveryAction::retryConnection);
      } else {
        self->_connectFailureReason = reason;
        const auto presentation = product_truth::customerConnectFailurePresentation(
            self->canonicalCustomerState(), reason);
        self->_setActionError(product_truth::localizedBody(presentation, *self->_localizations),
                              presentation.primaryAction);
      }
    } catch (...) {
      // Kept until the lock is released below; leaving at once would keep _busy set and block
      // later actions.
      handlingFailure = std::current_exception();
    }
  }
  // On success the hold stays on: the callback's return does not prove that the tunnel has moved,
  // so a later snapshot ends it.
  if (generation == self->_actionGeneration) {
    self->_connectInFlight = false;
    self->_busy = false;
    self->_safeNotifyListeners();
  }
  if (handlingFailure) std::rethrow_exception(handlingFailure);
}

Future<void> HomeViewModel::_disconnect(std::shared_ptr<HomeViewModel> self) {
  if (!self->canDisconnect()) co_return;
  const int64_t generation = ++self->_actionGeneration;
  self->_busy = true;
  // Closes the gap in canDisconnect, so a second disconnect is refused while this one runs, even
  // if the phase still says connected.
  self->_connectInFlight = false;
  self->_holdConnectPhase = false;
  self->_clearActionError();
  self->_reconnectLabel.reset();
  self->_reconnectRoutingMode.reset();
  self->_safeNotifyListeners();

  Future<std::exception_ptr> attempt = _failureOf(self->_callbacks.onDisconnect);
  const std::exception_ptr failure = co_await attempt;
  if (failure) {
    // The tunnel may still report connected after this, so the flag is what makes retryConnection
    // disconnect again instead of reconnecting.
    self->_disconnectFailed = true;
    self->_setActionError(homeText(*self->_localizations, "Couldn’t disconnect. Try again.",
                                   "Не удалось отключиться. Попробуйте ещё раз."),
                          CustomerRecoveryAction::retryConnection);
  }
  if (generation == self->_actionGeneration) {
    self->_busy = false;
    self->_safeNotifyListeners();
  }
}

Future<void> HomeViewModel::_reconnect(std::shared_ptr<HomeViewModel> self) {
  if (!self->canReconnect()) co_return;
  self->_busy = true;
  self->_holdConnectPhase = false;
  self->_clearActionError();
  // The label and the routing mode mark a reconnect as pending. The mode is kept so that a
  // connected snapshot in another mode is not mistaken for its result.
  self->_reconnectLabel = homeText(*self->_localizations, "Reconnecting…", "Переподключение…");
  self->_reconnectRoutingMode = self->_routingMode;
  self->_safeNotifyListeners();

  Future<std::exception_ptr> attempt = _failureOf(self->_callbacks.onReconnect);
  const std::exception_ptr failure = co_await attempt;
  if (failure) {
    self->_setActionError(homeText(*self->_localizations, "Couldn’t reconnect. Try again.",
                                   "Не удалось переподключиться. Попробуйте ещё раз."),
                          CustomerRecoveryAction::retryConnection);
    // Without this a failed reconnect would go on being displayed as connecting although the
    // tunnel never changed.
    self->_reconnectLabel.reset();
    self->_reconnectRoutingMode.reset();
  }
  // A successful reconnect keeps its label until a snapshot settles it.
  self->_busy = false;
  self->_safeNotifyListeners();
}

Future<void> HomeViewModel::_retryConnection(std::shared_ptr<HomeViewModel> self) {
  // In these cases a retry means stopping the tunnel, and no connect follows in the same call; the
  // user connects again once the phase allows it.
  if (self->_disconnectFailed ||
      (self->_snapshot.phase == TunnelPhase::error && !self->_isRetryConnectSafeError())) {
    if (self->canDisconnect()) {
      Future<void> pending = self->disconnect();
      co_await pending;
    }
    co_return;
  }
  // A connected tunnel is reconnected; idle or a retry-safe error makes canReconnect false and
  // falls to connect. The chosen action checks its own enablement again.
  Future<void> pending = self->canReconnect() ? self->reconnect() : self->connect();
  co_await pending;
}

Future<void> HomeViewModel::_pause(std::shared_ptr<HomeViewModel> self, int minutes) {
  // Durations other than 5, 15 and 60 minutes are ignored without an error message.
  if (!self->canPause() || (minutes != 5 && minutes != 15 && minutes != 60)) co_return;
  self->_busy = true;
  self->_clearActionError();
  self->_safeNotifyListeners();
  // Binds the minutes, since _failureOf takes a callable without arguments.
  auto call = [self, minutes] { return self->_callbacks.onPause(minutes); };
  Future<std::exception_ptr> attempt = _failureOf(call);
  const std::exception_ptr failure = co_await attempt;
  if (failure) {
    // The platform-specific refusals of other systems are not built here.
    self->_setActionError(
        homeText(*self->_localizations, "Couldn't pause.", "Не удалось поставить на паузу."));
  }
  self->_busy = false;
  self->_safeNotifyListeners();
}

Future<void> HomeViewModel::_resume(std::shared_ptr<HomeViewModel> self) {
  if (self->_busy || !self->isPaused() || !self->_callbacks.onResume) co_return;
  self->_busy = true;
  self->_clearActionError();
  self->_safeNotifyListeners();
  Future<std::exception_ptr> attempt = _failureOf(self->_callbacks.onResume);
  const std::exception_ptr failure = co_await attempt;
  if (failure) {
    self->_setActionError(homeText(*self->_localizations, "Couldn't turn protection back on.",
                                   "Не удалось включить защиту."),
                          CustomerRecoveryAction::connect);
  }
  self->_busy = false;
  self->_safeNotifyListeners();
}

// ---- Locations

Future<bool> HomeViewModel::selectPreferredLocation(std::optional<std::string> countryCode,
                                                    std::optional<std::string> name,
                                                    std::optional<std::string> subtitle) {
  return _selectPreferredLocation(shared_from_this(), std::move(countryCode), std::move(name),
                                  std::move(subtitle));
}

Future<bool> HomeViewModel::_selectPreferredLocation(std::shared_ptr<HomeViewModel> self,
                                                     std::optional<std::string> countryCode,
                                                     std::optional<std::string> name,
                                                     std::optional<std::string> subtitle) {
  // 1.
  const HomePreferredLocation previous = self->_preferred;
  const auto previousCode = normalizedCode(previous.countryCode);
  const auto nextCode = normalizedCode(countryCode);
  const auto automaticCode = normalizedCode(self->_locations().automaticCountryCode());
  // 2.
  if (!nextCode) {
    self->clearPreferredLocation();
  } else {
    // The name and subtitle are stored as given, the code in its normalised form.
    self->updatePreferredLocation(std::move(name), std::move(subtitle), nextCode);
  }
  // 3.
  const bool codeUnchanged = previousCode == nextCode;
  // An unchanged choice needs no reconnect if the automatic country is unknown or already matches.
  // With DE chosen before and now but NL as the automatic country, the tunnel still has to move;
  // with NL in all three places it does not.
  if (self->displayPhase() != HomeDisplayPhase::connected ||
      (codeUnchanged && (!nextCode || !automaticCode || automaticCode == nextCode))) {
    co_return true;
  }
  // 4.
  Future<void> pending = self->reconnect();
  co_await pending;
  const auto automaticNow = normalizedCode(self->_locations().automaticCountryCode());
  // _failureOf catches the callback's failure, so it shows up as an action error rather than an
  // exception. The choice stands despite an error if the tunnel is connected and the automatic
  // country is now the one asked for.
  if (!self->_actionError ||
      (self->_snapshot.phase == TunnelPhase::connected && nextCode && automaticNow == nextCode)) {
    co_return true;
  }
  // 5.
  if (!previousCode) {
    self->clearPreferredLocation();
  } else {
    self->updatePreferredLocation(previous.name, previous.subtitle, previousCode);
  }
  co_return false;
}

Future<void> HomeViewModel::selectQuickLocation(std::string countryCode) {
  // Uppercased before the check, which accepts capitals only: " de " is passed on as "DE", while
  // "DEU" ends in a finished future without reaching the callback.
  std::string code = base::text::asciiUpper(base::text::trimSpace(countryCode));
  if (!isTwoLetterCode(code) || !_callbacks.onSelectQuickLocation) {
    return Future<void>::ready();
  }
  return _callbacks.onSelectQuickLocation(std::move(code));
}

}  // namespace clientcore::home

/*
 * Keeps the settings snapshot for the page and changes it optimistically: a setter that alters
 * something shows the new value at once, then writes it to the repository and, for some settings,
 * runs an outside action. The shared coroutines differ in what a failure undoes: the write alone,
 * write and action together, or nothing once the write has succeeded. Failures are mostly reported
 * through error_ and a listener call rather than to the awaiting caller. Each coroutine holds a
 * shared_ptr to the view model, so it stays alive while a step is pending, even after dispose().
 */
#include "client/src/features/settings/presentation/settings_view_model.h"

#include <exception>
#include <utility>
#include <vector>

#include "base/async/call_as_future.h"
#include "client/src/features/vpn/application/connect_candidates.h"

namespace clientcore::settings {
namespace {

using base::async::Future;

// An absent action is done at once; one that throws before it has a future fails the same way.
template <typename F, typename... Args>
Future<void> runAction(const F& action, Args... args) {
  if (!action) return Future<void>::ready();
  return base::async::callAsFuture(action, std::move(args)...);
}

// Awaits the future and tells whether it failed, swallowing the failure.
Future<std::exception_ptr> settle(Future<void> step) {
  try {
    co_await step;
  } catch (...) {
    // Handing the failure back as a value lets callers await recovery steps, which C++ forbids
    // inside a catch block. Null means success, so a true result selects the failure branch.
    co_return std::current_exception();
  }
  co_return nullptr;
}

// Starts the step and settles it. Going through callAsFuture means that a step which throws before
// returning a future is reported like one that fails later.
Future<std::exception_ptr> settleCall(std::function<Future<void>()> step) {
  Future<void> started = base::async::callAsFuture(step);
  return settle(std::move(started));
}

}  // namespace

// Brings a config into the form that is stored and compared. The platform support level is always
// dropped, and the rule source is dropped unless the mode is none. setAppSplitTunnel() compares
// after this step, so a config that differs only in dropped fields counts as no change.
runtime::AppSplitTunnelConfig normalizedStoredAppSplitTunnel(
    const runtime::AppSplitTunnelConfig& config) {
  runtime::AppSplitTunnelConfig normalized = config.normalizedForAndroid();
  return normalized.copyWith(
      {.clearPlatformSupportLevel = true,
       .clearRuleSource = normalized.mode != runtime::AppSplitTunnelMode::none});
}

// The setters call shared_from_this(), which needs the object to be owned by a shared_ptr already,
// so instances have to come from here.
std::shared_ptr<SettingsViewModel> SettingsViewModel::create(
    std::shared_ptr<SettingsRepository> repository, SettingsViewModelActions actions) {
  return std::shared_ptr<SettingsViewModel>(
      new SettingsViewModel(std::move(repository), std::move(actions)));
}

SettingsViewModel::SettingsViewModel(std::shared_ptr<SettingsRepository> repository,
                                     SettingsViewModelActions actions)
    : repository_(std::move(repository)), actions_(std::move(actions)) {}

uint64_t SettingsViewModel::addListener(std::function<void()> listener) {
  const uint64_t id = ++nextListener_;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void SettingsViewModel::removeListener(uint64_t id) { listeners_.erase(id); }

// Does nothing once disposed. Operations still in flight may therefore finish and update the state
// without calling into a page that has gone.
void SettingsViewModel::_safeNotifyListeners() {
  if (_disposed) return;
  // A listener may add or remove listeners while it runs.
  std::vector<std::function<void()>> current;
  // The calls run over a copy, so a listener removed during the pass is still called in it, and
  // one added waits for the next pass.
  current.reserve(listeners_.size());
  for (const auto& entry : listeners_) current.push_back(entry.second);
  for (const auto& listener : current) listener();
}

void SettingsViewModel::clearError() {
  if (!error_) return;
  error_.reset();
  _safeNotifyListeners();
}

void SettingsViewModel::dispose() {
  _disposed = true;
  listeners_.clear();
}

// Replaces the snapshot and drops the previous error before listeners run, so they never see the
// new value next to an old error. A setter called with the current value returns before this and
// leaves the error standing.
void SettingsViewModel::show(SettingsSnapshot next) {
  snapshot_ = std::move(next);
  error_.reset();
  _safeNotifyListeners();
}

// Sets the error and notifies. A caller that rolls back must restore snapshot_ first, so that
// listeners get the old value and the error in one redraw.
void SettingsViewModel::fail(SettingsError error) {
  error_ = error;
  _safeNotifyListeners();
}

// ---- Load and the diagnostics clean-up

Future<void> SettingsViewModel::load() { return loadOf(shared_from_this()); }

Future<void> SettingsViewModel::loadOf(std::shared_ptr<SettingsViewModel> self) {
  self->isLoading_ = true;
  self->error_.reset();
  self->_safeNotifyListeners();
  bool failed = false;
  try {
    Future<SettingsSnapshot> loading = self->repository_->load();
    // The loaded snapshot is kept even if a later step throws; loadFailed is then reported over
    // the fresh values.
    self->snapshot_ = co_await loading;
    Future<bool> pending = self->repository_->isDiagnosticsCleanupPending();
    self->diagnosticsCleanupPending_ = co_await pending;
    // A pending clean-up outranks a consent that is still on in the loaded settings. The snapshot
    // is switched off only after the repository call has succeeded.
    if (self->diagnosticsCleanupPending_ && self->snapshot_.diagnosticsConsent) {
      Future<void> clearing = self->repository_->setDiagnosticsConsent();
      co_await clearing;
      self->snapshot_ = self->snapshot_.copyWith({.diagnosticsConsent = false});
    }
    // A step that fails inside the clean-up is caught there and leaves diagnosticsCleanupFailed,
    // so it is not turned into loadFailed here.
    if (self->diagnosticsCleanupPending_) {
      Future<void> cleanup = self->_completeDiagnosticsCleanup();
      co_await cleanup;
    }
  } catch (...) {
    failed = true;
  }
  if (failed) self->error_ = SettingsError::loadFailed;
  self->isLoading_ = false;
  self->_safeNotifyListeners();
}

Future<void> SettingsViewModel::_completeDiagnosticsCleanup() {
  // A second caller does not wait for the running clean-up: it gets a future that is already done.
  if (_diagnosticsCleanupInFlight) return Future<void>::ready();
  return cleanupOf(shared_from_this());
}

Future<void> SettingsViewModel::cleanupOf(std::shared_ptr<SettingsViewModel> self) {
  self->_diagnosticsCleanupInFlight = true;
  self->diagnosticsCleanupPending_ = true;
  bool failed = false;
  try {
    // The flag is stored before the action runs and cleared only after it succeeds. If the program
    // stops in between, the next load finds the flag and repeats the clean-up.
    Future<void> marking = self->repository_->setDiagnosticsCleanupPending(true);
    co_await marking;
    Future<void> clearing = runAction(self->actions_.onDiagnosticsConsentChanged, false);
    co_await clearing;
    Future<void> unmarking = self->repository_->setDiagnosticsCleanupPending(false);
    co_await unmarking;
    self->diagnosticsCleanupPending_ = false;
    self->error_.reset();
  } catch (...) {
    failed = true;
  }
  // Recovery waits until the catch block is left, because it has to await. It marks the flag again
  // since the failed step may have been the one clearing it, and a failure of this write is
  // swallowed.
  if (failed) {
    self->error_ = SettingsError::diagnosticsCleanupFailed;
    // The next load retries while the flag stays set.
    Future<std::exception_ptr> remark =
        settle(self->repository_->setDiagnosticsCleanupPending(true));
    co_await remark;
  }
  // Reset before listeners run, so that one which calls load() in response can start a new
  // clean-up.
  self->_diagnosticsCleanupInFlight = false;
  self->_safeNotifyListeners();
}

// ---- Pattern 1: persist only

template <typename T>
Future<void> SettingsViewModel::persistOnly(std::shared_ptr<SettingsViewModel> self, T old,
                                            std::function<Future<void>()> write,
                                            std::function<void(SettingsSnapshot&, const T&)> assign,
                                            std::optional<SettingsError> onFailure) {
  Future<std::exception_ptr> writing = settleCall(write);
  if (!(co_await writing)) co_return;
  // Starts from the snapshot as it is now, not as it was before the write. If startMinimized
  // changes while a reminder write is pending and that write fails, only reminder goes back and
  // the newer startMinimized stays.
  SettingsSnapshot back = self->snapshot_;
  assign(back, old);
  self->snapshot_ = std::move(back);
  // Without an error code the old value simply reappears, and listeners are still told.
  if (onFailure) self->error_ = *onFailure;
  self->_safeNotifyListeners();
}

Future<void> SettingsViewModel::setReminder(bool value) {
  const bool old = snapshot_.reminder;
  if (value == old) return Future<void>::ready();
  show(snapshot_.copyWith({.reminder = value}));
  // The lambda holds the repository itself, so the write does not depend on this.
  auto repo = repository_;
  return persistOnly<bool>(
      shared_from_this(), old, [repo, value] { return repo->setReminder(value); },
      [](SettingsSnapshot& s, const bool& v) { s.reminder = v; },
      SettingsError::reminderUpdateFailed);
}

Future<void> SettingsViewModel::setStartMinimized(bool value) {
  const bool old = snapshot_.startMinimized;
  if (value == old) return Future<void>::ready();
  show(snapshot_.copyWith({.startMinimized = value}));
  auto repo = repository_;
  return persistOnly<bool>(
      shared_from_this(), old, [repo, value] { return repo->setStartMinimized(value); },
      [](SettingsSnapshot& s, const bool& v) { s.startMinimized = v; },
      SettingsError::startMinimizedUpdateFailed);
}

Future<void> SettingsViewModel::setDesktopCloseAction(DesktopCloseAction value) {
  const DesktopCloseAction old = snapshot_.desktopCloseAction;
  if (value == old) return Future<void>::ready();
  show(snapshot_.copyWith({.desktopCloseAction = value}));
  auto repo = repository_;
  return persistOnly<DesktopCloseAction>(
      shared_from_this(), old, [repo, value] { return repo->setDesktopCloseAction(value); },
      [](SettingsSnapshot& s, const DesktopCloseAction& v) { s.desktopCloseAction = v; },
      SettingsError::closeButtonUpdateFailed);
}

Future<void> SettingsViewModel::setDesktopUpdaterState(DesktopUpdaterUxState value) {
  DesktopUpdaterUxState old = snapshot_.desktopUpdaterState;
  if (value == old) return Future<void>::ready();
  show(snapshot_.copyWith({.desktopUpdaterState = value}));
  auto repo = repository_;
  // A failed write shows the old state again without an error.
  return persistOnly<DesktopUpdaterUxState>(
      shared_from_this(), std::move(old),
      [repo, value] { return repo->setDesktopUpdaterState(value); },
      [](SettingsSnapshot& s, const DesktopUpdaterUxState& v) { s.desktopUpdaterState = v; },
      std::nullopt);
}

// ---- Pattern 2: persist and act, all rolled back together

Future<void> SettingsViewModel::setKillSwitchEnabled(bool value) {
  const KillSwitchMode old = snapshot_.killSwitch;
  // The snapshot holds a mode while the caller passes on or off, so any mode other than off counts
  // as on. With strict stored, a call with true is no change and leaves strict alone.
  if (value == (old != KillSwitchMode::off)) return Future<void>::ready();
  show(snapshot_.copyWith({.killSwitchEnabled = value}));
  return killSwitchOf(shared_from_this(), value, old);
}

// Writes first and acts second, so a failed write means the action never runs. One rollback serves
// both failures.
Future<void> SettingsViewModel::killSwitchOf(std::shared_ptr<SettingsViewModel> self, bool value,
                                             KillSwitchMode old) {
  std::exception_ptr failure;
  try {
    Future<void> writing = self->repository_->setKillSwitchEnabled(value);
    co_await writing;
    Future<void> acting = runAction(self->actions_.onKillSwitchChanged, value);
    co_await acting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The page gets the old mode and the error at once, before the slower restore of the store,
  // whose own failure is swallowed.
  self->snapshot_ = self->snapshot_.copyWith({.killSwitch = old});
  self->fail(SettingsError::killSwitchUpdateFailed);
  // The exact old mode goes back: strict stays strict.
  Future<std::exception_ptr> restoring = settle(self->repository_->setKillSwitch(old));
  co_await restoring;
}

Future<void> SettingsViewModel::setLaunchOnStartup(bool value) {
  if (value == snapshot_.launchOnStartup) return Future<void>::ready();
  show(snapshot_.copyWith({.launchOnStartup = value}));
  return launchOnStartupOf(shared_from_this(), value);
}

Future<void> SettingsViewModel::launchOnStartupOf(std::shared_ptr<SettingsViewModel> self,
                                                  bool value) {
  // The setter has returned early for an equal value, so the old value must be the opposite one.
  const bool old = !value;
  std::exception_ptr failure;
  try {
    Future<void> writing = self->repository_->setLaunchOnStartup(value);
    co_await writing;
    Future<void> acting = runAction(self->actions_.onLaunchOnStartupChanged, value);
    co_await acting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  self->snapshot_ = self->snapshot_.copyWith({.launchOnStartup = old});
  self->fail(SettingsError::launchAtLoginUpdateFailed);
  // Restores the store whichever step failed. For a switch to true whose action fails, the
  // sequence is write true, action true, write false, action false.
  Future<std::exception_ptr> restoring = settle(self->repository_->setLaunchOnStartup(old));
  // If the store cannot be restored, the action is not run with the old value either.
  if (co_await restoring) co_return;
  Future<std::exception_ptr> undoing =
      settle(runAction(self->actions_.onLaunchOnStartupChanged, old));
  co_await undoing;
}

Future<void> SettingsViewModel::setAutoConnect(bool value) {
  if (value == snapshot_.autoConnect) return Future<void>::ready();
  show(snapshot_.copyWith({.autoConnect = value}));
  return autoConnectOf(shared_from_this(), value);
}

Future<void> SettingsViewModel::autoConnectOf(std::shared_ptr<SettingsViewModel> self, bool value) {
  const bool old = !value;
  bool wasArmed = false;
  try {
    // Has to be read before the write below, which can erase it; the rollback needs to know what
    // to put back.
    Future<bool> armed = self->repository_->isAutoConnectArmed();
    wasArmed = co_await armed;
  } catch (...) {
    wasArmed = false;  // unreadable counts as not armed
  }
  std::exception_ptr failure;
  try {
    // Switching off also clears the armed flag in the store.
    Future<void> writing = self->repository_->setAutoConnect(value);
    co_await writing;
    Future<void> acting = runAction(self->actions_.onAutoConnectChanged, value);
    co_await acting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  self->snapshot_ = self->snapshot_.copyWith({.autoConnect = old});
  self->fail(SettingsError::autoConnectUpdateFailed);
  Future<std::exception_ptr> restoring = settle(self->repository_->setAutoConnect(old));
  // The action is run again only when the old value is back in the store. The armed flag is
  // handled after this either way.
  if (!(co_await restoring)) {
    Future<std::exception_ptr> undoing =
        settle(runAction(self->actions_.onAutoConnectChanged, old));
    co_await undoing;
  }
  // Comes last because restoring the setting may itself clear the flag. Say auto-connect was on
  // and armed and switching it off fails in the action: the store is set to true again, the action
  // runs with true, and the flag is marked. Had it not been armed, it is cleared instead.
  Future<std::exception_ptr> rearming =
      settle(wasArmed ? self->repository_->markAutoConnectArmed()
                      : self->repository_->clearAutoConnectArmed());
  co_await rearming;
}

// ---- Pattern 3: persist, then act; a failed action keeps the new value

Future<void> SettingsViewModel::persistThenAct(
    std::shared_ptr<SettingsViewModel> self, std::function<Future<void>()> write,
    std::function<void(SettingsSnapshot&)> restoreOld, SettingsError writeError,
    std::function<Future<void>()> act, std::function<SettingsError(std::exception_ptr)> actError) {
  Future<std::exception_ptr> writing = settleCall(write);
  if (co_await writing) {
    // Works on the current snapshot, so that fields changed during the write keep their newer
    // values.
    SettingsSnapshot back = self->snapshot_;
    restoreOld(back);
    self->snapshot_ = std::move(back);
    self->fail(writeError);
    co_return;
  }
  Future<std::exception_ptr> acting = settleCall(act);
  if (std::exception_ptr failure = co_await acting) self->fail(actError(failure));
}

Future<void> SettingsViewModel::setAllowLanAccess(bool value) {
  if (value == snapshot_.allowLanAccess) return Future<void>::ready();
  show(snapshot_.copyWith({.allowLanAccess = value}));
  auto repo = repository_;
  // The action is copied along with the repository pointer, so both later steps run without
  // reaching into this.
  auto action = actions_.onLanAccessChanged;
  return persistThenAct(
      shared_from_this(), [repo, value] { return repo->setAllowLanAccess(value); },
      [value](SettingsSnapshot& s) { s.allowLanAccess = !value; }, SettingsError::lanUpdateFailed,
      [action, value] { return runAction(action, value); },
      [](std::exception_ptr) { return SettingsError::lanReconnectFailed; });
}

Future<void> SettingsViewModel::setRoutingMode(runtime::RoutingMode value) {
  const runtime::RoutingMode old = snapshot_.routingMode;
  if (value == old) return Future<void>::ready();
  show(snapshot_.copyWith({.routingMode = value}));
  auto repo = repository_;
  auto action = actions_.onRoutingModeChanged;
  return persistThenAct(
      shared_from_this(), [repo, value] { return repo->setRoutingMode(value); },
      [old](SettingsSnapshot& s) { s.routingMode = old; }, SettingsError::routingUpdateFailed,
      [action, value] { return runAction(action, value); },
      [](std::exception_ptr failure) {
        try {
          std::rethrow_exception(failure);
        } catch (const vpn::ManagedFastSmartRoutingUnsupported&) {
          return SettingsError::fastRequiresFullTunnel;
        } catch (...) {
          return SettingsError::routingReconnectRequired;
        }
      });
}

Future<void> SettingsViewModel::setAppSplitTunnel(runtime::AppSplitTunnelConfig value) {
  // Everything below uses the normalized config: the comparison, the snapshot, the store and the
  // action get the same value.
  runtime::AppSplitTunnelConfig next = normalizedStoredAppSplitTunnel(value);
  runtime::AppSplitTunnelConfig old = snapshot_.appSplitTunnel;
  if (next == old) return Future<void>::ready();
  show(snapshot_.copyWith({.appSplitTunnel = next}));
  auto repo = repository_;
  auto action = actions_.onAppSplitTunnelChanged;
  return persistThenAct(
      shared_from_this(), [repo, next] { return repo->setAppSplitTunnel(next); },
      [old](SettingsSnapshot& s) { s.appSplitTunnel = old; },
      SettingsError::splitTunnelUpdateFailed, [action, next] { return runAction(action, next); },
      [](std::exception_ptr) { return SettingsError::splitTunnelReconnectRequired; });
}

Future<void> SettingsViewModel::setLocalSiteRules(runtime::LocalSiteRules value) {
  runtime::LocalSiteRules old = snapshot_.localSiteRules;
  if (value == old) return Future<void>::ready();
  show(snapshot_.copyWith({.localSiteRules = value}));
  auto repo = repository_;
  auto action = actions_.onSiteRulesChanged;
  return persistThenAct(
      shared_from_this(), [repo, value] { return repo->setLocalSiteRules(value); },
      [old](SettingsSnapshot& s) { s.localSiteRules = old; }, SettingsError::siteRulesUpdateFailed,
      [action] { return runAction(action); },
      [](std::exception_ptr) { return SettingsError::routingReconnectRequired; });
}

Future<void> SettingsViewModel::setPushNotifications(bool value) {
  if (value == snapshot_.pushNotifications) return Future<void>::ready();
  show(snapshot_.copyWith({.pushNotifications = value}));
  auto repo = repository_;
  auto action = actions_.onPushNotificationsChanged;
  return persistThenAct(
      shared_from_this(), [repo, value] { return repo->setPushNotifications(value); },
      [value](SettingsSnapshot& s) { s.pushNotifications = !value; },
      SettingsError::notificationsUpdateFailed,
      [action, value] { return runAction(action, value); },
      [](std::exception_ptr) { return SettingsError::notificationsRegistrationDeferred; });
}

// ---- Sign-out

Future<void> SettingsViewModel::signOut() { return signOutOf(shared_from_this()); }

// Clears an earlier error first, so a retry does not start with the old message showing. Success
// changes nothing in the snapshot and sends no second notice; whatever follows a sign-out is up to
// the action.
Future<void> SettingsViewModel::signOutOf(std::shared_ptr<SettingsViewModel> self) {
  self->error_.reset();
  self->_safeNotifyListeners();
  Future<std::exception_ptr> leaving = settle(runAction(self->actions_.onSignOut));
  if (co_await leaving) self->fail(SettingsError::signOutFailed);
}

}  // namespace clientcore::settings

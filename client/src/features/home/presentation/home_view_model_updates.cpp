// The home's client-update state: the verdict, the mirror of the desktop updater's progress and
// the update actions. Update actions run one at a time, apart from the tunnel actions.

#include "client/src/features/home/presentation/home_texts.h"
#include "client/src/features/home/presentation/home_view_model.h"
#include "client/src/features/settings/data/desktop_updater_errors.h"

namespace clientcore::home {
namespace {

using base::async::Future;
using product_truth::CustomerRecoveryAction;
using settings::DesktopUpdaterPhase;
using settings::DesktopUpdaterUxState;

// A fresh mirror state: no error, no retry, no progress.
DesktopUpdaterUxState freshUpdaterState(DesktopUpdaterPhase phase,
                                        std::optional<std::string> targetVersion) {
  DesktopUpdaterUxState state;
  state.phase = phase;
  state.targetVersion = std::move(targetVersion);
  return state;
}

}  // namespace

// A verdict equal to the current one leaves the updater's progress alone; an unequal one starts
// the mirror anew. With a cta the mirror takes the target version and the phase updateAvailable or
// idle, by requirement.available; without a cta it falls back to the default state.
void HomeViewModel::updateUpdateRequirement(const HomeUpdateRequirementState& requirement) {
  // 1.
  if (requirement == _updateRequirement) return;
  // 2.
  _updateRequirement = requirement;
  // The openUpdate recovery marks an error as one of the update actions below, which a new verdict
  // makes stale. An error with another recovery stays on screen.
  if (_actionErrorRecoveryAction == CustomerRecoveryAction::openUpdate) _clearActionError();
  _updateStatusMessage.reset();
  // 3.
  if (!requirement.cta) {
    _desktopUpdaterState = DesktopUpdaterUxState();
  } else {
    _desktopUpdaterState = freshUpdaterState(
        requirement.available ? DesktopUpdaterPhase::updateAvailable : DesktopUpdaterPhase::idle,
        requirement.targetVersion);
  }
  // 4.
  _safeNotifyListeners();
}

void HomeViewModel::updateDesktopUpdaterState(const DesktopUpdaterUxState& state) {
  // Equal states stop here, so a repeated progress report does not make the listeners rebuild.
  if (state == _desktopUpdaterState) return;
  _desktopUpdaterState = state;
  _safeNotifyListeners();
}

std::optional<updates::UpdateCta> HomeViewModel::availableUpdateCta() const {
  // A required update is never offered as an optional one: with required and available both true
  // this gives nothing.
  if (_updateRequirement.required || !_updateRequirement.available) return std::nullopt;
  return _updateRequirement.cta;
}

std::optional<std::string> HomeViewModel::availableUpdateReason() const {
  // The same test as in availableUpdateCta, so the reason and the cta appear and vanish together.
  if (_updateRequirement.required || !_updateRequirement.available) return std::nullopt;
  return _updateRequirement.reason;
}

void HomeViewModel::requestDesktopUpdatePrompt() {
  // A counter, not a flag: two requests in a row still give two different values, so the second is
  // not lost on a listener that compares with the last value it saw.
  ++_desktopUpdatePromptRequests;
  _safeNotifyListeners();
}

bool HomeViewModel::consumeDesktopUpdateDialogConfirmation() {
  // Reads and clears in one step, so one confirmation is consumed once: the first call gives true,
  // the next false until the flag is set again.
  return std::exchange(_desktopUpdateConfirmedInDialog, false);
}

// ---- Updater mirror: only an action run by the platform's updater moves it.

void HomeViewModel::_markDesktopUpdaterProgress() {
  if (!_updateRequirement.cta || !_updateRequirement.cta->usesManagedInstaller()) return;
  // The fresh state also drops the error and retry fields of an earlier failed attempt.
  _desktopUpdaterState =
      freshUpdaterState(DesktopUpdaterPhase::downloading, _updateRequirement.targetVersion);
}

void HomeViewModel::_markDesktopUpdaterLaunched() {
  if (!_updateRequirement.cta || !_updateRequirement.cta->usesManagedInstaller()) return;
  // The updater may have reported through updateDesktopUpdaterState while the open callback was
  // awaited. These phases are kept, since installing would move the mirror backwards or hide an
  // error: restartReady stays, while downloading becomes installing.
  switch (_desktopUpdaterState.phase) {
    case DesktopUpdaterPhase::verifying:
    case DesktopUpdaterPhase::installing:
    case DesktopUpdaterPhase::restartReady:
    case DesktopUpdaterPhase::installed:
    case DesktopUpdaterPhase::error:
      return;
    default:
      break;
  }
  _desktopUpdaterState =
      freshUpdaterState(DesktopUpdaterPhase::installing, _updateRequirement.targetVersion);
}

void HomeViewModel::_markDesktopUpdaterError(std::exception_ptr error) {
  if (!_updateRequirement.cta || !_updateRequirement.cta->usesManagedInstaller()) return;
  // The classifier gets the view model's clock and supplies the message, the kind and the retry
  // times, which are copied into the mirror as they are.
  const auto decision = settings::classifyDesktopUpdaterRetry(error, *_clock);
  DesktopUpdaterUxState state =
      freshUpdaterState(DesktopUpdaterPhase::error, _updateRequirement.targetVersion);
  state.errorMessage = decision.message;
  state.errorKind = decision.kind;
  state.retryDelayMs = decision.retryDelayMs;
  state.nextRetryAt = decision.nextRetryAt;
  // The state is built anew for each failure, so this does not count up over repeated failures.
  state.retryAttempt = 1;
  _desktopUpdaterState = std::move(state);
}

// ---- Update actions

Future<void> HomeViewModel::openUpdate() {
  // Required wins over available. With neither, the fallback runs, and it does nothing without a
  // cta.
  if (_updateRequirement.required) return openRequiredUpdate();
  if (_updateRequirement.available) return openAvailableUpdate();
  return openFallbackUpdate();
}

Future<void> HomeViewModel::openRequiredUpdate() {
  // A skipped call returns a finished future, so the caller cannot tell it from a completed
  // update.
  if (!_updateRequirement.required || _updateActionInFlight) return Future<void>::ready();
  // The coroutine gets an owning pointer instead of this, which keeps the view model alive until
  // the callback has ended. It requires that the view model is itself owned by a shared_ptr.
  return _openUpdate(shared_from_this(), true);
}

Future<void> HomeViewModel::openAvailableUpdate() {
  if (_updateRequirement.required || !_updateRequirement.available || _updateActionInFlight) {
    return Future<void>::ready();
  }
  return _openUpdate(shared_from_this(), false);
}

Future<void> HomeViewModel::openFallbackUpdate() {
  // A cta is enough here: neither required nor available is looked at.
  if (!_updateRequirement.cta || _updateActionInFlight) return Future<void>::ready();
  return _openFallbackUpdate(shared_from_this());
}

Future<void> HomeViewModel::restartToUpdate() {
  if (_updateActionInFlight) return Future<void>::ready();
  return _restartToUpdate(shared_from_this());
}

Future<void> HomeViewModel::dismissAvailableUpdate() {
  // A required update cannot be dismissed.
  if (_updateRequirement.required || !_updateRequirement.available) return Future<void>::ready();
  return _dismissAvailableUpdate(shared_from_this());
}

// Shows the progress first, then awaits the callback and settles into one of three ends:
// cancelled, launched or failed. Each end leaves the status message, the mirror and the error
// consistent before the last notification.
Future<void> HomeViewModel::_openUpdate(std::shared_ptr<HomeViewModel> self, bool required) {
  // Used before the await only. The texts after it read _localizations again, so they follow the
  // localizations in force by then.
  const auto& l10n = *self->_localizations;
  // 1.
  const DesktopUpdaterUxState remembered = self->_desktopUpdaterState;
  // Must be cleared before the callback starts, or a cancel left from an earlier run would make
  // this one count as cancelled.
  self->_openUpdateCancelled = false;
  self->_updateActionInFlight = true;
  self->_clearActionError();
  self->_updateStatusMessage = homeUpdateActionStatus(l10n, self->_updateRequirement.cta);
  self->_markDesktopUpdaterProgress();
  self->_safeNotifyListeners();
  // 2.
  Future<std::exception_ptr> attempt = _failureOf(self->_callbacks.onOpenUpdate);
  // The failure arrives as a value, null on success, so the steps below run either way and the
  // in-flight flag is released.
  const std::exception_ptr failure = co_await attempt;
  if (!failure) {
    // 3.
    if (self->_openUpdateCancelled) {
      // A cancel is no failure: no error is shown, and the mirror returns to what it was before it
      // was set to downloading.
      self->_updateStatusMessage.reset();
      self->_desktopUpdaterState = remembered;
    } else {
      self->_updateStatusMessage =
          homeUpdateSuccessStatus(*self->_localizations, self->_updateRequirement.cta);
      self->_markDesktopUpdaterLaunched();
    }
  } else {
    // 4.
    self->_updateStatusMessage.reset();
    self->_markDesktopUpdaterError(failure);
    // The two callers differ in the wording only. The openUpdate recovery lets
    // updateUpdateRequirement clear this error when the verdict changes.
    self->_setActionError(
        required ? homeText(*self->_localizations, "Couldn’t open the update. Try again.",
                            "Не удалось открыть обновление. Попробуйте ещё раз.")
                 : homeText(*self->_localizations, "Couldn’t start the update. Try again.",
                            "Не удалось запустить обновление. Попробуйте ещё раз."),
        CustomerRecoveryAction::openUpdate);
  }
  // 5.
  self->_updateActionInFlight = false;
  // Notified after the flag is cleared, so that listeners see the update actions as available
  // again.
  self->_safeNotifyListeners();
}

// Opens a page instead of running the updater, so the mirror is left untouched throughout, on
// failure too.
Future<void> HomeViewModel::_openFallbackUpdate(std::shared_ptr<HomeViewModel> self) {
  self->_updateActionInFlight = true;
  self->_clearActionError();
  self->_updateStatusMessage = homeText(*self->_localizations, "Opening the download page.",
                                        "Открываем страницу загрузки.");
  self->_safeNotifyListeners();
  Future<std::exception_ptr> attempt = _failureOf(self->_callbacks.onOpenUpdateFallback);
  const std::exception_ptr failure = co_await attempt;
  // The message describes the opening itself, so it goes on success as well as on failure.
  self->_updateStatusMessage.reset();
  if (failure) {
    self->_setActionError(homeText(*self->_localizations,
                                   "Couldn’t open the download page. Try again.",
                                   "Не удалось открыть страницу загрузки. Попробуйте ещё раз."),
                          CustomerRecoveryAction::openUpdate);
  }
  self->_updateActionInFlight = false;
  self->_safeNotifyListeners();
}

Future<void> HomeViewModel::_restartToUpdate(std::shared_ptr<HomeViewModel> self) {
  self->_updateActionInFlight = true;
  self->_clearActionError();
  self->_safeNotifyListeners();
  Future<std::exception_ptr> attempt = _failureOf(self->_callbacks.onRestartToUpdate);
  const std::exception_ptr failure = co_await attempt;
  // On success the mirror keeps its phase; a failure turns it into the error state with its retry
  // times.
  if (failure) {
    self->_markDesktopUpdaterError(failure);
    self->_setActionError(homeText(*self->_localizations, "Couldn’t start the update. Try again.",
                                   "Не удалось запустить обновление. Попробуйте ещё раз."),
                          CustomerRecoveryAction::openUpdate);
  }
  self->_updateActionInFlight = false;
  self->_safeNotifyListeners();
}

Future<void> HomeViewModel::_dismissAvailableUpdate(std::shared_ptr<HomeViewModel> self) {
  // The offer is hidden before the callback has confirmed it, so the home reacts at once. This
  // copy brings the offer back if the callback fails.
  const HomeUpdateRequirementState remembered = self->_updateRequirement;
  self->_updateRequirement = HomeUpdateRequirementState();
  self->_clearActionError();
  self->_updateStatusMessage.reset();
  self->_safeNotifyListeners();
  Future<std::exception_ptr> attempt = _failureOf(self->_callbacks.onDismissAvailableUpdate);
  const std::exception_ptr failure = co_await attempt;
  if (!failure) co_return;
  // Restores the offer only while the requirement is still the empty one set above. A verdict that
  // came in during the await is newer and must not be overwritten by the remembered one.
  if (self->_updateRequirement == HomeUpdateRequirementState()) {
    self->_updateRequirement = remembered;
  }
  self->_setActionError(homeText(*self->_localizations, "Couldn’t hide the update. Try again.",
                                 "Не удалось скрыть обновление. Попробуйте ещё раз."),
                        CustomerRecoveryAction::openUpdate);
  self->_safeNotifyListeners();
}

}  // namespace clientcore::home

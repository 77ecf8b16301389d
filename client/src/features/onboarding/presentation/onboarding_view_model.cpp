/*
 * Holds the activation code typed or imported on the onboarding page, submits it and keeps the
 * outcome for the screen. Typing and importing set the code and clear the last outcome; submitting
 * validates the code, calls the activation callback and stores an error code, a device limit or
 * neither. A device limit opens the second route, which submits the same code again with a device
 * to replace. Listeners are told of changes until dispose. The object must be owned by a
 * shared_ptr, since submissions take shared or weak references to it.
 */
#include "client/src/features/onboarding/presentation/onboarding_view_model.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text/text.h"

namespace clientcore::onboarding {

using base::async::Future;
using product_truth::CustomerConnectFailureReason;

OnboardingViewModel::OnboardingViewModel(ActivateCodeCallback activate,
                                         const ActivationSetupInputParser& parser)
    : activate_(std::move(activate)), parser_(parser) {}

// Listeners are called just when an old outcome was cleared; a plain edit with nothing to clear
// stays silent.
void OnboardingViewModel::updateCode(std::string_view text) {
  code_ = std::string(base::text::trimSpace(text));
  inputSource_ = ActivationInputSource::manual;
  _clearRetryState();
}

std::optional<ActivationUiErrorCode> OnboardingViewModel::validateCode() const {
  if (code_.empty()) return ActivationUiErrorCode::emptyCode;
  if (!activationCodePattern().search(code_)) return ActivationUiErrorCode::invalidFormat;
  return std::nullopt;
}

// The returned action holds the model weakly, so a button that keeps it does not keep the model
// alive. Once the model is gone the action finishes at once without an error.
std::function<Future<void>()> OnboardingViewModel::submit() {
  return [weak = weak_from_this()]() -> Future<void> {
    auto self = weak.lock();
    if (!self) return Future<void>::ready();
    return submitFrom(self, std::nullopt);
  };
}

// Works only while a device limit is stored and for a device on its list; otherwise it returns a
// finished future and changes nothing. The id is trimmed before the comparison, so " a " matches
// the device "a".
Future<void> OnboardingViewModel::replaceDevice(std::string_view deviceId) {
  std::string id(base::text::trimSpace(deviceId));
  if (!deviceLimitState_ || id.empty()) return Future<void>::ready();
  const auto& devices = deviceLimitState_->activeDevices;
  bool listed = std::any_of(devices.begin(), devices.end(),
                            [&](const ActivationReplaceableDevice& d) { return d.deviceId == id; });
  if (!listed) return Future<void>::ready();
  return submitFrom(shared_from_this(), id);
}

// The coroutine takes the shared pointer and the id by value, so both live in its frame while the
// activation is awaited, even if the page drops the model.
Future<void> OnboardingViewModel::submitFrom(std::shared_ptr<OnboardingViewModel> self,
                                             std::optional<std::string> replaceDeviceId) {
  // A second submission during a running one ends here, with no error and no notification.
  if (self->submitting_) co_return;
  // A code that fails the check is not sent; a stored device limit goes too, so the screen shows
  // the error alone.
  if (auto error = self->validateCode()) {
    self->errorCode_ = error;
    self->deviceLimitState_.reset();
    self->_safeNotifyListeners();
    co_return;
  }
  self->submitting_ = true;
  self->_safeNotifyListeners();
  std::exception_ptr failure;
  // Covers both a throw from the callback itself and a failure delivered by the awaited future.
  try {
    // Built outside the co_await expression: the compiler mishandles braced temporaries there.
    ActivationSubmissionRequest request{self->code_, replaceDeviceId};
    Future<ActivationSubmissionResult> pending = self->activate_(std::move(request));
    ActivationSubmissionResult result = co_await pending;
    // Stored for each result, success included, so a reason from an earlier attempt does not stay
    // behind.
    self->failureReason_ = result.failureReason;
    switch (result.status) {
      case ActivationSubmissionStatus::success:
        self->errorCode_.reset();
        self->deviceLimitState_.reset();
        break;
      case ActivationSubmissionStatus::invalidCode:
      case ActivationSubmissionStatus::expiredCode:
      case ActivationSubmissionStatus::networkError:
      case ActivationSubmissionStatus::unexpectedError:
        self->errorCode_ = result.status == ActivationSubmissionStatus::invalidCode
                               ? ActivationUiErrorCode::invalidCode
                           : result.status == ActivationSubmissionStatus::expiredCode
                               ? ActivationUiErrorCode::expiredCode
                           : result.status == ActivationSubmissionStatus::networkError
                               ? ActivationUiErrorCode::networkError
                               : ActivationUiErrorCode::unexpectedError;
        self->deviceLimitState_.reset();
        break;
      case ActivationSubmissionStatus::deviceLimitExceeded:
        self->errorCode_.reset();
        // The device limit is a state of its own, not an error code, and its list is what
        // replaceDevice checks against.
        self->deviceLimitState_ = result.deviceLimitState;
        break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A thrown failure is shown as an unexpected error, with the reason derived from the exception
  // itself.
  if (failure) {
    self->failureReason_ = product_truth::customerConnectFailureReasonFromError(failure);
    self->errorCode_ = ActivationUiErrorCode::unexpectedError;
    self->deviceLimitState_.reset();
  }
  // Reached after a result as well as after a failure, so the flag cannot stay up and block the
  // next submission.
  self->submitting_ = false;
  self->_safeNotifyListeners();
}

// Returns whether a code was found in the text; if not, the current code and outcome stay as they
// were.
bool OnboardingViewModel::importActivationCodeFromSetupInput(std::string_view text,
                                                             ActivationInputSource source) {
  auto parsed = parser_.parseCode(text);
  if (!parsed) return false;
  std::string code(base::text::trimSpace(*parsed));
  // Compared before the assignment below, which would make the two equal. The same code from
  // another source also counts as a change.
  bool changed = code != code_ || source != inputSource_;
  code_ = std::move(code);
  inputSource_ = source;
  bool cleared = _clearRetryState();
  // Clearing an outcome has already notified, with the new code in place, so this avoids a second
  // call for one import.
  if (changed && !cleared) _safeNotifyListeners();
  return true;
}

// Needs both the imported status and a code. The code still passes through the parser, so a true
// result means that it was accepted there as well.
bool OnboardingViewModel::importActivationCodeFromNativeSetupResult(
    const ClientNativeSetupImportResult& result) {
  if (result.status != ClientNativeSetupImportStatus::imported || !result.activationCode) {
    return false;
  }
  ActivationInputSource source = ActivationInputSource::qrScan;
  switch (result.source) {
    case ClientNativeSetupImportSource::qrScan:
      source = ActivationInputSource::qrScan;
      break;
    case ClientNativeSetupImportSource::photoImport:
      source = ActivationInputSource::photoImport;
      break;
    case ClientNativeSetupImportSource::sharedText:
      source = ActivationInputSource::sharedText;
      break;
  }
  return importActivationCodeFromSetupInput(*result.activationCode, source);
}

std::optional<product_truth::CanonicalCustomerPresentation>
OnboardingViewModel::connectFailurePresentation() const {
  // No presentation without a stored reason, as before the first submission or after the code is
  // edited.
  if (!failureReason_) return std::nullopt;
  // A neutral state: nothing is known about access, permission or the tunnel but the failure.
  product_truth::CanonicalCustomerState neutral;
  neutral.tunnel = product_truth::CustomerTunnelState::error;
  return product_truth::customerConnectFailurePresentation(neutral, *failureReason_);
}

uint64_t OnboardingViewModel::addListener(std::function<void()> listener) {
  // Ids count upwards and are not reused, so removing an old id cannot hit a newer listener.
  uint64_t id = ++nextListener_;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void OnboardingViewModel::removeListener(uint64_t id) { listeners_.erase(id); }

// A running submission still finishes and updates the fields, but no new round of notifications
// starts.
void OnboardingViewModel::dispose() {
  disposed_ = true;
  listeners_.clear();
}

// Returns whether there was something to clear, which also tells the caller whether listeners were
// notified.
bool OnboardingViewModel::_clearRetryState() {
  bool any = failureReason_ || errorCode_ || deviceLimitState_;
  failureReason_.reset();
  errorCode_.reset();
  deviceLimitState_.reset();
  if (any) _safeNotifyListeners();
  return any;
}

void OnboardingViewModel::_safeNotifyListeners() {
  if (disposed_) return;
  // Calls go through a copy, because a listener may add or remove listeners and so change the map
  // during the loop. One removed in the middle of a round is still called in that round.
  std::vector<std::function<void()>> current;
  for (const auto& [id, listener] : listeners_) current.push_back(listener);
  for (const auto& listener : current) listener();
}

}  // namespace clientcore::onboarding

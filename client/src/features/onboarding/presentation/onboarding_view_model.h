#pragma once

// The state of activation-code entry on the sign-in page: the code, its validation, its
// submission, the last outcome and the data for device-limit recovery. The screen listens and
// re-renders; nothing here draws.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "client/src/features/onboarding/application/activation_setup_input_parser.h"
#include "client/src/features/onboarding/application/native_setup_import.h"
#include "client/src/features/onboarding/presentation/activation_submission.h"
#include "client/src/features/product_truth/canonical_customer_presentation.h"

namespace clientcore::onboarding {

class OnboardingViewModel : public std::enable_shared_from_this<OnboardingViewModel> {
 public:
  OnboardingViewModel(ActivateCodeCallback activate, const ActivationSetupInputParser& parser);

  const std::string& code() const { return code_; }
  bool submitting() const { return submitting_; }
  std::optional<product_truth::CustomerConnectFailureReason> failureReason() const {
    return failureReason_;
  }
  std::optional<ActivationUiErrorCode> errorCode() const { return errorCode_; }
  const std::optional<ActivationDeviceLimitState>& deviceLimitState() const {
    return deviceLimitState_;
  }
  ActivationInputSource inputSource() const { return inputSource_; }
  bool disposed() const { return disposed_; }

  void updateCode(std::string_view text);
  std::optional<ActivationUiErrorCode> validateCode() const;
  // Submits the current code without a device to replace.
  std::function<base::async::Future<void>()> submit();
  // Submits again replacing one of the refused devices; anything else does nothing.
  base::async::Future<void> replaceDevice(std::string_view deviceId);
  bool importActivationCodeFromSetupInput(std::string_view text, ActivationInputSource source);
  bool importActivationCodeFromNativeSetupResult(const ClientNativeSetupImportResult& result);
  std::optional<product_truth::CanonicalCustomerPresentation> connectFailurePresentation() const;

  // Listeners run after every change until dispose.
  uint64_t addListener(std::function<void()> listener);
  void removeListener(uint64_t id);
  void dispose();

  bool _clearRetryState();
  void _safeNotifyListeners();

 private:
  static base::async::Future<void> submitFrom(std::shared_ptr<OnboardingViewModel> self,
                                              std::optional<std::string> replaceDeviceId);

  ActivateCodeCallback activate_;
  const ActivationSetupInputParser& parser_;
  bool disposed_ = false;
  std::string code_;
  bool submitting_ = false;
  std::optional<product_truth::CustomerConnectFailureReason> failureReason_;
  std::optional<ActivationUiErrorCode> errorCode_;
  std::optional<ActivationDeviceLimitState> deviceLimitState_;
  ActivationInputSource inputSource_ = ActivationInputSource::manual;
  uint64_t nextListener_ = 0;
  std::map<uint64_t, std::function<void()>> listeners_;
};

}  // namespace clientcore::onboarding

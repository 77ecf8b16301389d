#include "client/src/features/onboarding/presentation/onboarding_view_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "client/src/core/network/control_plane_errors.h"

namespace clientcore::onboarding {
namespace {

using base::async::Completer;
using base::async::Future;
using S = ActivationSubmissionStatus;
using E = ActivationUiErrorCode;

constexpr char kCode[] = "VT-AB12-CD34-EF56-GH78";

// The model keeps the parser by reference, so the parser is declared before vm and is destroyed
// after it.
class OnboardingViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm = std::make_shared<OnboardingViewModel>(
        [this](ActivationSubmissionRequest request) {
          requests.push_back(request);
          // The order decides the answer: hold wins over failure, and failure wins over next. A
          // test that sets failure gets it for every later request, whatever next holds.
          if (hold) return held.future();
          if (failure) return Future<ActivationSubmissionResult>::failed(failure);
          return Future<ActivationSubmissionResult>::ready(next);
        },
        parser);
    vm->addListener([this] { ++notified; });
  }
  void submit() {
    // The first call returns a function and the second one runs it, as a button's handler would.
    // The future must be done once the loop is idle, so this helper can't be used while hold is
    // set.
    auto f = vm->submit()();
    loop.runUntilIdle();
    ASSERT_TRUE(f.isDone());
  }
  // One slot, taken by dev-1, which makes dev-1 the only id that replaceDevice may accept.
  ActivationDeviceLimitState limit() {
    ActivationDeviceLimitState s;
    s.deviceLimit = 1;
    s.activeDevices = {{"dev-1", "linux", "Box"}};
    s.occupiedDeviceCount = 1;
    return s;
  }

  base::async::FakeEventLoop loop;
  ActivationSetupInputParser parser{"vantorell.app"};
  std::shared_ptr<OnboardingViewModel> vm;
  std::vector<ActivationSubmissionRequest> requests;
  ActivationSubmissionResult next{std::nullopt, S::success, std::nullopt};
  std::exception_ptr failure;
  bool hold = false;
  Completer<ActivationSubmissionResult> held;
  int notified = 0;
};

TEST_F(OnboardingViewModelTest, ValidationStopsBadCodesBeforeSending) {
  submit();
  EXPECT_EQ(vm->errorCode(), E::emptyCode);
  // Two of the four groups are missing. The code isn't empty, so it gets the format error and not
  // the empty one.
  vm->updateCode("VT-AB12-CD34");
  submit();
  EXPECT_EQ(vm->errorCode(), E::invalidFormat);
  EXPECT_TRUE(requests.empty());

  // The spaces around the code are dropped as it is stored, but its lower case is kept and sent as
  // typed.
  vm->updateCode("  vt-ab12-cd34-ef56-gh78 ");
  EXPECT_EQ(vm->code(), "vt-ab12-cd34-ef56-gh78");
  submit();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].activationCode, "vt-ab12-cd34-ef56-gh78");
  // A plain submit names no device to replace.
  EXPECT_EQ(requests[0].replaceDeviceId, std::nullopt);
  EXPECT_EQ(vm->errorCode(), std::nullopt);
}

TEST_F(OnboardingViewModelTest, SubmissionOutcomes) {
  struct Case {
    std::string name;
    ActivationSubmissionResult result;
    std::optional<E> error;
    bool deviceLimit;
  };
  const auto reason = product_truth::CustomerConnectFailureReason::apiUnreachable;
  const std::vector<Case> cases = {
      {"success", {std::nullopt, S::success, std::nullopt}, std::nullopt, false},
      {"invalid", {std::nullopt, S::invalidCode, std::nullopt}, E::invalidCode, false},
      {"expired", {std::nullopt, S::expiredCode, std::nullopt}, E::expiredCode, false},
      {"network", {reason, S::networkError, std::nullopt}, E::networkError, false},
      {"unexpected", {std::nullopt, S::unexpectedError, std::nullopt}, E::unexpectedError, false},
      {"device limit", {std::nullopt, S::deviceLimitExceeded, limit()}, std::nullopt, true},
  };
  // All cases run on the same model, so each one also shows that the outcome before it has been
  // replaced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vm->updateCode(kCode);
    next = c.result;
    // Taken after updateCode, so the notification for the edit doesn't count towards the two
    // expected below.
    int before = notified;
    submit();
    EXPECT_EQ(vm->errorCode(), c.error);
    EXPECT_EQ(vm->deviceLimitState().has_value(), c.deviceLimit);
    EXPECT_EQ(vm->failureReason(), c.result.failureReason);
    EXPECT_FALSE(vm->submitting());
    EXPECT_GE(notified - before, 2) << "submitting and done are both announced";
  }
  // The last case was the device limit without a failure reason, so there is no connection failure
  // to present.
  EXPECT_TRUE(vm->connectFailurePresentation() == std::nullopt);

  // Here the future itself fails instead of carrying a result. The model must turn the exception
  // into an error code and a failure reason rather than let it escape.
  failure = std::make_exception_ptr(network::ControlPlaneException(503, "{}"));
  vm->updateCode(kCode);
  submit();
  EXPECT_EQ(vm->errorCode(), E::unexpectedError);
  EXPECT_EQ(vm->failureReason(), product_truth::customerConnectFailureReasonFromError(failure));
  EXPECT_TRUE(vm->connectFailurePresentation().has_value());
}

TEST_F(OnboardingViewModelTest, OneSubmissionAtATime) {
  vm->updateCode(kCode);
  hold = true;
  // Both calls are made before the loop runs. The second must finish without sending anything
  // while the first still waits on held.
  auto first = vm->submit()();
  auto second = vm->submit()();
  loop.runUntilIdle();
  EXPECT_TRUE(vm->submitting());
  EXPECT_TRUE(second.isDone());
  EXPECT_EQ(requests.size(), 1u);
  held.complete({std::nullopt, S::success, std::nullopt});
  loop.runUntilIdle();
  EXPECT_TRUE(first.isDone());
  EXPECT_FALSE(vm->submitting());
}

TEST_F(OnboardingViewModelTest, ReplaceDeviceOnlyForARefusedDevice) {
  vm->updateCode(kCode);
  auto replace = [&](const std::string& id) {
    auto f = vm->replaceDevice(id);
    loop.runUntilIdle();
    EXPECT_TRUE(f.isDone());
  };
  // With no refusal yet there is no list to find dev-1 in, so nothing is sent even though the code
  // is valid.
  replace("dev-1");
  EXPECT_TRUE(requests.empty()) << "no device-limit state yet";
  next = {std::nullopt, S::deviceLimitExceeded, limit()};
  submit();
  // Forgets the refused submission, so the checks below count only what replaceDevice sends.
  requests.clear();
  // An id that isn't in the refused list and a blank one are both ignored.
  replace("dev-2");
  replace("   ");
  EXPECT_TRUE(requests.empty());
  next = {std::nullopt, S::success, std::nullopt};
  // The id is trimmed before it is matched and sent: " dev-1 " goes out as "dev-1". The success
  // then clears the device-limit state.
  replace(" dev-1 ");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].replaceDeviceId, "dev-1");
  EXPECT_FALSE(vm->deviceLimitState().has_value());
}

TEST_F(OnboardingViewModelTest, EditingClearsTheLastOutcomeAtOnce) {
  vm->updateCode(kCode);
  // A failure reason comes with the limit, so the edit has both to clear.
  next = {product_truth::CustomerConnectFailureReason::deviceLimit, S::deviceLimitExceeded,
          limit()};
  submit();
  ASSERT_TRUE(vm->deviceLimitState().has_value());
  int before = notified;
  vm->updateCode(std::string(kCode) + "X");
  // The new text and the cleared outcome are announced together, in one notification.
  EXPECT_EQ(notified - before, 1);
  EXPECT_FALSE(vm->deviceLimitState().has_value());
  EXPECT_EQ(vm->failureReason(), std::nullopt);
  EXPECT_EQ(vm->errorCode(), std::nullopt);
}

TEST_F(OnboardingViewModelTest, Imports) {
  // A failed import returns false and leaves the code as it was.
  EXPECT_FALSE(
      vm->importActivationCodeFromSetupInput("no code here", ActivationInputSource::qrScan));
  EXPECT_EQ(vm->code(), "");
  int before = notified;
  EXPECT_TRUE(vm->importActivationCodeFromSetupInput(
      std::string("vantorell://activate?code=") + kCode, ActivationInputSource::sharedText));
  EXPECT_EQ(vm->code(), kCode);
  EXPECT_EQ(vm->inputSource(), ActivationInputSource::sharedText);
  // Code and source both change here, yet listeners run once.
  EXPECT_EQ(notified - before, 1);
  // The same code from the same source changes nothing and announces nothing.
  before = notified;
  EXPECT_TRUE(vm->importActivationCodeFromSetupInput(kCode, ActivationInputSource::sharedText));
  EXPECT_EQ(notified, before);

  using Src = ClientNativeSetupImportSource;
  using St = ClientNativeSetupImportStatus;
  EXPECT_FALSE(
      vm->importActivationCodeFromNativeSetupResult({Src::qrScan, St::unavailable, std::nullopt}));
  // The imported status alone isn't enough: without a code the result is refused.
  EXPECT_FALSE(
      vm->importActivationCodeFromNativeSetupResult({Src::qrScan, St::imported, std::nullopt}));
  EXPECT_TRUE(vm->importActivationCodeFromNativeSetupResult(
      {Src::photoImport, St::imported, "VT-ZZ99-YY88-XX77-WW66"}));
  EXPECT_EQ(vm->code(), "VT-ZZ99-YY88-XX77-WW66");
  EXPECT_EQ(vm->inputSource(), ActivationInputSource::photoImport);
}

TEST_F(OnboardingViewModelTest, NothingIsAnnouncedAfterDispose) {
  vm->updateCode(kCode);
  hold = true;
  auto f = vm->submit()();
  loop.runUntilIdle();
  vm->dispose();
  // Taken after dispose, so only what the late answer causes is counted. The future must still
  // complete, or whoever awaits it would hang.
  int before = notified;
  held.complete({std::nullopt, S::invalidCode, std::nullopt});
  loop.runUntilIdle();
  EXPECT_TRUE(f.isDone());
  EXPECT_EQ(notified, before);
}

}  // namespace
}  // namespace clientcore::onboarding

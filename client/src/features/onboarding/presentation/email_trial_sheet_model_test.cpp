/*
 * Drives the sheet model on a fake event loop, with the test answering in place of the controller.
 * Each test opens a model over three lambdas: a request or a token is recorded and parked as a
 * completer in `pending`, and the state is whatever the test stored last. `answer` completes the
 * oldest parked request and then hands the model the new state, while `publish` changes the state
 * with no request involved. Completers are answered in the order they were made, so `answer` needs
 * at least one parked.
 */
#include "client/src/features/onboarding/presentation/email_trial_sheet_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"

namespace clientcore::onboarding {
namespace {

using base::async::Completer;
using base::async::Future;
using session::EmailTrialFailure;
using session::EmailTrialState;
using session::EmailTrialStatus;
using std::chrono::seconds;

// The controller played by the test: requests wait until completed, the state is set by hand and
// published to the model as the sheet's listener would.
class EmailTrialSheetModelTest : public ::testing::Test {
 protected:
  // Makes a new model over the fixture's lists without resetting them, so a test that opens more
  // than once clears what it compares.
  void open(EmailTrialState initial = {}) {
    state = initial;
    EmailTrialSheetFlow flow;
    flow.request = [this](std::string email) {
      requests.push_back(email);
      // Parked before its future is handed out: the model stays busy until the test completes it.
      pending.emplace_back();
      return pending.back().future();
    };
    flow.submitToken = [this](std::string text) {
      tokens.push_back(text);
      pending.emplace_back();
      return pending.back().future();
    };
    // Reads the fixture's field at call time, so the model sees the state as last set rather than
    // the one it was opened with.
    flow.state = [this] { return state; };
    EmailTrialSheetModel::Events events;
    events.changed = [] {};
    events.close = [this] { ++closed; };
    events.clearCode = [this] { ++codeCleared; };
    model = std::make_shared<EmailTrialSheetModel>(flow, events);
  }
  void publish(EmailTrialState s) {
    state = s;
    model->onFlowState(s);
  }
  // The controller answers the running request with a state.
  void answer(EmailTrialState s) {
    // The state is set before the completion because the resumed coroutine can ask for it through
    // `flow.state`. The loop then runs, so the coroutine has moved on before the listener call
    // arrives.
    state = s;
    pending.front().complete();
    pending.pop_front();
    loop.runUntilIdle();
    model->onFlowState(s);
  }

  // Every request ends, so no waiting coroutine or callback outlives the test.
  void finishPending() {
    for (auto& p : pending) {
      // The deque is not emptied here, and TheAddressCheck runs this once per case before TearDown
      // runs it again, so completers finished earlier are still in it and must be skipped.
      if (!p.isCompleted()) p.complete();
    }
    loop.runUntilIdle();
  }
  void TearDown() override { finishPending(); }

  // Declared first and so destroyed last, after the model with its timer and the completers.
  base::async::FakeEventLoop loop;
  std::shared_ptr<EmailTrialSheetModel> model;
  EmailTrialState state;
  std::vector<std::string> requests, tokens;
  std::deque<Completer<void>> pending;
  int closed = 0, codeCleared = 0;
};

TEST_F(EmailTrialSheetModelTest, TheAddressCheck) {
  struct Case {
    const char* typed;
    std::optional<std::string> sent;  // none: refused before any request
  };
  for (const Case& c : std::vector<Case>{{"a@b.c", "a@b.c"},
                                         {"  person@example.org \t", "person@example.org"},
                                         {"person@host", std::nullopt},
                                         {"a@b@c.d", std::nullopt},
                                         {"per son@host.org", std::nullopt},
                                         {"", std::nullopt},
                                         {"@host.org", std::nullopt}}) {
    open();
    requests.clear();
    model->send(c.typed);
    if (c.sent) {
      EXPECT_EQ(requests, std::vector<std::string>{*c.sent}) << c.typed;
      EXPECT_EQ(model->errorText(false), std::nullopt);
    } else {
      EXPECT_TRUE(requests.empty()) << c.typed;
      EXPECT_EQ(model->errorText(false), "Check the address") << c.typed;
      EXPECT_EQ(model->errorText(true), "Проверьте адрес");
    }
    // Disposed before the parked request completes, so the late outcome cannot start a cooldown in
    // a model about to be replaced.
    model->dispose();
    finishPending();
  }
}

TEST_F(EmailTrialSheetModelTest, ARequestOpensTheCodeStageAndTheCooldownRunsThirtySeconds) {
  open();
  EXPECT_FALSE(model->codeStage());
  model->send("person@example.org");
  // The loop has not run yet: the flag must be up as soon as `send` returns, or the second call
  // below would get through.
  EXPECT_TRUE(model->busy());
  model->send("person@example.org");
  EXPECT_EQ(requests.size(), 1u) << "one request at a time";
  answer(EmailTrialState::of(EmailTrialStatus::pending));
  EXPECT_FALSE(model->busy());
  EXPECT_TRUE(model->codeStage());
  EXPECT_EQ(model->sentMessage(false),
            "We sent a link to person@example.org. Open it on this device.");
  EXPECT_EQ(model->resendLabel(false), "Send again in 30s");
  EXPECT_FALSE(model->resendEnabled());

  // 30 - 29 leaves 1, and the button stays closed until the count is 0.
  loop.advance(seconds(29));
  EXPECT_EQ(model->resendLabel(true), "Отправить ещё раз через 1 с");
  EXPECT_FALSE(model->resendEnabled());
  loop.advance(seconds(1));
  EXPECT_EQ(model->resendLabel(false), "Send again");
  EXPECT_TRUE(model->resendEnabled());
  loop.advance(seconds(10));
  EXPECT_EQ(model->resendCooldown(), 0) << "the timer stopped at 0";
  EXPECT_EQ(loop.pendingTimers(), 0u);

  // "Change address" stops a running count; the next request starts it again from 30.
  model->send("person@example.org");
  answer(EmailTrialState::of(EmailTrialStatus::pending));
  loop.advance(seconds(12));
  EXPECT_EQ(model->resendCooldown(), 18);
  model->changeEmail();
  EXPECT_FALSE(model->codeStage());
  EXPECT_EQ(model->resendCooldown(), 0);
  EXPECT_EQ(codeCleared, 1);
  EXPECT_EQ(loop.pendingTimers(), 0u);
  model->send("other@example.org");
  answer(EmailTrialState::of(EmailTrialStatus::pending));
  EXPECT_EQ(model->resendCooldown(), 30);
}

TEST_F(EmailTrialSheetModelTest, ARefusedRequestStaysOnTheAddressStageWithoutCooldown) {
  open();
  model->send("person@example.org");
  // The request itself completes normally and only the state carries the refusal, so a finished
  // request alone must not open the code stage.
  answer(EmailTrialState::failed(EmailTrialFailure::trialAlreadyUsed));
  EXPECT_FALSE(model->codeStage());
  EXPECT_EQ(model->errorText(false), "The trial was already used");
  EXPECT_EQ(model->resendCooldown(), 0);
  EXPECT_EQ(loop.pendingTimers(), 0u);

  // A request that raises clears the busy flag and passes the failure on.
  auto f = model->send("person@example.org");
  f.onComplete([] {});  // the caller is the one to see the failure
  pending.front().completeError(std::make_exception_ptr(std::runtime_error("down")));
  pending.pop_front();
  loop.runUntilIdle();
  ASSERT_TRUE(f.isDone());
  EXPECT_TRUE(f.hasError());
  EXPECT_FALSE(model->busy());
}

TEST_F(EmailTrialSheetModelTest, ExpiryReturnsToTheAddressStageAndSuccessCloses) {
  // A request already pending opens the sheet in the code stage, without an address.
  open(EmailTrialState::of(EmailTrialStatus::pending));
  // The model knows an address only from its own `send`, so the message here names none.
  EXPECT_TRUE(model->codeStage());
  EXPECT_EQ(model->sentMessage(false), "We sent a link. Open it on this device.");

  publish(EmailTrialState::failed(EmailTrialFailure::expired));
  EXPECT_FALSE(model->codeStage());
  EXPECT_EQ(model->errorText(false), "The link expired. Request a new one");

  model->send("person@example.org");
  answer(EmailTrialState::of(EmailTrialStatus::pending));
  EXPECT_TRUE(model->codeStage());

  // Trimmed to nothing, so no completer is parked and the later `answer` meets the tok-123
  // submission.
  model->submitCode("   ");
  EXPECT_TRUE(tokens.empty()) << "an empty code does nothing";
  model->submitCode(" tok-123 \n");
  EXPECT_TRUE(model->submitting());
  EXPECT_EQ(tokens, std::vector<std::string>{"tok-123"});
  EXPECT_EQ(closed, 0);
  // The success can be seen twice, by the resumed submission and by `onFlowState`, yet the sheet
  // must close once.
  answer(EmailTrialState::of(EmailTrialStatus::success));
  EXPECT_FALSE(model->submitting());
  EXPECT_EQ(closed, 1);
}

TEST_F(EmailTrialSheetModelTest, FailureTexts) {
  using F = EmailTrialFailure;
  struct Case {
    std::optional<F> failure;
    std::optional<std::string> english;
  };
  for (const Case& c :
       std::vector<Case>{{std::nullopt, std::nullopt},
                         {F::cancelled, std::nullopt},
                         {F::invalidLink, "That doesn't look like the code from the email"},
                         {F::invalidOrExpiredToken, "The link expired. Request a new one"},
                         {F::activeSubscriptionExists, "You already have a subscription — sign in"},
                         {F::paidActivationRequired, "Not available right now. Try later"},
                         {F::channelRestoreOnly, "Not available right now. Try later"},
                         {F::unavailable, "Not available right now. Try later"},
                         {F::transport, "Not available right now. Try later"}}) {
    EXPECT_EQ(emailTrialFailureText(c.failure, false), c.english);
  }
  EXPECT_EQ(emailTrialFailureText(F::unavailable, true), "Сейчас недоступно. Попробуйте позже");
}

TEST_F(EmailTrialSheetModelTest, AClosedSheetIgnoresLateAnswers) {
  open();
  model->send("person@example.org");
  // Disposed with the request still open. The pending state that follows would otherwise open the
  // code stage and start the timer, as in the tests above.
  model->dispose();
  answer(EmailTrialState::of(EmailTrialStatus::pending));
  EXPECT_FALSE(model->codeStage());
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

}  // namespace
}  // namespace clientcore::onboarding

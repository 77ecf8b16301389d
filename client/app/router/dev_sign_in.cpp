/*
 * Chooses the developer sign-in the build's values allow and runs it. Each action passes through
 * the shared coordinator, which joins overlapping calls, and then through one of two run
 * functions. These log the start with redacted values, call the session and hand the call to a
 * wrapper that logs how it ended. Failures are logged and still reach the caller.
 */
#include "client/app/router/dev_sign_in.h"

#include "base/async/call_as_future.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/runtime/reading_rules.h"
#include "client/src/features/session/application/session_controller.h"

namespace clientcore::app {

namespace {

std::string trimmed(std::string_view value) { return std::string(runtime::trimUnicode(value)); }

// Logs the outcome of one sign-in and passes a failure on to the caller.
base::async::Future<void> logged(std::string mode, base::async::Future<void> call) {
  // The parameters are taken by value because the coroutine goes on after its caller has returned.
  try {
    co_await call;
  } catch (...) {
    auto error = std::current_exception();
    platform::diagLog("DevLogin: mode=" + mode + " FAILED " + platform::errorClassName(error) +
                      ": " + platform::errorText(error));
    std::rethrow_exception(error);
  }
  platform::diagLog("DevLogin: mode=" + mode + " OK");
}

}  // namespace

// Shows only whether a value is there and how long it is: " C-1 " gives "<present:3>", and blank
// text gives "<empty>".
std::string _redactedDevLoginValue(std::string_view value) {
  std::string_view t = runtime::trimUnicode(value);
  if (t.empty()) return "<empty>";
  return "<present:" + std::to_string(runtime::textLength(t)) + ">";
}

base::async::Future<void> QuickDevSignInCoordinator::run(Action action, bool isAuto) {
  // A call made while another sign-in runs gets that one's future, and its own action is dropped.
  // This comes before the automatic mark is set, so an automatic call that joins a manual one has
  // not used up its attempt.
  if (inFlight_) return *inFlight_;
  if (isAuto && autoAttempted_) return base::async::Future<void>::ready();
  // Set before the action starts, so a failed automatic attempt counts too and is not repeated.
  if (isAuto) autoAttempted_ = true;
  base::async::Future<void> f = base::async::callAsFuture(action);
  inFlight_ = f;
  // Registered after inFlight_ is set, so even a callback that runs at once finds the future to
  // clear. It holds a raw this, so the coordinator must outlive the sign-in.
  f.onComplete([this, f] {
    // Clears only its own future, so a late completion cannot wipe out a newer sign-in.
    if (inFlight_ && *inFlight_ == f) inFlight_.reset();
  });
  return f;
}

// The running sign-in and the automatic mark live in the coordinator, so all sign-ins must share
// this one; a second instance would know nothing of the first.
const base::state::Provider<std::shared_ptr<QuickDevSignInCoordinator>>
    _quickDevSignInCoordinatorProvider("_quickDevSignInCoordinatorProvider", [](base::state::Ref&) {
      return std::make_shared<QuickDevSignInCoordinator>();
    });

namespace {

base::async::Future<void> signedIn(base::async::Future<session::SessionState> signIn) {
  co_await signIn;
}

}  // namespace

// The returned functions keep a reference to the container, which must outlive them.
DevSignInSession sessionControllerDevSignIn(base::state::ProviderContainer& container) {
  // The controller is read when an action runs, so building the actions starts no session.
  return DevSignInSession{
      [&container](std::string code) {
        return signedIn(base::state::readNotifier(container, session::sessionControllerProvider)
                            .activate(std::move(code)));
      },
      [&container](std::string deviceId, std::string externalRef, std::string fixture) {
        return signedIn(
            base::state::readNotifier(container, session::sessionControllerProvider)
                .testLogin(std::move(deviceId), std::move(externalRef), std::move(fixture)));
      }};
}

DevSignInValues DevSignInValues::from(const platform::AppEnvironment& env,
                                      std::string devDeviceId) {
  // Filled by position, and all five fields are strings, so a change in the order of the fields
  // would swap values without a compile error.
  return DevSignInValues{env.devLoginCode(), env.testLoginDevice(), env.testLoginExternalRef(),
                         env.testLoginFixture(), std::move(devDeviceId)};
}

base::async::Future<void> runActivationDevSignIn(const DevSignInSession& session,
                                                 const DevSignInValues& values, bool isAuto) {
  // The device id serves the log line alone; activation is called with just the code. A blank id
  // is logged as "<vault>".
  std::string device = trimmed(values.devDeviceId).empty()
                           ? std::string("<vault>")
                           : _redactedDevLoginValue(values.devDeviceId);
  platform::diagLog(std::string("DevLogin: mode=activation auto=") + (isAuto ? "true" : "false") +
                    " deviceId=" + device);
  base::async::Future<void> call =
      base::async::callAsFuture([&] { return session.activate(trimmed(values.devLoginCode)); });
  return logged("activation", call);
}

// The session gets the trimmed values, while the log shows the external reference and the device
// only in redacted form.
base::async::Future<void> runTestFixtureSignIn(const DevSignInSession& session,
                                               const DevSignInValues& values, bool isAuto) {
  platform::diagLog(std::string("DevLogin: mode=test-login auto=") + (isAuto ? "true" : "false") +
                    " externalRef=" + _redactedDevLoginValue(values.testLoginExternalRef) +
                    " deviceId=" + _redactedDevLoginValue(values.testLoginDevice));
  base::async::Future<void> call = base::async::callAsFuture([&] {
    return session.testLogin(trimmed(values.testLoginDevice), trimmed(values.testLoginExternalRef),
                             trimmed(values.testLoginFixture));
  });
  return logged("test-login", call);
}

DevSignInChoice chooseDevSignInActions(const platform::AppEnvironment& env,
                                       std::shared_ptr<QuickDevSignInCoordinator> coordinator,
                                       DevSignInSession session, DevSignInValues values) {
  // The closures copy everything they need, since they are run long after this function has
  // returned.
  auto make = [&](bool testFixture, bool isAuto) {
    return [coordinator, session, values, testFixture, isAuto] {
      return coordinator->run(
          [session, values, testFixture, isAuto] {
            return testFixture ? runTestFixtureSignIn(session, values, isAuto)
                               : runActivationDevSignIn(session, values, isAuto);
          },
          isAuto);
    };
  };
  DevSignInChoice choice;
  // A partly filled test fixture also blocks the activation code, so without a complete fixture
  // there is then no action at all.
  bool partial = env.hasPartialTestFixtureLogin();
  if (env.hasTestFixtureLogin()) {
    choice.manual = make(true, false);
  } else if (!partial && env.hasDevLoginShortcut()) {
    choice.manual = make(false, false);
  }
  // A complete fixture is enough for the automatic action; shouldAutoDevLogin is asked only on the
  // activation path.
  if (env.hasTestFixtureLogin()) {
    choice.automatic = make(true, true);
  } else if (!partial && env.shouldAutoDevLogin()) {
    choice.automatic = make(false, true);
  }
  // Turns false once the coordinator has begun an automatic attempt, although the action itself is
  // still offered.
  choice.autoStillToRun = choice.automatic && !partial &&
                          (env.hasTestFixtureLogin() || env.shouldAutoDevLogin()) &&
                          !coordinator->autoAttempted();
  return choice;
}

}  // namespace clientcore::app

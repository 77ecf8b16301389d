/*
 * Drives the dispatcher with handlers that log their names, and with a few that stay pending or
 * fail. A Recorder supplies a full set of callbacks, each test replaces the ones it cares about,
 * and the fake event loop is run by hand so that completion can be checked at a chosen moment.
 * Together the tests cover routing, the optional and undispatchable actions, waiting and errors,
 * and refusal of an empty handler.
 */
#include "client/src/features/product_truth/customer_recovery_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"

namespace clientcore::product_truth {
namespace {

using Act = CustomerRecoveryAction;
using base::async::Future;

// Records which handler ran.
struct Recorder {
  std::vector<std::string> calls;
  // The closure keeps a pointer to this Recorder, so the Recorder must outlive every callback made
  // from it. The name is captured by copy because the parameter ends with the call.
  CustomerRecoveryCallback handler(std::string name) {
    return plainRecoveryCallback([this, name] { calls.push_back(name); });
  }
  CustomerRecoveryCallbacks all() {
    // Filled by position, so the order must match the members of CustomerRecoveryCallbacks; two
    // swapped names would send an action to the wrong log entry. The trailing resume is not given
    // and stays nullopt.
    return {handler("changeLocation"),     handler("connect"),         handler("contactSupport"),
            handler("disconnect"),         handler("manageDevices"),   handler("openAccount"),
            handler("openCaptivePortal"),  handler("openDiagnostics"), handler("openStatus"),
            handler("openSystemSettings"), handler("openUpdate"),      handler("renewAccess"),
            handler("repairProfile"),      handler("retryConnection"), handler("signIn")};
  }
};

TEST(RecoveryDispatcherTest, EachActionReachesItsOwnHandler) {
  base::async::FakeEventLoop loop;
  Recorder recorder;
  CustomerRecoveryDispatcher dispatcher(recorder.all());
  // Fifteen of the seventeen actions: resume is optional and wait takes no handler.
  const std::vector<std::pair<Act, std::string>> required = {
      {Act::connect, "connect"},
      {Act::disconnect, "disconnect"},
      {Act::signIn, "signIn"},
      {Act::openAccount, "openAccount"},
      {Act::renewAccess, "renewAccess"},
      {Act::manageDevices, "manageDevices"},
      {Act::openUpdate, "openUpdate"},
      {Act::openSystemSettings, "openSystemSettings"},
      {Act::repairProfile, "repairProfile"},
      {Act::openStatus, "openStatus"},
      {Act::openCaptivePortal, "openCaptivePortal"},
      {Act::changeLocation, "changeLocation"},
      {Act::retryConnection, "retryConnection"},
      {Act::openDiagnostics, "openDiagnostics"},
      {Act::contactSupport, "contactSupport"},
  };
  for (const auto& [action, name] : required) {
    SCOPED_TRACE(name);
    // Cleared for each action, so the comparison below proves that this dispatch ran its own
    // handler once and no other.
    recorder.calls.clear();
    EXPECT_TRUE(dispatcher.canDispatch(action));
    Future<void> done = dispatcher.dispatch(action);
    loop.runUntilIdle();
    EXPECT_TRUE(done.isDone());
    EXPECT_EQ(recorder.calls, std::vector<std::string>{name});
  }
  // The map is filled in the order of the actions, without resume.
  std::vector<Act> keys;
  for (const auto& [action, callback] : dispatcher.actions()) keys.push_back(action);
  std::vector<Act> want;
  for (const auto& [action, name] : required) want.push_back(action);
  // A std::map iterates by key, here the enum value, whatever the order of insertion. Sorting the
  // expected keys frees the check from the order of the table above.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(keys, want);
}

TEST(RecoveryDispatcherTest, ResumeOnlyWhenGivenAndWaitNever) {
  base::async::FakeEventLoop loop;
  Recorder recorder;
  CustomerRecoveryDispatcher without(recorder.all());
  EXPECT_FALSE(without.canDispatch(Act::resume));
  EXPECT_FALSE(without.canDispatch(Act::wait));
  // Both calls must complete although no handler exists, so a caller waiting on the future is not
  // left hanging.
  Future<void> nothing = without.dispatch(Act::resume);
  Future<void> waiting = without.dispatch(Act::wait);
  loop.runUntilIdle();
  EXPECT_TRUE(nothing.isDone() && waiting.isDone());
  // The log is still empty here, which lets the check after the resumed dispatch expect exactly
  // one entry without clearing it.
  EXPECT_TRUE(recorder.calls.empty());

  auto callbacks = recorder.all();
  callbacks.resume = recorder.handler("resume");
  CustomerRecoveryDispatcher with(callbacks);
  EXPECT_TRUE(with.canDispatch(Act::resume));
  EXPECT_FALSE(with.canDispatch(Act::wait));
  Future<void> resumed = with.dispatch(Act::resume);
  loop.runUntilIdle();
  EXPECT_TRUE(resumed.isDone());
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"resume"});
}

TEST(RecoveryDispatcherTest, WaitsForAnAsynchronousHandlerAndPassesItsError) {
  base::async::FakeEventLoop loop;
  Recorder recorder;
  auto callbacks = recorder.all();
  // Stands in for a handler still at work: its future stays open until the test calls complete.
  base::async::Completer<void> connecting;
  callbacks.connect = [&connecting] { return connecting.future(); };
  // Two kinds of failure are set up: this handler returns a future that has already failed, while
  // signIn below throws straight from its body and has to surface as a failed future too.
  callbacks.disconnect = []() -> Future<void> {
    return Future<void>::failed(std::make_exception_ptr(std::runtime_error("no tunnel")));
  };
  callbacks.signIn = plainRecoveryCallback([] { throw std::logic_error("sign-in broke"); });
  CustomerRecoveryDispatcher dispatcher(callbacks);

  Future<void> connect = dispatcher.dispatch(Act::connect);
  loop.runUntilIdle();
  // The loop has run dry and the handler is still pending, so a dispatch that completed on its own
  // would be caught here.
  EXPECT_FALSE(connect.isDone());
  connecting.complete();
  loop.runUntilIdle();
  EXPECT_TRUE(connect.isDone());
  EXPECT_FALSE(connect.hasError());

  // Errors are taken before the loop turns, so none reaches the uncaught-error hook.
  Future<void> disconnect = dispatcher.dispatch(Act::disconnect);
  // Checked without running the loop, so the error has to be in the future as soon as dispatch
  // returns.
  ASSERT_TRUE(disconnect.hasError());
  EXPECT_THROW(disconnect.value(), std::runtime_error);

  Future<void> signIn = dispatcher.dispatch(Act::signIn);
  ASSERT_TRUE(signIn.hasError());
  EXPECT_THROW(signIn.value(), std::logic_error);
  loop.runUntilIdle();
}

TEST(RecoveryDispatcherTest, RefusesAMissingRequiredHandler) {
  Recorder recorder;
  auto callbacks = recorder.all();
  // Assigning nullptr empties the std::function, which is the state the constructor rejects.
  callbacks.openStatus = nullptr;
  try {
    CustomerRecoveryDispatcher dispatcher(callbacks);
    // Reached only if construction succeeds. A plain try block is used so that the exception's
    // name can be inspected below.
    ADD_FAILURE() << "built without openStatus";
  } catch (const base::async::ArgumentError& e) {
    EXPECT_EQ(e.name(), "openStatus");
  }
}

}  // namespace
}  // namespace clientcore::product_truth

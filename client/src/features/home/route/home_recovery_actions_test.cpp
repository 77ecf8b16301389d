/*
 * Exercises the link openers and the recovery dispatcher against a fake host and a fake event
 * loop. A test sets the host's switches, such as whether the browser opens or throws, and hands
 * the resulting future to run(). The outcome is then read from the lists the host records:
 * launched, copied, snackBars and locations. These lists grow during a test unless it clears them,
 * so some expected counts include earlier steps.
 */
#include "client/src/features/home/route/home_recovery_actions.h"

#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/features/home/route/home_route_test_support.h"

namespace clientcore::home {
namespace {

using base::async::FakeEventLoop;
using base::async::Future;
using product_truth::CustomerRecoveryAction;
using testing_support::FakeHost;

const std::string kDomain = build_settings::kServiceDomain;

class RecoveryActionsTest : public ::testing::Test {
 protected:
  // Drives the loop until nothing is left to do, then demands a finished future without an error.
  // A failed ASSERT_TRUE leaves only this helper, so hasError() is not asked of an unfinished
  // future, but the test body goes on.
  void run(Future<void> f) {
    loop.runUntilIdle();
    ASSERT_TRUE(f.isDone());
    EXPECT_FALSE(f.hasError());
  }

  FakeEventLoop loop;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
};

TEST_F(RecoveryActionsTest, OpenerRefusesLinksOutsideTheAllowListOrWithoutHttps) {
  // Among these are a foreign domain, plain http on the right domain, and user information placed
  // before the right domain.
  const std::string refused[] = {
      "https://example.com/support",
      "http://" + kDomain + "/support",
      "https://user@" + kDomain + "/support",
      "",
      "not a url",
  };
  // With a browser that fails, an address that got past the checks would also show up in copied
  // and snackBars, not only in launched.
  host->browserOpens = false;
  for (const auto& url : refused) {
    SCOPED_TRACE(url);
    run(openFirstPartyRecoveryUrl(host, url));
  }
  EXPECT_TRUE(host->launched.empty());
  EXPECT_TRUE(host->copied.empty());
  EXPECT_TRUE(host->snackBars.empty());
}

TEST_F(RecoveryActionsTest, OpenerCopiesAndTellsWhenTheBrowserFails) {
  const std::string url = "https://" + kDomain + "/support";
  // The host's defaults let the browser open, so the launch is recorded and nothing is copied.
  run(openFirstPartyRecoveryUrl(host, url));
  EXPECT_EQ(host->launched, std::vector<std::string>{url});
  EXPECT_TRUE(host->copied.empty());

  struct Case {
    bool opens;
    bool throws;
    bool russian;
  };
  // A browser that declines and one that throws must end alike. The cases also switch the
  // language: the first expects the English text, the second the Russian one.
  for (const Case c : {Case{false, false, false}, Case{false, true, true}}) {
    // Cleared for each case, because exactly one copy and one snack bar are expected per run.
    host->copied.clear();
    host->snackBars.clear();
    host->browserOpens = c.opens;
    host->browserThrows = c.throws;
    host->russian = c.russian;
    run(openFirstPartyRecoveryUrl(host, url));
    EXPECT_EQ(host->copied, std::vector<std::string>{url});
    ASSERT_EQ(host->snackBars.size(), 1u);
    EXPECT_EQ(host->snackBars[0], c.russian ? "Не удалось открыть браузер. Ссылка скопирована."
                                            : "Couldn’t open the browser. Link copied.");
    EXPECT_EQ(host->lastDuration, std::chrono::milliseconds(3000));
  }
}

TEST_F(RecoveryActionsTest, OpenerShowsNothingWhenTheClipboardFailsOrThePageIsGone) {
  const std::string url = "https://" + kDomain + "/support";
  host->browserOpens = false;
  // The clipboard failure must stay inside the opener: run() still expects a future without an
  // error.
  host->clipboardFails = true;
  run(openFirstPartyRecoveryUrl(host, url));
  EXPECT_TRUE(host->snackBars.empty());

  host->clipboardFails = false;
  // launched is not checked here, because the opener tries the browser before it asks mounted();
  // only the copy and the snack bar are held back.
  host->isMounted = false;
  run(openFirstPartyRecoveryUrl(host, url));
  EXPECT_TRUE(host->copied.empty());
  EXPECT_TRUE(host->snackBars.empty());
}

TEST_F(RecoveryActionsTest, SupportAndStatusLinksFallBackToTheFirstPartyOrigin) {
  run(openHomeSupport(host, "https://attacker.example"));
  run(openHomeServiceStatus(host, "https://attacker.example"));
  ASSERT_EQ(host->launched.size(), 2u);
  for (const auto& url : host->launched) {
    SCOPED_TRACE(url);
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    EXPECT_NE(url.find(kDomain), std::string::npos);
    EXPECT_EQ(url.find("attacker"), std::string::npos);
  }
  EXPECT_NE(host->launched[0], host->launched[1]);
}

TEST_F(RecoveryActionsTest, CaptivePortalWithoutABrowserGoesToDiagnostics) {
  run(openCaptivePortal(host));
  EXPECT_EQ(host->launched, std::vector<std::string>{kCaptivePortalProbeUrl});
  EXPECT_TRUE(host->locations.empty());

  // One call with a browser that declines and one with a browser that throws add one navigation
  // each, hence two equal locations.
  host->browserOpens = false;
  run(openCaptivePortal(host));
  host->browserThrows = true;
  run(openCaptivePortal(host));
  EXPECT_EQ(host->locations,
            (std::vector<std::string>{"/settings/diagnostics", "/settings/diagnostics"}));

  host->isMounted = false;
  run(openCaptivePortal(host));
  // Still two: the browser fails again, but a page that is gone is not navigated.
  EXPECT_EQ(host->locations.size(), 2u);
}

TEST_F(RecoveryActionsTest, DispatcherHasEveryActionButWait) {
  std::vector<std::string> ran;
  auto recorder = [&](std::string name) {
    // name is captured by copy because the recorder's parameter is gone by the time the callback
    // runs; ran outlives the callbacks and is shared by reference.
    return [&ran, name] {
      ran.push_back(name);
      return Future<void>::ready();
    };
  };
  // Aggregate initialization goes by position, so this order must follow the fields of
  // HomeRecoveryHandlers.
  HomeRecoveryHandlers handlers{recorder("connect"),       recorder("disconnect"),
                                recorder("resume"),        recorder("retryConnection"),
                                recorder("openUpdate"),    recorder("changeLocation"),
                                recorder("signIn"),        recorder("renewAccess"),
                                recorder("manageDevices"), recorder("repairProfile")};
  const auto dispatcher = buildHomeRecoveryDispatcher(host, handlers, "https://" + kDomain);
  // The ten recorders plus the six handlers built inside the function make 16.
  EXPECT_EQ(dispatcher.actions().size(), 16u);
  EXPECT_FALSE(dispatcher.canDispatch(CustomerRecoveryAction::wait));
  for (int i = 0; i < product_truth::kCustomerRecoveryActionCount; ++i) {
    const auto action = static_cast<CustomerRecoveryAction>(i);
    if (action != CustomerRecoveryAction::wait) {
      EXPECT_TRUE(dispatcher.canDispatch(action));
    }
  }

  run(dispatcher.dispatch(CustomerRecoveryAction::retryConnection));
  run(dispatcher.dispatch(CustomerRecoveryAction::repairProfile));
  EXPECT_EQ(ran, (std::vector<std::string>{"retryConnection", "repairProfile"}));

  run(dispatcher.dispatch(CustomerRecoveryAction::openAccount));
  run(dispatcher.dispatch(CustomerRecoveryAction::openDiagnostics));
  EXPECT_EQ(host->locations, (std::vector<std::string>{"/account", "/settings/diagnostics"}));

  // The desktop's system settings action is accepted and does nothing.
  run(dispatcher.dispatch(CustomerRecoveryAction::openSystemSettings));
  // The two locations and the two names in ran come from the dispatches above; this action added
  // nothing.
  EXPECT_EQ(host->locations.size(), 2u);
  EXPECT_TRUE(host->launched.empty());
  EXPECT_EQ(ran.size(), 2u);

  run(dispatcher.dispatch(CustomerRecoveryAction::contactSupport));
  run(dispatcher.dispatch(CustomerRecoveryAction::openStatus));
  EXPECT_EQ(host->launched.size(), 2u);
}

}  // namespace
}  // namespace clientcore::home

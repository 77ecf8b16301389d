// The "/account" branch's view on a private Xvfb display over scripted session and snapshot
// streams: one account page for the route's life, handed each new set of inputs.

#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>

#include <map>

#include "base/async/fake_event_loop.h"
#include "client/app/router/route_placeholders.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/features/session/application/session_controller.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::app {
namespace {

using session::SessionState;
using Key = AuthenticatedCacheKey;

// The returned future is already complete, so a test needs no step to sign in. The session id
// matters: the test expects the refresh button because this session has one.
class SignedIn final : public session::SessionController {
 public:
  base::async::Future<SessionState> build(base::state::Ref&) override {
    SessionState s;
    s.status = session::SessionStatus::authenticated;
    s.accessToken = "at";
    s.sessionId = "sid";
    s.authMethod = session::AuthMethod::browserAuth;
    return base::async::Future<SessionState>::ready(s);
  }
};

// Builds a container with a fixed environment, platform and session, and with two snapshot
// providers fed by hand. Both snapshot overrides ignore the cache key, so whichever key is asked
// for gets the same stream, and nothing arrives until a test calls add on accounts or
// subscriptions.
class AccountRouteContainerUiTest : public brisel::testing::XvfbTest {
 protected:
  AccountRouteContainerUiTest() {
    container = std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
        bootstrap::appEnvironmentProvider.overrideWithValue(
            platform::AppEnvironment::fromSettings(platform::BuildSettings{})),
        clientPlatformProvider.overrideWithValue(std::string("linux")),
        session::sessionControllerProvider.overrideWith(
            [] { return std::make_shared<SignedIn>(); }),
        _accountSnapshotProvider.overrideWith([this](const Key&) {
          return [this](base::state::Ref& ref) {
            _disposeWhenUnlistened(ref);
            return accounts.stream();
          };
        }),
        _subscriptionSnapshotProvider.overrideWith([this](const Key&) {
          return [this](base::state::Ref& ref) {
            _disposeWhenUnlistened(ref);
            return subscriptions.stream();
          };
        }),
    });
  }
  // The order matters: the view leaves the window before it is destroyed, and the container goes
  // while the loop and both stream controllers still exist, because its overrides capture this
  // fixture. The last drain runs whatever the container's disposal may have queued.
  ~AccountRouteContainerUiTest() override {
    if (window.get_child() != nullptr) window.remove();
    view.reset();
    settle();
    container.reset();
    loop.runUntilIdle();
  }

  // Work on the fake loop can queue GTK work and the other way round, so the two are drained in
  // turn. Six rounds is a fixed bound, not a check that both are idle; a longer chain of updates
  // would need more.
  void settle() {
    for (int i = 0; i < 6; ++i) {
      loop.runUntilIdle();
      pump();
    }
  }

  // The fetch time is a constant, so two calls with the same code give entries with the same
  // values. The test's equal-subscription step depends on that.
  static subscription::SubscriptionCacheEntry plan(const char* code) {
    subscription::SubscriptionCacheEntry e;
    e.snapshot.status = subscription::SubscriptionStatus::active;
    e.snapshot.canConnect = true;
    e.snapshot.verified = true;
    e.snapshot.planCode = code;
    e.fetchedAt = base::time::UtcMicros(std::chrono::seconds(1'800'000'000));
    return e;
  }

  const brisel::BriselTheme theme = brisel::BriselTheme::dark();
  base::async::FakeEventLoop loop;
  base::async::StreamController<account::AccountCacheEntry> accounts;
  base::async::StreamController<subscription::SubscriptionCacheEntry> subscriptions;
  std::unique_ptr<base::state::ProviderContainer> container;
  // The redirect has no answer for any location, so no session rule moves the route during a test.
  std::shared_ptr<AppRouter> router = std::make_shared<AppRouter>(
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  Gtk::OffscreenWindow window;
  std::unique_ptr<AccountRouteContainer> view;
};

TEST_F(AccountRouteContainerUiTest, OnePageForTheRouteLifeTakesEachNewInput) {
  view = std::make_unique<AccountRouteContainer>(theme, false, *container, router,
                                                 shell::DesktopTabActions{});
  window.set_size_request(964, 1200);
  window.add(*view);
  window.show_all();
  settle();
  account::AccountRoutePage* page = view->page();
  ASSERT_NE(page, nullptr);
  // Held in a local because the test compares it with later reads and still asks it for disposed()
  // after the view is gone.
  const auto viewModel = page->controller().viewModel();
  EXPECT_FALSE(viewModel->subscription().has_value());
  EXPECT_NE(brisel::testing::byKey(window, "account.noSubscription"), nullptr);
  EXPECT_TRUE(viewModel->countdownActive());

  account::AccountCacheEntry entry;
  entry.snapshot.userId = "u1";
  entry.snapshot.email = "demo@vantorell.test";
  accounts.add(entry);
  // Both streams emit before the one settle, so the checks below see the combined result and not a
  // state with only one of them.
  subscriptions.add(plan("m1"));
  settle();
  EXPECT_EQ(view->page(), page) << "the same page takes the new inputs";
  EXPECT_EQ(page->controller().viewModel(), viewModel);
  ASSERT_TRUE(viewModel->subscription().has_value());
  EXPECT_EQ(viewModel->planNameLabel(), "Vantorell 1 month");
  EXPECT_NE(brisel::testing::byKey(window, "account.devices"), nullptr);
  EXPECT_NE(brisel::testing::byKey(window, "account.refresh"), nullptr)
      << "a signed-in session with a session id can refresh";

  int notified = 0;
  // Added after the first data has settled, so the count covers only the two plans that follow:
  // the repeated m1 must leave it at 0, and y1 must raise it to exactly 1, not once per changed
  // field.
  viewModel->addListener([&] { ++notified; });
  subscriptions.add(plan("m1"));
  settle();
  EXPECT_EQ(notified, 0) << "an equal subscription changes nothing";
  subscriptions.add(plan("y1"));
  settle();
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(viewModel->planNameLabel(), "Vantorell 1 year");
  EXPECT_TRUE(viewModel->countdownActive()) << "the countdown kept running";

  window.remove();
  view.reset();
  EXPECT_TRUE(viewModel->disposed()) << "the route's end disposes its view model";
}

}  // namespace
}  // namespace clientcore::app

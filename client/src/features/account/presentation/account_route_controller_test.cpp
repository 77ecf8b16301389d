/*
 * Checks what the account page is offered, which addresses it opens, and which notices and log
 * lines follow, by driving AccountRouteController against a fake source of data and a fake host. A
 * test sets fields on the shared FakeSources and FakeHost, calls make() with the route inputs, and
 * then inspects build() or passes one of the controller's futures to run(), which drains the fake
 * loop. The sources note their asynchronous calls in order, the host records what was shown or
 * opened, and a log sink keeps the account address lines. Source fields may change between calls
 * on one controller, but new route inputs need make() or update().
 */
#include "client/src/features/account/presentation/account_route_controller.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "base/json/json.h"
#include "client/src/core/platform/developer_log.h"
#include "client/src/features/shell/testing/recording_outlets.h"

namespace clientcore::account {
namespace {

using base::async::Completer;
using base::async::Future;
using product_truth::ClientDistributionChannel;
using product_truth::ClientProductMarket;
using product_truth::ClientProductPlatform;
using product_truth::CompiledClientProductContract;
using namespace std::chrono_literals;

// The lookup result is dereferenced without a check, so the pair direct and linux must stay one
// that the lookup accepts.
CompiledClientProductContract linuxContract() {
  return *product_truth::compiledClientProductContractForRuntime("direct", "linux");
}

// A contract under which the service's authority can allow everything.
CompiledClientProductContract directAndroidContract() {
  return CompiledClientProductContract::resolve(ClientDistributionChannel::androidDirect,
                                                ClientProductMarket::ru,
                                                ClientProductPlatform::android);
}

// The payload allows purchase, restore and external management alike; only the compiled channel
// varies. A test that expects a refusal therefore gets it from the contract paired with this
// authority or from an input such as isCached, not from the payload's flags.
network::ClientCommerceAuthority authority(const char* channel) {
  using base::json::Json;
  auto action = [](bool allowed, const char* reason) {
    return Json{{"allowed", allowed}, {"reason_code", reason}};
  };
  // Purchase and external management share one reason code, so reason_codes lists two entries for
  // three actions.
  return network::ClientCommerceAuthority::fromJson(
      Json{{"schema", "vantorell.client-commerce-authority.v1"},
           {"territory", "RU"},
           {"compiled_channel", channel},
           {"provider_availability", "available"},
           {"receipt_readiness", "not_required"},
           {"purchase", action(true, "external_account_available")},
           {"restore", action(true, "restore_available")},
           {"external_management", action(true, "external_account_available")},
           {"reason_codes", {"external_account_available", "restore_available"}}});
}

// Each future returned here is already complete, so one drain of the loop is enough to carry the
// controller past it. The plain getters leave no entry in calls; the cache read, refresh, approved
// hand-off and checkout do, which lets tests compare exact order.
class FakeSources final : public AccountRouteSources {
 public:
  std::string webBase() override { return web; }
  std::string platform() override { return "linux"; }
  std::optional<CompiledClientProductContract> productContract() override { return contract; }
  std::optional<session::SessionState> session() override { return sessionState; }
  Future<std::optional<AccountSnapshot>> readCachedAccount(std::optional<std::string> id) override {
    // A dash marks a missing id, so a read without a session id is recorded as "readCache -" and
    // one for s1 as "readCache s1".
    calls.push_back("readCache " + id.value_or("-"));
    // Checked before the cached value, so cacheFails wins even when a snapshot is set.
    if (cacheFails) {
      return Future<std::optional<AccountSnapshot>>::failed(
          std::make_exception_ptr(std::runtime_error("vault")));
    }
    // An empty value is still a successful read. It means nothing is cached, which the controller
    // handles differently from a failed read: only the former leads on to a refresh.
    return Future<std::optional<AccountSnapshot>>::ready(cached);
  }
  Future<AccountSnapshot> refreshAccount(std::string, std::string) override {
    calls.push_back("refresh");
    // Leaving fresh unset is how a test makes the refresh fail; there is no separate flag for it.
    if (!fresh) {
      return Future<AccountSnapshot>::failed(std::make_exception_ptr(std::runtime_error("me")));
    }
    return Future<AccountSnapshot>::ready(*fresh);
  }
  int64_t unreadCount() override { return unread; }
  plans::AccountActivationHandoff noSubscriptionHandoff(
      const product_truth::ResolvedClientCommerceAuthority&,
      const l10n::AppLocalizations&) override {
    return handoff;
  }
  std::optional<std::string> approvedNoSubscriptionHandoffUri(
      const product_truth::ResolvedClientCommerceAuthority&,
      const l10n::AppLocalizations&) override {
    calls.push_back("approvedHandoff");
    return approvedHandoff;
  }
  Future<bool> openPlanCheckout(std::optional<std::string> currency,
                                product_truth::ResolvedClientCommerceAuthority,
                                std::optional<std::string> plan) override {
    // Currency comes first, then plan, with a dash for either when missing: RUB without a plan
    // gives "checkout RUB -".
    calls.push_back("checkout " + currency.value_or("-") + " " + plan.value_or("-"));
    return Future<bool>::ready(checkoutHandles);
  }

  std::string web = "https://vantorell.app";
  std::optional<CompiledClientProductContract> contract = linuxContract();
  std::optional<session::SessionState> sessionState;
  std::optional<AccountSnapshot> cached;
  std::optional<AccountSnapshot> fresh;
  bool cacheFails = false;
  int64_t unread = 0;
  // The last value, the address, is empty by default, so build() offers no hand-off action until a
  // test sets handoff.uri. The button label is filled in regardless.
  plans::AccountActivationHandoff handoff{"No plan yet", "Body", "Action unavailable",
                                          std::nullopt};
  std::optional<std::string> approvedHandoff;
  // True means the checkout took over the request; false sends the controller on to its next way
  // of helping the user.
  bool checkoutHandles = false;
  std::vector<std::string> calls;
};

// Adds sheets and a rebuild count to the recordings inherited from RecordingOutlets. Tests reset
// it by assigning a new FakeHost to *host, which keeps the object the controller is attached to
// and clears its contents.
class FakeHost final : public shell::testing::RecordingOutlets<AccountRouteHost> {
 public:
  void showNewsSheet() override { sheets.push_back("news"); }
  // The change-plan callback is dropped, and only the device-limit flag shows in the recorded
  // name.
  void showDevicesSheet(bool deviceLimit, std::function<void()>) override {
    sheets.push_back(deviceLimit ? "devices limit" : "devices");
  }
  void showNativeConfigsSheet() override { sheets.push_back("routers"); }
  void rebuild() override { ++rebuilds; }

  int rebuilds = 0;
  std::vector<std::string> sheets;
};

class AccountRouteControllerTest : public ::testing::Test {
 protected:
  // Replaces the controller but reuses the same sources and host, so recordings from an earlier
  // controller stay until a test clears them.
  void make(AccountRoutePageInputs inputs = {}, bool russian = false) {
    std::shared_ptr<const l10n::AppLocalizations> l10n;
    if (russian) {
      l10n = std::make_shared<l10n::AppLocalizationsRu>();
    } else {
      l10n = std::make_shared<l10n::AppLocalizationsEn>();
    }
    controller = AccountRouteController::create(sources, std::move(inputs), l10n);
    controller->attachHost(host);
  }
  // Drains the loop, then rethrows the future's error so that an unexpected failure fails the
  // test. If the future is still pending, the assertion leaves only this helper and the calling
  // test carries on.
  void run(Future<void> f) {
    loop.runUntilIdle();
    ASSERT_TRUE(f.isDone());
    if (auto e = f.error()) std::rethrow_exception(e);
  }
  // Used by the link cases that need an account lookup. Without a session the controller reaches
  // neither a refresh nor its failure log.
  static session::SessionState signedIn() {
    session::SessionState s;
    s.status = session::SessionStatus::authenticated;
    s.accessToken = "at";
    s.sessionId = "s1";
    return s;
  }

  // Declared first so that it is destroyed last, after the controller, host and sources that may
  // still refer to work on it.
  base::async::FakeEventLoop loop;
  std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<AccountRouteController> controller;
  // Must stay above the sink, whose callback writes here: members are destroyed in reverse order,
  // so the sink goes first.
  std::vector<std::string> logs;
  platform::ScopedDeveloperLogSink sink{[this](const platform::DeveloperLogEntry& e) {
    // Other developer log lines are filtered out, which lets the tests compare the whole vector
    // for equality.
    if (e.message.starts_with("[ACCOUNT-URL]")) logs.emplace_back(e.message);
  }};
};

TEST_F(AccountRouteControllerTest, ActionsOfferedByContractAuthorityAndCache) {
  AccountSnapshot withAuthority;
  withAuthority.manageUrl = "https://vantorell.app/account/manage";
  withAuthority.commerceAuthority = authority("android_direct");
  AccountSnapshot linuxAuthority = withAuthority;
  // The channel remains android_direct, which does not match the Linux contract these rows use.
  // That mismatch is what makes an authority with every action allowed resolve to nothing.
  linuxAuthority.commerceAuthority = authority("android_direct");
  AccountSnapshot noAuthority = withAuthority;
  // Keeps the management address while dropping the authority, which shows that an address alone
  // does not bring the action.
  noAuthority.commerceAuthority.reset();

  struct Case {
    const char* name;
    std::optional<CompiledClientProductContract> contract;
    std::optional<AccountSnapshot> account;
    bool cached;
    bool wantActions;  // renew, restore and manage
    bool wantShowRenew;
  };
  // Under the Linux contract renew is shown when no authority was sent or when the answer is
  // cached, and hidden only when a live authority allows nothing. With no contract at all it is
  // hidden too.
  const Case cases[] = {
      {"server allows all", directAndroidContract(), withAuthority, false, true, true},
      // A cached answer never decides commerce; show renew follows the contract alone.
      {"cached ignores the authority", directAndroidContract(), withAuthority, true, false, true},
      {"no account", directAndroidContract(), std::nullopt, false, false, true},
      {"linux without an authority", linuxContract(), noAuthority, false, false, true},
      {"linux with an authority that allows nothing", linuxContract(), linuxAuthority, false, false,
       false},
      {"linux cached with an authority", linuxContract(), linuxAuthority, true, false, true},
      {"no contract", std::nullopt, noAuthority, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources->contract = c.contract;
    AccountRoutePageInputs in;
    in.account = c.account;
    in.isCached = c.cached;
    // The route inputs are handed over at creation, so each row gets a new controller.
    make(in);
    const AccountPageInputs page = controller->build();
    // An empty function means the action is not offered. The callbacks and the matching flags are
    // checked together so that a button cannot appear without something behind it, or the reverse.
    EXPECT_EQ(static_cast<bool>(page.onRenew), c.wantActions);
    EXPECT_EQ(static_cast<bool>(page.onRestoreAccess), c.wantActions);
    EXPECT_EQ(static_cast<bool>(page.onManageSubscription), c.wantActions);
    EXPECT_EQ(page.canRestoreAccess, c.wantActions);
    EXPECT_EQ(page.canManageSubscription, c.wantActions);
    EXPECT_EQ(page.showRenewButton, c.wantShowRenew);
    // Support and deletion are always offered; refresh only with the route's action.
    EXPECT_TRUE(page.onSupport);
    EXPECT_TRUE(page.onDeleteAccount);
    EXPECT_FALSE(page.onRefresh);
    EXPECT_FALSE(page.onNoSubscriptionHandoff) << "the hand-off has no address";
  }
}

TEST_F(AccountRouteControllerTest, PageInputsCarryTheRouteAndItsSheets) {
  AccountRoutePageInputs in;
  // Giving the route a refresh action is what makes onRefresh appear; the previous test leaves it
  // out and expects none.
  in.onRefreshSession = [] { return Future<void>::ready(); };
  in.subscriptionFetchedAt =
      base::time::UtcMicros(std::chrono::microseconds(1'700'000'000'000'000));
  // Count and hand-off are set before build(), which reads them from the sources when it puts the
  // page inputs together.
  sources->unread = 3;
  sources->handoff.uri = "https://vantorell.app/ru/account/activation";
  make(in);
  AccountPageInputs page = controller->build();
  EXPECT_TRUE(page.onRefresh);
  EXPECT_TRUE(page.onNoSubscriptionHandoff);
  EXPECT_EQ(page.unreadNewsCount, 3);
  EXPECT_EQ(page.handoffTitle, "No plan yet");
  EXPECT_EQ(page.handoffButtonLabel, "Action unavailable");
  EXPECT_EQ(page.lastUpdatedAt, in.subscriptionFetchedAt);
  // Fifteen minutes, given as 15 times 60 seconds.
  EXPECT_EQ(page.stalenessPeriod, 900s);
  // Compares pointers: the page works on the controller's own view model, not a copy of it.
  EXPECT_EQ(page.viewModel, controller->viewModel());
  page.onHome();
  page.onSettings();
  page.onOpenNews();
  // True is recorded as "devices limit", while false would be recorded as "devices". The empty
  // callback stands for a caller with no plan change to offer.
  page.onOpenDevices(true, {});
  page.onOpenRouters();
  EXPECT_EQ(host->went, (std::vector<std::string>{"/home", "/settings"}));
  EXPECT_EQ(host->sheets, (std::vector<std::string>{"news", "devices limit", "routers"}));
  // Once the page has gone nothing is shown.
  host->isMounted = false;
  // The callback was built while the host was mounted, so the check for a page has to be made when
  // it is called and not in build().
  page.onOpenNews();
  EXPECT_EQ(host->sheets.size(), 3u);
}

// Runs the support and manage paths through cache, refresh, address checks, browser and clipboard.
// Each row lists the complete outcome, so an extra opening, copy, notice or log line fails it just
// as a missing one does.
TEST_F(AccountRouteControllerTest, AccountLinks) {
  AccountSnapshot billingHelp;
  billingHelp.helpUrl = "https://help.vantorell.app/billing";
  AccountSnapshot httpHelp;
  httpHelp.helpUrl = "http://vantorell.app/support";
  AccountSnapshot foreignManage;
  foreignManage.manageUrl = "https://pay.example.com/manage";
  foreignManage.commerceAuthority = authority("android_direct");
  // Copied from the foreign snapshot to keep the same authority, so the two differ in address only
  // and a refusal of the foreign one must come from its address.
  AccountSnapshot ownManage = foreignManage;
  ownManage.manageUrl = "https://vantorell.app/account/manage?ref=app";

  // English adds a locale parameter to the opened and copied address. The log lines below name the
  // same page without its query.
  const std::string support = "https://vantorell.app/support?locale=en";
  const std::string unavailable = "Not available here. Contact support.";
  const std::string copiedText = "Couldn’t open the browser. Link copied.";
  // The failures' type names, never their messages.
  const std::string vault = "runtime_error";
  // The two fakes throw runtime errors whose texts are "vault" and "me"; expecting the type name
  // proves that neither text reaches the log.
  const std::string me = "runtime_error";
  const std::string noBrowser = "runtime_error";

  struct Case {
    const char* name;
    AccountUrlKind kind;
    bool android;                            // the contract under which management may be allowed
    std::optional<AccountSnapshot> account;  // the route's own, for the authority
    bool signedIn;
    // These are the answers of the cache and of the refresh. With fresh empty the refresh fails,
    // so a row that expects no refresh log also proves that no refresh was tried.
    std::optional<AccountSnapshot> cached;
    std::optional<AccountSnapshot> fresh;
    bool cacheFails;
    bool browserOpens;
    bool browserThrows;
    // Records attempts, not successes: a browser that refuses still leaves the address here.
    std::vector<std::string> wantOpened;
    std::vector<std::string> wantCopied;
    std::vector<std::string> wantSnacks;
    std::vector<std::string> wantLogs;
  };
  // Support has a built-in page to fall back on and manage has none. With a failed cache read,
  // support logs the failure and still opens its page, while manage logs the same line and shows
  // the unavailable notice. An http help link falls back to the built-in page, but a help link
  // with a billing word opens nothing.
  const Case cases[] = {
      {"support without snapshot or session opens the first-party page",
       AccountUrlKind::support,
       false,
       std::nullopt,
       false,
       std::nullopt,
       std::nullopt,
       false,
       true,
       false,
       {support},
       {},
       {},
       {}},
      {"support after a failed cache read still opens the first-party page",
       AccountUrlKind::support,
       false,
       std::nullopt,
       true,
       std::nullopt,
       std::nullopt,
       true,
       true,
       false,
       {support},
       {},
       {},
       {"[ACCOUNT-URL] Cache unavailable: " + vault}},
      {"support after a failed refresh",
       AccountUrlKind::support,
       false,
       std::nullopt,
       true,
       std::nullopt,
       std::nullopt,
       false,
       true,
       false,
       {support},
       {},
       {},
       {"[ACCOUNT-URL] Snapshot refresh failed: " + me}},
      {"an http help link gives the first-party page",
       AccountUrlKind::support,
       false,
       std::nullopt,
       true,
       httpHelp,
       std::nullopt,
       false,
       true,
       false,
       {support},
       {},
       {},
       {}},
      {"a help link with a billing word is refused",
       AccountUrlKind::support,
       false,
       std::nullopt,
       true,
       billingHelp,
       std::nullopt,
       false,
       true,
       false,
       {},
       {},
       {unavailable},
       {"[ACCOUNT-URL] Blocked payment-adjacent support URL"}},
      {"browser refuses: the whole address is copied",
       AccountUrlKind::support,
       false,
       std::nullopt,
       false,
       std::nullopt,
       std::nullopt,
       false,
       false,
       false,
       {support},
       {support},
       {copiedText},
       {"[ACCOUNT-URL] Launch returned false for https://vantorell.app/support"}},
      {"browser throws",
       AccountUrlKind::support,
       false,
       std::nullopt,
       false,
       std::nullopt,
       std::nullopt,
       false,
       false,
       true,
       {support},
       {support},
       {copiedText},
       {"[ACCOUNT-URL] Failed to launch https://vantorell.app/support: " + noBrowser}},
      {"manage under linux is blocked",
       AccountUrlKind::manage,
       false,
       ownManage,
       true,
       ownManage,
       std::nullopt,
       false,
       true,
       false,
       {},
       {},
       {unavailable},
       {"[ACCOUNT-URL] Blocked external subscription management"}},
      {"manage link refused by the allow-list",
       AccountUrlKind::manage,
       true,
       foreignManage,
       true,
       foreignManage,
       std::nullopt,
       false,
       true,
       false,
       {},
       {},
       {unavailable},
       {}},
      {"manage after a failed cache read",
       AccountUrlKind::manage,
       true,
       ownManage,
       true,
       std::nullopt,
       std::nullopt,
       true,
       true,
       false,
       {},
       {},
       {unavailable},
       {"[ACCOUNT-URL] Cache unavailable: " + vault}},
      {"manage fetched when nothing is cached",
       AccountUrlKind::manage,
       true,
       ownManage,
       true,
       std::nullopt,
       ownManage,
       false,
       true,
       false,
       {*ownManage.manageUrl},
       {},
       {},
       {}},
      {"manage without a snapshot anywhere",
       AccountUrlKind::manage,
       true,
       ownManage,
       false,
       std::nullopt,
       std::nullopt,
       false,
       true,
       false,
       {},
       {},
       {unavailable},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources->contract = c.android ? directAndroidContract() : linuxContract();
    sources->sessionState = c.signedIn ? std::optional(signedIn()) : std::nullopt;
    sources->cached = c.cached;
    sources->fresh = c.fresh;
    sources->cacheFails = c.cacheFails;
    *host = FakeHost();
    // Has to follow the host reset, which would otherwise put the browser switches back to their
    // defaults.
    host->browserOpens = c.browserOpens;
    host->browserThrows = c.browserThrows;
    logs.clear();
    AccountRoutePageInputs in;
    in.account = c.account;
    make(in);
    // Both paths share the setup above; the route's own account supplies the authority, and the
    // cached or fresh one supplies the address.
    if (c.kind == AccountUrlKind::manage) {
      run(controller->_openManageUrl());
    } else {
      run(controller->_openSupportUrl());
    }
    EXPECT_EQ(host->opened, c.wantOpened);
    EXPECT_EQ(host->copied, c.wantCopied);
    EXPECT_EQ(host->snacks, c.wantSnacks);
    EXPECT_EQ(logs, c.wantLogs);
    if (!c.wantCopied.empty()) {
      // A copied link always comes with a notice, and that notice stays for three seconds.
      EXPECT_EQ(host->durations.back(), 3000ms);
    }
  }
}

TEST_F(AccountRouteControllerTest, AccountDeletionNeedsASafeHttpsBase) {
  struct Case {
    const char* base;
    std::vector<std::string> wantOpened;
    std::vector<std::string> wantLogs;
  };
  // Only the origin of the base is used: a base ending in /ru/ still gives /delete-account at the
  // root. Refusals come in two kinds. An http or unreadable base is logged as invalid, while a
  // port, user info or a foreign host is logged as unsafe.
  const Case cases[] = {
      {"https://vantorell.app", {"https://vantorell.app/delete-account"}, {}},
      {"https://vantorell.app/ru/", {"https://vantorell.app/delete-account"}, {}},
      {"http://vantorell.app", {}, {"[ACCOUNT-URL] Blocked invalid account deletion base URL"}},
      {"not a url", {}, {"[ACCOUNT-URL] Blocked invalid account deletion base URL"}},
      {"https://vantorell.app:8443", {}, {"[ACCOUNT-URL] Blocked unsafe account deletion URL"}},
      {"https://me@vantorell.app", {}, {"[ACCOUNT-URL] Blocked unsafe account deletion URL"}},
      {"https://elsewhere.example", {}, {"[ACCOUNT-URL] Blocked unsafe account deletion URL"}},
  };
  // One controller serves all rows because it asks the sources for the web base on each call.
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    sources->web = c.base;
    *host = FakeHost();
    logs.clear();
    run(controller->_openDeletionContinuation());
    EXPECT_EQ(host->opened, c.wantOpened);
    EXPECT_EQ(logs, c.wantLogs);
    EXPECT_TRUE(host->snacks.empty()) << "a blocked deletion shows no notice";
  }
}

TEST_F(AccountRouteControllerTest, RussianNoticesAndASilentClipboardFailure) {
  make({}, /*russian=*/true);
  host->browserOpens = false;
  run(controller->_openSupportUrl());
  EXPECT_EQ(host->snacks,
            std::vector<std::string>{"Не удалось открыть браузер. Ссылка скопирована."});
  EXPECT_EQ(host->opened, std::vector<std::string>{"https://vantorell.app/support"})
      << "no locale parameter for Russian";
  *host = FakeHost();
  // The default contract is the Linux one, so management is blocked and the notice appears in
  // Russian.
  run(controller->_openManageUrl());
  EXPECT_EQ(host->snacks, std::vector<std::string>{"Здесь это недоступно. Напишите в поддержку."});
  *host = FakeHost();
  host->browserOpens = false;
  // With the browser refusing and the clipboard failing, no notice may appear, since its text
  // would claim that the link was copied.
  host->clipboardFails = true;
  run(controller->_openSupportUrl());
  EXPECT_TRUE(host->snacks.empty());
  EXPECT_TRUE(host->copied.empty());
}

TEST_F(AccountRouteControllerTest, RefreshRunsOnceAndPassesItsFailureOnAfterClearing) {
  int runs = 0;
  // Left incomplete so that the second tap arrives while the first refresh is still running.
  Completer<void> pending;
  AccountRoutePageInputs in;
  in.onRefreshSession = [&] {
    ++runs;
    return pending.future();
  };
  make(in);
  Future<void> first = controller->_refreshNow();
  loop.runUntilIdle();
  EXPECT_TRUE(controller->refreshing());
  EXPECT_TRUE(controller->build().isRefreshing);
  Future<void> second = controller->_refreshNow();
  loop.runUntilIdle();
  // The second call finishes at once; it does not wait for the first refresh.
  EXPECT_TRUE(second.isDone());
  EXPECT_EQ(runs, 1) << "a second tap while one runs does nothing";
  pending.complete();
  run(first);
  EXPECT_FALSE(controller->refreshing());
  // One rebuild when the flag goes up and one when it comes down; the ignored tap adds none.
  EXPECT_EQ(host->rebuilds, 2);

  Completer<void> failing;
  in.onRefreshSession = [&] { return failing.future(); };
  // The controller works from its own inputs, so the changed callback reaches it only through
  // update().
  controller->update(in);
  Future<void> third = controller->_refreshNow();
  loop.runUntilIdle();
  failing.completeError(std::make_exception_ptr(std::runtime_error("refresh")));
  loop.runUntilIdle();
  // Checked by hand, because run() would rethrow the expected error and end the test.
  ASSERT_TRUE(third.isDone());
  EXPECT_TRUE(third.error()) << "the failure reaches the caller";
  EXPECT_FALSE(controller->refreshing()) << "after the flag was cleared";
}

TEST_F(AccountRouteControllerTest, HandoffOpensOnlyAfterTheCheckoutOfferedNothing) {
  sources->approvedHandoff = "https://vantorell.app/ru/account/activation";
  subscription::SubscriptionSnapshot sub;
  sub.currency = "RUB";
  sub.planCode = "m1";
  AccountRoutePageInputs in;
  in.subscription = sub;
  make(in);

  sources->checkoutHandles = true;
  run(controller->_openNoSubscriptionHandoff());
  // The subscription has plan m1, yet the hand-off passes only its currency, hence the dash. No
  // approvedHandoff entry follows, because the checkout took the request.
  EXPECT_EQ(sources->calls, std::vector<std::string>{"checkout RUB -"});
  EXPECT_TRUE(host->opened.empty());

  sources->calls.clear();
  sources->checkoutHandles = false;
  run(controller->_openNoSubscriptionHandoff());
  EXPECT_EQ(sources->calls, (std::vector<std::string>{"checkout RUB -", "approvedHandoff"}));
  EXPECT_EQ(host->opened, std::vector<std::string>{*sources->approvedHandoff});

  // None approved: logged, then the manage path, which Linux blocks.
  *host = FakeHost();
  sources->approvedHandoff.reset();
  logs.clear();
  run(controller->_openNoSubscriptionHandoff());
  EXPECT_TRUE(host->opened.empty());
  EXPECT_EQ(logs,
            (std::vector<std::string>{"[ACCOUNT-URL] Blocked unsafe no-subscription handoff URL",
                                      "[ACCOUNT-URL] Blocked external subscription management"}));
  EXPECT_EQ(host->snacks, std::vector<std::string>{"Not available here. Contact support."});

  // Renewal names the current plan and falls back to management.
  sources->calls.clear();
  run(controller->_openRenewal());
  // The single entry shows that renewal never asks for an approved hand-off address, although the
  // checkout again offered nothing.
  EXPECT_EQ(sources->calls, std::vector<std::string>{"checkout RUB m1"});
}

TEST_F(AccountRouteControllerTest, RouteStateKeepsOneViewModelAndUpdatesItByValue) {
  int signOuts = 0;
  Completer<void> signingOut;
  AccountRoutePageInputs in;
  in.onLogout = [&] {
    ++signOuts;
    return signingOut.future();
  };
  subscription::SubscriptionSnapshot sub;
  sub.planCode = "m1";
  in.subscription = sub;
  in.referralCode = "ABC";
  make(in);
  // Kept to compare identity after updates; holding the pointer also lets the test query the view
  // model after dispose().
  const auto viewModel = controller->viewModel();
  int notified = 0;
  viewModel->addListener([&] { ++notified; });

  controller->update(in);
  EXPECT_EQ(notified, 0) << "equal inputs change nothing";

  Future<void> logout = viewModel->logout();
  loop.runUntilIdle();
  // Starting the sign-out may notify listeners too, so the counts below are measured from here.
  const int afterStart = notified;

  sub.planCode = "y1";
  in.subscription = sub;
  controller->update(in);
  EXPECT_EQ(controller->viewModel(), viewModel);
  EXPECT_EQ(notified, afterStart + 1);
  EXPECT_EQ(viewModel->planNameLabel(), "Vantorell 1 year");

  in.referralLink = "https://vantorell.app/r/ABC";
  in.authMethod = session::AuthMethod::browserAuth;
  controller->update(in);
  // One notice came from the plan change; the referral link and the sign-in method each add one
  // more, making three.
  EXPECT_EQ(notified, afterStart + 3);

  // The sign-out still running across the updates keeps its guard.
  EXPECT_TRUE(viewModel->isLoggingOut());
  Future<void> again = viewModel->logout();
  loop.runUntilIdle();
  // The second logout() found the first still pending and did not call onLogout again.
  EXPECT_EQ(signOuts, 1);
  signingOut.complete();
  run(logout);
  EXPECT_FALSE(viewModel->isLoggingOut());

  controller->dispose();
  EXPECT_TRUE(viewModel->disposed());
}

}  // namespace
}  // namespace clientcore::account

// The account page on a private Xvfb display over a view model with a fixed clock: every state
// in both themes, at two columns and one, one set in Russian, the flags that come and go, and
// every key, with a screenshot of each.

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/offscreenwindow.h>

#include <filesystem>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "client/src/features/account/presentation/account_page.h"
#include "packages/ui_kit/src/components/semantics_box.h"
#include "packages/ui_kit/testing/missing_icons.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::account {
namespace {

using base::async::Completer;
using base::async::Future;
using brisel::testing::byKey;
using brisel::testing::shownTexts;
using network::ClientExpiryState;
using network::ClientSubscriptionState;
using network::ClientTrafficState;
using std::chrono::hours;
using std::chrono::minutes;
using subscription::SubscriptionSnapshot;
using subscription::SubscriptionStatus;

// 2026-12-19 12:00:00 UTC.
const base::time::UtcMicros kNow{std::chrono::seconds(1'797'681'600)};
// One binary gigabyte, 1024 × 1024 × 1024 bytes. The traffic row counts in the same unit, so 10 *
// kGiB is expected on screen as "10 GB".
constexpr int64_t kGiB = 1'073'741'824;

// Matches a whole shown text, not a part of one, so an expectation must spell out the label's
// complete wording.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Builds a verified 30-day plan whose end is `left` from kNow; a negative `left` puts the end in
// the past. With 20 days left the plan started 10 days before kNow. The expiry state is active
// whatever `status` says, so a caller that wants grace or expired must overwrite it.
SubscriptionSnapshot sub(SubscriptionStatus status, std::chrono::hours left) {
  SubscriptionSnapshot s;
  s.status = status;
  s.canConnect = status == SubscriptionStatus::active || status == SubscriptionStatus::grace;
  s.verified = true;
  s.planCode = "m1";
  s.startedAt = kNow - hours(24 * 30) + left;
  s.expiresAt = kNow + left;
  ClientSubscriptionState state;
  state.trafficState = ClientTrafficState::bounded;
  state.expiryState = ClientExpiryState::active;
  state.limitBytes = 10 * kGiB;
  // Multiplied before dividing, so the integer result is exactly 1.5 GiB, expected on screen as
  // "1.5 GB".
  state.usedBytes = 3 * kGiB / 2;
  state.expiresAt = s.expiresAt;
  s.subscriptionState = state;
  return s;
}

// A plan that ended 48 hours before kNow. It keeps its plan code and dates, so the page still
// counts it as a subscription, unlike the bare expired snapshot named never_subscribed. The
// traffic figures are cleared, leaving no limit or use to show.
SubscriptionSnapshot expired() {
  SubscriptionSnapshot s = sub(SubscriptionStatus::expired, hours(-48));
  s.canConnect = false;
  s.subscriptionState->expiryState = ClientExpiryState::expired;
  s.subscriptionState->trafficState = ClientTrafficState::expired;
  s.subscriptionState->limitBytes.reset();
  s.subscriptionState->usedBytes.reset();
  return s;
}

DeviceSnapshot device(std::string clientId, std::string deviceId) {
  DeviceSnapshot d;
  d.clientDeviceId = std::move(clientId);
  d.deviceId = std::move(deviceId);
  return d;
}

// An account with three listed devices and one or two session devices; a count above 1 adds the
// second. The two lists are separate: only the session devices decide whether signing out
// everywhere is offered.
AccountSnapshot account(int sessionDevices = 2) {
  AccountSnapshot a;
  a.userId = "u1";
  // The blanks around the address are deliberate: the sign-out panel is expected to show it
  // trimmed.
  a.email = "  demo@vantorell.test ";
  a.deviceInventorySource = DeviceInventorySource::remnawaveHwid;
  a.currentDeviceId = "this";
  a.sessionDevices = {device("this", "hw-this")};
  if (sessionDevices > 1) a.sessionDevices.push_back(device("other", "hw-other"));
  a.devices = {device("a", "hw-a"), device("b", "hw-b"), device("c", "hw-c")};
  return a;
}

// Keeps each copied text in order and reports success, so the page goes on to show its "copied"
// message.
class RecordingClipboard : public AccountClipboard {
 public:
  bool setText(const std::string& text) override {
    copied.push_back(text);
    return true;
  }
  std::vector<std::string> copied;
};

// One row of the state table. No subscription stands for a page still loading, and no account
// makes viewModel() fall back to the default one with two session devices.
struct State {
  const char* name;
  std::optional<SubscriptionSnapshot> subscription;
  bool cached = false;
  std::optional<AccountSnapshot> account = std::nullopt;
};

// Holds one window and at most one page at a time. A test builds a view model with viewModel(),
// wraps it with inputs(), shows it with show(), then acts through tap() or the model and reads the
// widgets after settle(). Callbacks leave their traces in `ran`, `messages` and `clipboard`.
class AccountPageUiTest : public brisel::testing::XvfbTest {
 protected:
  AccountPageUiTest() { std::filesystem::create_directories(VANTORELL_ACCOUNT_SCREENSHOTS); }
  // The page leaves the window before it is destroyed, and goes before its view model is disposed,
  // because it listens to that model. The last settle() runs work still queued while the loop and
  // window members exist.
  ~AccountPageUiTest() override {
    if (window.get_child() != nullptr) window.remove();
    page.reset();
    if (vm) vm->dispose();
    settle();
  }

  // Adds the provider again at each show, so the theme just asked for comes last: among screen
  // providers of equal priority, GTK lets the later one win. That lets one test switch between
  // dark and light.
  void use(const brisel::BriselTheme& theme) {
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  // Builds a model on the fixture's clock, with sign-out calls that complete at once.
  // Localizations are handed over after creation, so this must run before the page reads any
  // label. Without `link` the model has only the referral code to offer.
  std::shared_ptr<AccountViewModel> viewModel(const State& s, bool russian,
                                              std::optional<std::string> link = std::nullopt) {
    AccountViewModelArgs args;
    args.account = s.account ? s.account : std::optional(account());
    args.isCached = s.cached;
    args.subscription = s.subscription;
    args.referralCode = "FRIEND7";
    args.referralLink = std::move(link);
    // The clock stands at kNow, the instant the snapshots are dated from, so sub(status,
    // hours(30)) has exactly 30 hours left.
    args.clock = clock;
    args.onLogout = [] { return Future<void>::ready(); };
    args.onLogoutAllDevices = [] { return Future<void>::ready(); };
    auto model = AccountViewModel::create(std::move(args));
    if (russian) {
      model->updateLocalizations(std::make_shared<l10n::AppLocalizationsRu>());
    } else {
      model->updateLocalizations(std::make_shared<l10n::AppLocalizationsEn>());
    }
    return model;
  }

  // Each recorded action adds one word to `ran`, so a test can compare both which actions ran and
  // in what order. The callbacks capture the fixture, which outlives the page.
  AccountPageInputs inputs(std::shared_ptr<AccountViewModel> model) {
    AccountPageInputs in;
    in.viewModel = std::move(model);
    in.onRefresh = [this] { ran.push_back("refresh"); };
    in.onOpenNews = [this] { ran.push_back("news"); };
    in.onSupport = [this] { ran.push_back("support"); };
    in.onDeleteAccount = [this] { ran.push_back("delete"); };
    in.onHome = [] {};
    in.onSettings = [] {};
    in.showRenewButton = true;
    in.handoffTitle = "No plan yet";
    in.handoffBody = "Activate access on the website.";
    in.handoffButtonLabel = "Action unavailable";
    in.unreadNewsCount = 3;
    in.lastUpdatedAt = kNow;
    // The flag is recorded as a different word, so a plain press on the devices row can be told
    // from one that reports the limit.
    in.onOpenDevices = [this](bool limit, std::function<void()>) {
      ran.push_back(limit ? "devices limit" : "devices");
    };
    in.onOpenRouters = [this] { ran.push_back("routers"); };
    in.showMessage = [this](const std::string& text) { messages.push_back(text); };
    in.clipboard = clipboard;
    // Reads deletionAnswer when pressed, not when built, so a test can change the answer without
    // showing the page again.
    in.confirmDeletion = [this] {
      ran.push_back("confirm");
      return Future<bool>::ready(deletionAnswer);
    };
    return in;
  }

  // Replaces the shown page. The default width of 964 leaves 900 for the content after 32 of
  // padding on each side, which gives two columns.
  void show(const brisel::BriselTheme& theme, bool russian, AccountPageInputs in, int width = 964) {
    use(theme);
    if (window.get_child() != nullptr) window.remove();
    page.reset();
    // The old model is disposed only after its page is gone, and not when the new inputs carry the
    // same model, which would reach the new page already disposed.
    if (vm && vm != in.viewModel) vm->dispose();
    // Taken before `in` is moved into the page below, which would leave its pointer empty.
    vm = in.viewModel;
    shell::DesktopShellScaffoldInputs frame;
    frame.title = russian ? "Аккаунт" : "Account";
    frame.subtitle = russian ? "Подписка, устройства и поддержка" : "Plan, devices and support";
    frame.selectedIndex = 1;
    frame.maxContentWidth = 1000;
    frame.russian = russian;
    page = std::make_unique<AccountPage>(theme, std::move(in), frame,
                                         brisel::BriselAccessibilityPreferences{true});
    window.set_size_request(width, 1500);
    window.add(*page);
    window.show_all();
    settle();
  }

  // Alternates between the display's work and the fake loop's, since each can queue work for the
  // other: a finished future may notify the model, the page then draws on a later turn, and a new
  // allocation may change the column layout. Six rounds bound this, so a repeating timer cannot
  // hang the test.
  void settle() {
    for (int i = 0; i < 6; ++i) {
      pump();
      loop.runUntilIdle();
      window.check_resize();
    }
    pump();
  }

  void screenshot(const std::string& name) {
    settle();
    window.get_pixbuf()->save(std::string(VANTORELL_ACCOUNT_SCREENSHOTS) + "/" + name + ".png",
                              "png");
  }

  // Presses a widget through the handler it exposes: the semantics box's tap or the button's
  // click. The page draws on a later turn, so the widget survives its own handler; after the
  // settle() here, pointers to rows that changed must be looked up again. A failed ASSERT leaves
  // this helper only, not the calling test.
  void tap(const std::string& key) {
    auto* w = byKey(window, key);
    ASSERT_NE(w, nullptr) << key;
    if (auto* box = dynamic_cast<brisel::BriselSemanticsBox*>(w)) {
      ASSERT_TRUE(box->semantics().tap) << key;
      box->semantics().tap();
    } else if (auto* button = dynamic_cast<Gtk::Button*>(w)) {
      button->clicked();
    }
    settle();
  }

  // The page keeps a reference to its theme, so both themes are fixture members and outlive each
  // page shown.
  const brisel::BriselTheme dark = brisel::BriselTheme::dark();
  const brisel::BriselTheme light = brisel::BriselTheme::light();
  base::async::FakeEventLoop loop;
  std::shared_ptr<base::async::FakeClock> clock = std::make_shared<base::async::FakeClock>(
      std::chrono::system_clock::time_point(kNow.time_since_epoch()));
  std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
  Gtk::OffscreenWindow window;
  // The model of the page on display, kept so a test can update it and the fixture can dispose it.
  std::shared_ptr<AccountViewModel> vm;
  std::unique_ptr<AccountPage> page;
  std::vector<std::string> ran, messages;
  // False stands for a cancelled confirmation, so a deletion goes through only in a test that asks
  // for it.
  bool deletionAnswer = false;
};

// Eight states in two themes at two widths give 32 screenshots, each checked first for the parts
// its state must show.
TEST_F(AccountPageUiTest, EveryStateInBothThemesAtTwoColumnsAndOne) {
  // The paid time ended a day ago while grace runs 50 hours more, so access continues past the
  // expiry date.
  SubscriptionSnapshot grace = sub(SubscriptionStatus::grace, hours(-24));
  grace.graceUntil = kNow + hours(50);
  grace.subscriptionState->expiryState = ClientExpiryState::grace;
  SubscriptionSnapshot suspended = sub(SubscriptionStatus::revoked, hours(24 * 10));
  SubscriptionSnapshot limit = sub(SubscriptionStatus::active, hours(24 * 20));
  // Three of three devices are in use, which puts the plan exactly at its limit.
  limit.deviceLimit = 3;
  limit.activeDeviceCount = 3;
  // Expired in status but with no plan code or dates: the page must treat it as having no
  // subscription.
  SubscriptionSnapshot never;
  never.status = SubscriptionStatus::expired;
  never.verified = true;
  const State states[] = {
      {"active", sub(SubscriptionStatus::active, hours(24 * 20))},
      {"grace", grace},
      {"grace_cached", grace, true},
      {"expired", expired()},
      {"suspended", suspended},
      {"device_limit", limit},
      {"never_subscribed", never},
      {"loading", std::nullopt},
  };
  struct Look {
    const char* name;
    const brisel::BriselTheme* theme;
  };
  for (const Look& look : {Look{"dark", &dark}, Look{"light", &light}}) {
    for (const State& s : states) {
      // The two widths lie on either side of the 860 threshold, with 859 the largest whole width
      // that still gives one column.
      for (int width : {900, 859}) {
        SCOPED_TRACE(std::string(s.name) + " " + look.name + " " + std::to_string(width));
        // The frame's side padding is 32 on each side of the content.
        show(*look.theme, false, inputs(viewModel(s, false)), width + 64);
        EXPECT_EQ(page->twoColumns(), width >= 860);
        const bool hasPlan = page->flags().hasSubscription;
        EXPECT_EQ(hasPlan, s.subscription && std::string(s.name) != "never_subscribed");
        // Always the news row and the sign-out panel; the hero and its parts with a plan.
        for (const char* key : {"account.news", "account.signOut", "account.delete"}) {
          EXPECT_NE(byKey(window, key), nullptr) << key;
        }
        EXPECT_EQ(byKey(window, "account.noSubscription") != nullptr, !hasPlan);
        EXPECT_EQ(byKey(window, "account.devices") != nullptr, hasPlan);
        EXPECT_EQ(byKey(window, "account.referral") != nullptr, hasPlan);
        EXPECT_EQ(page->heroRegion() != nullptr, hasPlan);
        // GTK draws its missing-image picture for an icon the theme does not have.
        EXPECT_EQ(brisel::testing::missingIcons(window), std::vector<std::string>{});
        screenshot(std::string("account_en_") + look.name + "_" + s.name + "_" +
                   std::to_string(width));
      }
    }
  }
}

// Follows one grace subscription from cached to fresh to active, checking the banner, the renew
// button, the live region and the progress bar along the way.
TEST_F(AccountPageUiTest, BannersHeroAndLiveRegionFollowTheStatus) {
  SubscriptionSnapshot grace = sub(SubscriptionStatus::grace, hours(-24));
  // This is 14.5 days after kNow: noon on 19 December plus 14 days is noon on 2 January, and the
  // half day reaches midnight UTC, where 3 January begins.
  grace.graceUntil = base::time::UtcMicros(std::chrono::seconds(1'798'934'400));  // 3 Jan 2027
  grace.subscriptionState->expiryState = ClientExpiryState::grace;

  show(dark, false, inputs(viewModel({"grace", grace, true}, false)));
  EXPECT_EQ(byKey(window, "account.banner"), nullptr) << "a cached grace shows no banner";
  auto* renew = dynamic_cast<Gtk::Button*>(byKey(window, "account.renew"));
  ASSERT_NE(renew, nullptr);
  EXPECT_FALSE(renew->get_sensitive()) << "renew is disabled while cached";

  show(dark, false, inputs(viewModel({"grace", grace}, false)));
  EXPECT_TRUE(contains(shownTexts(window), "Renew by 3 January 2027 to keep access."));
  ASSERT_NE(page->heroRegion(), nullptr);
  EXPECT_EQ(page->heroRegion()->label(), "Grace period");
  EXPECT_EQ(page->heroRegion()->value(), "Vantorell 1 month. " + vm->expiryLabel());

  // A new subscription in the same status keeps what the region said; a new status renews it.
  grace.planCode = "y1";
  // Only the plan code changes, so the region must still say "1 month". Announcing it again would
  // make assistive technology repeat an unchanged status.
  vm->updateSubscription(grace, false);
  settle();
  EXPECT_EQ(page->heroRegion()->value(), "Vantorell 1 month. " + vm->expiryLabel());
  vm->updateSubscription(sub(SubscriptionStatus::active, hours(24 * 20)), false);
  settle();
  EXPECT_EQ(page->heroRegion()->label(), "Active");
  EXPECT_TRUE(contains(shownTexts(window), "Traffic: 1.5 GB of 10 GB"));
  // The target comes straight from the model. The shown value must equal it without waiting for
  // the 480 ms animation.
  EXPECT_DOUBLE_EQ(page->progressBar()->target(), vm->progressFraction());
  EXPECT_DOUBLE_EQ(page->progressBar()->shown(), page->progressBar()->target())
      << "under reduced motion the bar jumps";
}

TEST_F(AccountPageUiTest, FlagsThatComeAndGo) {
  // The countdown row: 2 days left shows it, 3 days hides it.
  for (int days : {2, 3}) {
    SCOPED_TRACE(days);
    // The extra hour keeps the time clear of a day boundary: 49 hours is 2 whole days and shows
    // the row, 73 hours is 3 and hides it.
    show(dark, false,
         inputs(
             viewModel({"active", sub(SubscriptionStatus::active, hours(24 * days + 1))}, false)));
    EXPECT_EQ(byKey(window, "account.countdown") != nullptr, days < 3);
  }

  // The news badge: 3 shows, 0 does not.
  auto in = inputs(viewModel({"active", sub(SubscriptionStatus::active, hours(500))}, false));
  show(dark, false, in);
  auto* badge = dynamic_cast<Gtk::Label*>(byKey(window, "account.news.badge"));
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->get_text(), "3");
  // `in` still holds the same view model, so this changes the inputs alone and the listener stays
  // where it is.
  in.unreadNewsCount = 0;
  page->setInputs(in);
  settle();
  EXPECT_EQ(byKey(window, "account.news.badge"), nullptr);

  // Two session devices offer signing out everywhere; one does not.
  const std::string everywhere = "Sign out on all devices";
  EXPECT_TRUE(contains(shownTexts(window), everywhere));
  // Differs from the earlier model by having one session device, so signing out everywhere would
  // do no more than signing out here.
  State single{"single", sub(SubscriptionStatus::active, hours(500)), false, account(1)};
  show(dark, false, inputs(viewModel(single, false)));
  EXPECT_FALSE(contains(shownTexts(window), everywhere));
  EXPECT_TRUE(contains(shownTexts(window), "Signed in as demo@vantorell.test"));

  // The rows run their actions; a cancelled deletion opens nothing.
  tap("account.news");
  tap("account.devices");
  tap("account.refresh");
  tap("account.support");
  deletionAnswer = false;
  tap("account.delete");
  // The list ends with "confirm" and has no "delete" after it, which shows the cancelled answer
  // stopped the action. "devices" rather than "devices limit" shows the row passed false.
  EXPECT_EQ(ran, (std::vector<std::string>{"news", "devices", "refresh", "support", "confirm"}));
  deletionAnswer = true;
  tap("account.delete");
  EXPECT_EQ(ran.back(), "delete");

  // Copying with a link says the link was copied, though the field shows the code.
  show(dark, false,
       inputs(viewModel({"active", sub(SubscriptionStatus::active, hours(500))}, false,
                        "https://vantorell.app/r/FRIEND7")));
  EXPECT_TRUE(contains(shownTexts(window), "FRIEND7"));
  tap("account.referral");
  EXPECT_EQ(clipboard->copied, std::vector<std::string>{"https://vantorell.app/r/FRIEND7"});
  // Comparing the whole list also proves that none of the earlier taps showed a message.
  EXPECT_EQ(messages, std::vector<std::string>{"Invite link copied"});
  show(dark, false,
       inputs(viewModel({"active", sub(SubscriptionStatus::active, hours(500))}, false)));
  tap("account.referral");
  // `messages` still holds the link message from the page before, so only the last entry is
  // compared.
  EXPECT_EQ(messages.back(), "Code copied");
}

// An update builds again only the parts whose texts changed; a kept row runs the action of the
// latest inputs, not of the ones it was built with.
TEST_F(AccountPageUiTest, AnUpdateKeepsTheRowsItDoesNotChange) {
  SubscriptionSnapshot s = sub(SubscriptionStatus::active, hours(500));
  auto in = inputs(viewModel({"active", s}, false));
  show(dark, false, in);
  Gtk::Widget* news = byKey(window, "account.news");
  // A mark on the row as first built: a row built again lacks it, even where the allocator gives
  // the new row the old one's address.
  g_object_set_data(G_OBJECT(news->gobj()), "test.firstBuilt", GINT_TO_POINTER(1));
  // These pointers are kept to compare identity later: an equal address after an update means the
  // row was kept in place.
  Gtk::Widget* devices = byKey(window, "account.devices");
  Gtk::Widget* refresh = byKey(window, "account.refresh");
  Gtk::Widget* signOut = byKey(window, "account.signOut");
  auto* traffic = dynamic_cast<Gtk::Label*>(byKey(window, "account.traffic"));
  ASSERT_NE(traffic, nullptr);
  EXPECT_EQ(traffic->get_text(), "Traffic: 1.5 GB of 10 GB");

  s.subscriptionState->usedBytes = 5 * kGiB / 2;
  vm->updateSubscription(s, false);
  settle();
  // Looked up again because a changed text replaces the label, and the old pointer may then refer
  // to a destroyed widget.
  traffic = dynamic_cast<Gtk::Label*>(byKey(window, "account.traffic"));
  ASSERT_NE(traffic, nullptr);
  EXPECT_EQ(traffic->get_text(), "Traffic: 2.5 GB of 10 GB");
  EXPECT_EQ(byKey(window, "account.news"), news);
  EXPECT_EQ(byKey(window, "account.devices"), devices);
  EXPECT_EQ(byKey(window, "account.signOut"), signOut);

  // A callback is not part of what a row shows, so this alone must not rebuild the refresh row.
  // The new unread count does change the news row, so one setInputs() tests both cases.
  in.onRefresh = [this] { ran.push_back("refresh again"); };
  in.unreadNewsCount = 4;
  page->setInputs(in);
  settle();
  EXPECT_EQ(byKey(window, "account.refresh"), refresh);
  EXPECT_EQ(g_object_get_data(G_OBJECT(byKey(window, "account.news")->gobj()), "test.firstBuilt"),
            nullptr)
      << "a new count builds the row again";
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(byKey(window, "account.news.badge"))->get_text(), "4");
  tap("account.refresh");
  // The kept row was built with the older callback. Finding only "refresh again" proves the action
  // is looked up in the current inputs when pressed.
  EXPECT_EQ(ran, std::vector<std::string>{"refresh again"});

  // The order holds when a part comes back between kept ones.
  in.isRefreshing = true;
  page->setInputs(in);
  settle();
  EXPECT_TRUE(contains(shownTexts(window), "Refreshing…"));
  const auto order = shownTexts(window);
  // Gives a text's position among the shown texts, or the list's size when it is absent; both
  // comparisons use the same snapshot of the page.
  auto at = [&](const std::string& text) {
    return std::find(order.begin(), order.end(), text) - order.begin();
  };
  EXPECT_LT(at("News"), at("Refreshing…"));
  EXPECT_LT(at("Refreshing…"), at("Invite a friend"));
}

// Checks the Russian texts of the frame, the rows and the expired banner, and that the refresh row
// changes its wording while a refresh runs.
TEST_F(AccountPageUiTest, RussianAndTheRefreshingRow) {
  auto in = inputs(viewModel({"active", sub(SubscriptionStatus::active, hours(30))}, true));
  show(light, true, in);
  const auto texts = shownTexts(window);
  for (const char* text : {"Аккаунт", "Устройства", "Новости", "Пригласите друга",
                           "Выйти из аккаунта", "Удалить аккаунт", "Обновить"}) {
    EXPECT_TRUE(contains(texts, text)) << text;
  }
  screenshot("account_ru_light_active_900");
  in.isRefreshing = true;
  page->setInputs(in);
  settle();
  EXPECT_TRUE(contains(shownTexts(window), "Обновляем…"));
  show(dark, true, inputs(viewModel({"expired", expired()}, true)));
  EXPECT_TRUE(
      contains(shownTexts(window), "Подписка закончилась. Продлите её, чтобы снова подключаться."));
  screenshot("account_ru_dark_expired_900");
}

// The page runs the countdown of the model it listens to, so swapping models must stop one
// countdown and start the other.
TEST_F(AccountPageUiTest, AnotherViewModelMovesTheCountdown) {
  auto first = viewModel({"active", sub(SubscriptionStatus::active, hours(30))}, false);
  show(dark, false, inputs(first));
  EXPECT_TRUE(first->countdownActive());
  auto second = viewModel({"active", sub(SubscriptionStatus::active, hours(60))}, false);
  page->setInputs(inputs(second));
  settle();
  EXPECT_FALSE(first->countdownActive());
  EXPECT_TRUE(second->countdownActive());
  // The fixture disposes only the model held in `vm`. Handing it the second one leaves the first
  // to be disposed by hand, once the page no longer listens to it.
  vm = second;
  first->dispose();
  // Destroying the widget also takes it out of the window, so the fixture's destructor then finds
  // no child to remove.
  page.reset();
  EXPECT_FALSE(second->countdownActive()) << "a page that goes stops the countdown";
  EXPECT_FALSE(second->disposed()) << "but leaves the view model to the route";
}

}  // namespace
}  // namespace clientcore::account

/*
 * Checks what buildHomeOperationalColumn decides for given view-model states, without building
 * widgets. The first test runs a table: each case gets a fresh HomeVmWorld, lets its setup drive
 * the view model, builds the model once and compares just the expectations the case set. The
 * second follows one connected world through several sets of flags and handlers, and also checks
 * homeTvLandscape. The last checks the Russian texts and the plural forms of the trial offer.
 * Setup has to come before the build, because the returned model is a plain value that later
 * view-model changes do not touch.
 */
#include "client/src/features/home/presentation/home_operational_column.h"

#include <gtest/gtest.h>

#include <functional>

#include "client/src/features/home/presentation/home_view_model_test_support.h"

namespace clientcore::home {
namespace {

using namespace testing_support;
using product_truth::CustomerProtectionState;
using product_truth::CustomerRecoveryAction;
using subscription::SubscriptionStatus;
using A = HomeColumnAction;

// Leaves the plan code as the helper made it, which is the one difference from lapsedPlan. Under
// the same "access.expired" presentation the cases expect a first-time offer here: "Try Vantorell"
// with trial days, "Get a plan" without them.
subscription::SubscriptionSnapshot neverSubscribed() {
  return subscriptionOf(SubscriptionStatus::expired, false);
}

// The plan code marks a customer who once had a plan, so the cases expect "Your plan has ended"
// and "Renew plan" instead of an offer for newcomers.
subscription::SubscriptionSnapshot lapsedPlan() {
  auto s = subscriptionOf(SubscriptionStatus::expired, false);
  s.planCode = "basic";
  return s;
}

// The label comes back in the expectations twice over: as the text of the primary button when the
// update is required, and as the banner's action label. Changing it here means changing those
// cases too.
updates::UpdateCta installer() {
  return updates::UpdateCta{.kind = updates::UpdateCtaKind::linuxInstaller,
                            .url = "https://download.vantorell.example/linux/v.deb",
                            .label = "Install the update",
                            .installMode = updates::UpdateInstallMode::downloadAndInstall};
}

// Required and available are kept opposite, so one update never asks for both banners at once. The
// reason is the text the banner is expected to show: updateOf(false) gives "Version 2.0.0 is
// available." with the info tone.
HomeUpdateRequirementState updateOf(bool required) {
  HomeUpdateRequirementState r;
  r.required = required;
  r.available = !required;
  r.reason = required ? "Update the app to connect." : "Version 2.0.0 is available.";
  r.cta = installer();
  r.targetVersion = "2.0.0";
  return r;
}

// The values follow the field order of HomeColumnHandlers, so a field inserted in the middle of
// that struct would shift their meaning. The single false is the fifth, onStopAfterFailure; that
// is why "home.stopAfterFailure" is missing from the button lists of the cases that use this
// default.
const HomeColumnHandlers kAllHandlers{true, true, true, true, false, true, true, true, true, true};

// One row of the table. An expectation left at nullopt is skipped, so a row names just what its
// situation is about, and a wrong value in a field it leaves out goes unnoticed by that row.
struct Case {
  std::string name;
  std::optional<product_truth::CanonicalCustomerPresentation> presentation;
  // Runs on the finished world before the model is built. It may leave an update call pending; the
  // loop finishes that after the checks.
  std::function<void(HomeVmWorld&)> setup;
  HomeColumnHandlers handlers = kAllHandlers;
  HomeColumnFlags flags = {};
  // Checked when set.
  std::optional<std::string> title = std::nullopt;
  // Two levels of optional: the outer one says whether to check, the inner one is the expected
  // label. So std::optional<std::string>() means "expect no primary button", while a bare
  // std::nullopt would switch the check off.
  std::optional<std::optional<std::string>> cta = std::nullopt;
  std::optional<std::string> heroDetail = std::nullopt;
  // Nested for the same reason as the label above: an empty std::optional<HomeColumnBanner>()
  // demands that there be no banner. A set one is compared through the banner's defaulted
  // operator==, so tone, icon, action, label and dismissal all have to match.
  std::optional<std::optional<HomeColumnBanner>> banner = std::nullopt;
  // The complete list in order: an extra, missing or swapped button fails the row.
  std::optional<std::vector<std::string>> buttonKeys = std::nullopt;
  std::optional<bool> details = std::nullopt;
  std::optional<bool> actionColumn = std::nullopt;
};

// Keeps the order of the buttons, so comparing the result checks order and completeness together.
// Labels, icons and actions are dropped; these rows do not check them.
std::vector<std::string> keysOf(const std::vector<HomeColumnButton>& buttons) {
  std::vector<std::string> keys;
  for (const auto& b : buttons) keys.push_back(b.key);
  return keys;
}

// For rows whose starting world is already the wanted state. The loop calls setup without testing
// it, and calling an empty std::function throws, so such rows still need a callable.
auto nothing = [](HomeVmWorld&) {};

TEST(HomeOperationalColumnTest, EdgeCases) {
  // Shared by the subscription rows. They differ in the subscription snapshot, the trial days or
  // the handlers, so differing texts must come from those and not from the presentation.
  const auto expired = presentationOf("access.expired", CustomerProtectionState::actionRequired,
                                      CustomerRecoveryAction::renewAccess);
  const auto updateRequired =
      presentationOf("update.required", CustomerProtectionState::actionRequired,
                     CustomerRecoveryAction::openUpdate);
  // Here contacting support is the primary action itself. The row expects "home.recovery.support"
  // to disappear from the small buttons, so the same action is not offered twice, while the status
  // link stays.
  const auto support =
      presentationOf("tunnel.engine_crashed", CustomerProtectionState::actionRequired,
                     CustomerRecoveryAction::contactSupport);
  const auto permission =
      presentationOf("permission.required", CustomerProtectionState::actionRequired,
                     CustomerRecoveryAction::openSystemSettings);
  // Not const, because the secondary action is added afterwards. With it set, the row expects
  // "home.secondaryRecoveryAction" between the private servers and the status link.
  auto withSecondary = presentationOf("network.offline", CustomerProtectionState::actionRequired,
                                      CustomerRecoveryAction::retryConnection);
  withSecondary.secondaryAction = CustomerRecoveryAction::openDiagnostics;

  const std::vector<Case> cases = {
      {.name = "never subscribed with a 3-day trial",
       .presentation = expired,
       .setup =
           [](HomeVmWorld& w) {
             // Both calls are needed for the trial offer: the snapshot without a plan code makes
             // the customer a newcomer, and the day count turns "Get a plan" into "Try Vantorell".
             w.vm->updateSubscriptionSnapshot(neverSubscribed());
             w.vm->updateFreeTrialDays(3);
           },
       .title = "Try Vantorell",
       .cta = std::optional<std::string>("Try it free"),
       .heroDetail = "3 days free, no payment.",
       .buttonKeys = std::vector<std::string>{"home.privateServers", "home.recovery.status",
                                              "home.recovery.support"},
       .details = false,
       .actionColumn = true},
      {.name = "never subscribed with a 1-day trial",
       .presentation = expired,
       .setup =
           [](HomeVmWorld& w) {
             w.vm->updateSubscriptionSnapshot(neverSubscribed());
             // One day is the special case of the offer's wording: it reads "24 hours", not "1
             // day".
             w.vm->updateFreeTrialDays(1);
           },
       .heroDetail = "24 hours free, no payment."},
      {.name = "never subscribed without a trial",
       .presentation = expired,
       .setup = [](HomeVmWorld& w) { w.vm->updateSubscriptionSnapshot(neverSubscribed()); },
       .title = "Get a plan",
       .cta = std::optional<std::string>("Choose a plan"),
       .heroDetail = "Choose a plan and protection turns on right away."},
      {.name = "a lapsed plan hides the details but keeps the renewal",
       .presentation = expired,
       .setup =
           [](HomeVmWorld& w) {
             // The trial days set next would give a newcomer the trial offer. Here they must
             // change nothing: a customer with a plan code is asked to renew even with 3 days on
             // offer.
             w.vm->updateSubscriptionSnapshot(lapsedPlan());
             w.vm->updateFreeTrialDays(3);
           },
       .title = "Your plan has ended",
       .cta = std::optional<std::string>("Renew plan"),
       .heroDetail = "Renew it to turn protection back on.",
       .details = false,
       .actionColumn = true},
      {.name = "account attention without a CTA handler has no action column",
       .presentation = expired,
       .setup = [](HomeVmWorld& w) { w.vm->updateSubscriptionSnapshot(lapsedPlan()); },
       .handlers = HomeColumnHandlers{.onPrimaryCta = false},
       .cta = std::optional<std::string>(),
       .details = false,
       .actionColumn = false},
      {.name = "required update owned by the CTA: no banner",
       .presentation = updateRequired,
       .setup = [](HomeVmWorld& w) { w.vm->updateUpdateRequirement(updateOf(true)); },
       .cta = std::optional<std::string>("Install the update"),
       .banner = std::optional<HomeColumnBanner>()},
      {.name = "required update after a failed update action",
       .presentation = updateRequired,
       .setup =
           [](HomeVmWorld& w) {
             // The order matters: the requirement has to be known and the failure armed before
             // openUpdate is called, and run() comes before the model is built. The banner then
             // carries the failure text instead of the update's reason. It has no action label,
             // since the primary button already says "Install the update".
             w.vm->updateUpdateRequirement(updateOf(true));
             w.openUpdateCall->failure = plainFailure();
             w.vm->openUpdate();
             w.run();
           },
       .cta = std::optional<std::string>("Install the update"),
       .banner = std::optional<HomeColumnBanner>(HomeColumnBanner{
           HomeBannerKind::error, HomeBannerTone::none, "Couldn’t open the update. Try again.",
           HomeColumnIcon::error, A::openRequiredUpdate, std::nullopt, std::nullopt})},
      {.name = "required update without a CTA handler",
       .presentation = updateRequired,
       .setup = [](HomeVmWorld& w) { w.vm->updateUpdateRequirement(updateOf(true)); },
       .handlers = HomeColumnHandlers{.onOpenPrivateServers = true},
       .cta = std::optional<std::string>(),
       .banner = std::optional<HomeColumnBanner>(HomeColumnBanner{
           HomeBannerKind::error, HomeBannerTone::none, "Update the app to connect.",
           HomeColumnIcon::error, A::openRequiredUpdate, "Install the update", std::nullopt})},
      {.name = "support owned by the CTA, status still offered in error",
       .presentation = support,
       .setup =
           [](HomeVmWorld& w) {
             // The error snapshot goes with the engine_crashed presentation, so that the tunnel
             // and the customer state tell the same story. In this state the service status link
             // is expected beside the support button.
             w.vm->updateSnapshot(errorSnapshot(TunnelErrorCode::engineCrashed));
           },
       .cta = std::optional<std::string>("Contact support"),
       .buttonKeys = std::vector<std::string>{"home.privateServers", "home.recovery.status"}},
      {.name = "desktop permission banner",
       .presentation = permission,
       .setup =
           [](HomeVmWorld& w) {
             // The banner is expected to keep its action but carry no label, because the primary
             // button already reads "Open settings".
             w.vm->updateSnapshot(snapshotIn(TunnelPhase::permissionRequired));
           },
       .cta = std::optional<std::string>("Open settings"),
       .banner = std::optional<HomeColumnBanner>(HomeColumnBanner{
           HomeBannerKind::notice, HomeBannerTone::warning,
           "Allow VPN access. Confirm the request in the system window and try again.",
           HomeColumnIcon::admin, A::openSystemSettings, std::nullopt, std::nullopt})},
      {.name = "action error with its recovery",
       .presentation = std::nullopt,
       .setup =
           [](HomeVmWorld& w) {
             // A failed connect with no customer presentation given. The failure must be armed
             // before connect() and delivered by run(); the banner then offers "Try again" and can
             // be dismissed through clearError.
             w.connectCall->failure = plainFailure();
             w.vm->connect();
             w.run();
           },
       .banner = std::optional<HomeColumnBanner>(HomeColumnBanner{
           HomeBannerKind::error, HomeBannerTone::none, "Couldn’t connect. Try again.",
           HomeColumnIcon::error, A::actionErrorAction, "Try again", A::clearError}),
       .buttonKeys = std::vector<std::string>{"home.privateServers", "home.secondaryRecoveryAction",
                                              "home.recovery.status", "home.recovery.support"}},
      {.name = "available update",
       .presentation = std::nullopt,
       .setup = [](HomeVmWorld& w) { w.vm->updateUpdateRequirement(updateOf(false)); },
       .banner = std::optional<HomeColumnBanner>(HomeColumnBanner{
           HomeBannerKind::notice, HomeBannerTone::info, "Version 2.0.0 is available.",
           HomeColumnIcon::update, A::openAvailableUpdate, "Install the update",
           A::dismissAvailableUpdate})},
      {.name = "available update downloading shows its status",
       .presentation = std::nullopt,
       .setup =
           [](HomeVmWorld& w) {
             // Holding the call before openUpdate keeps the download in progress while the model
             // is built, so the banner shows the progress text in place of the version. There is
             // no run() here on purpose: the loop ends the held call once the checks are done.
             w.vm->updateUpdateRequirement(updateOf(false));
             w.openUpdateCall->hold = true;
             w.vm->openUpdate();
           },
       .banner = std::optional<HomeColumnBanner>(HomeColumnBanner{
           HomeBannerKind::notice, HomeBannerTone::info,
           "Downloading and checking the update. The installer will open by itself.",
           HomeColumnIcon::update, A::openAvailableUpdate, "Install the update",
           A::dismissAvailableUpdate})},
      {.name = "available update ready to restart",
       .presentation = std::nullopt,
       .setup =
           [](HomeVmWorld& w) {
             // The update stays available; just the updater's phase moves on. So the text and the
             // dismissal are those of the plain available update, while the action becomes
             // restartToUpdate with the label "Restart".
             w.vm->updateUpdateRequirement(updateOf(false));
             settings::DesktopUpdaterUxState ready;
             ready.phase = settings::DesktopUpdaterPhase::restartReady;
             w.vm->updateDesktopUpdaterState(ready);
           },
       .banner = std::optional<HomeColumnBanner>(HomeColumnBanner{
           HomeBannerKind::notice, HomeBannerTone::info, "Version 2.0.0 is available.",
           HomeColumnIcon::update, A::restartToUpdate, "Restart", A::dismissAvailableUpdate})},
      {.name = "secondary action and stop after failure, in order",
       .presentation = withSecondary,
       .setup = nothing,
       .handlers = HomeColumnHandlers{true, true, true, true, true, true, true, true, true, true},
       .cta = std::optional<std::string>("Try again"),
       .buttonKeys = std::vector<std::string>{"home.stopAfterFailure", "home.privateServers",
                                              "home.secondaryRecoveryAction",
                                              "home.recovery.status", "home.recovery.support"}},
      {.name = "ready to connect: the hero's button serves, quiet column",
       .presentation = std::nullopt,
       .setup = nothing,
       .title = "Not connected",
       .cta = std::optional<std::string>(),
       .heroDetail = "Tap to connect",
       .banner = std::optional<HomeColumnBanner>(),
       .buttonKeys =
           std::vector<std::string>{"home.privateServers", "home.secondaryRecoveryAction"},
       .details = true,
       .actionColumn = true},
  };
  for (const auto& c : cases) {
    // The checks below are EXPECTs, which do not stop the loop, so the trace is what ties a
    // failure to its row.
    SCOPED_TRACE(c.name);
    // A new world for each row, so that no subscription, failure or held call leaks into the next
    // one.
    HomeVmWorld world({.customerPresentation = c.presentation});
    c.setup(world);
    const auto model = buildHomeOperationalColumn(*world.vm, c.handlers, c.flags);
    if (c.title) {
      EXPECT_EQ(model.hero.title, *c.title);
    }
    if (c.cta) {
      EXPECT_EQ(model.primaryCtaLabel, *c.cta);
    }
    if (c.heroDetail) {
      EXPECT_EQ(model.hero.detail, *c.heroDetail);
    }
    if (c.banner) {
      EXPECT_EQ(model.banner, *c.banner);
    }
    if (c.buttonKeys) {
      // Keys are compared as a whole vector, so a failure prints both lists and shows which button
      // moved.
      EXPECT_EQ(keysOf(model.smallButtons), *c.buttonKeys);
    }
    if (c.details) {
      EXPECT_EQ(model.details.has_value(), *c.details);
    }
    if (c.actionColumn) {
      EXPECT_EQ(model.showActionColumn, *c.actionColumn);
    }
    // The CTA's detail repeats the hero's only under a CTA.
    EXPECT_EQ(model.hero.actionDetail.has_value(), model.primaryCtaLabel.has_value());
    // No pause on this build.
    EXPECT_FALSE(model.pauseButton);
    EXPECT_EQ(model.pauseSlotKey, "home.pause.none");
    // Ends the call that the downloading row left held, then lets its completion run while the
    // world still exists. In a row with nothing waiting, just the run() applies.
    if (world.openUpdateCall->waiting()) world.openUpdateCall->finish();
    world.run();
  }
}

// Starts from a protected connection and rebuilds the column with other flags and handlers, so
// each difference between the models comes from what was passed in. At the end the customer state
// itself is changed.
TEST(HomeOperationalColumnTest, ConnectedColumnWithDetailsMarkerAndMotion) {
  vpn::VpnCatalogServer nl;
  nl.id = "nl-1";
  // The display name repeats the id on purpose: the server card is expected to say "Netherlands"
  // and "Amsterdam", taken from the country code and the city, so neither may fall back to "nl-1".
  nl.displayName = "nl-1";
  nl.countryCode = "NL";
  nl.city = "Amsterdam";
  nl.protocols = {"xray.reality"};
  TunnelSnapshot connected = provenConnected();
  // The hero must never show this in full: the expected text keeps the first three groups and
  // replaces the last with "xxx".
  connected.exitIp = "203.0.113.45";
  HomeVmWorld world({.firstSnapshot = connected, .customerPresentation = protectedPresentation()});
  world.vm->updateCatalog(vpn::VpnCatalogSnapshot({nl}));

  auto model = buildHomeOperationalColumn(*world.vm, kAllHandlers, {.showMaskedIp = true});
  // After the prefix the key joins three parts with "|": the code, the protection state and the
  // primary action. A change in one of them is enough to give a new key.
  EXPECT_EQ(model.markerKey, "home.customerState.tunnel.connected|protected|disconnect");
  EXPECT_EQ(model.hero.phase, HomeDisplayPhase::connected);
  EXPECT_EQ(model.hero.maskedIp, "203.0.113.xxx");
  EXPECT_EQ(model.hero.buttonAction, A::heroAction);
  EXPECT_FALSE(model.primaryCtaLabel);
  // An ASSERT, because the lines below dereference the details and would be undefined without
  // them.
  ASSERT_TRUE(model.details);
  EXPECT_EQ(model.details->transportBadge, "Stable");
  EXPECT_EQ(model.details->serverCard.countryName, "Netherlands");
  EXPECT_EQ(model.details->serverCard.cityName, "Automatic · Amsterdam");
  EXPECT_EQ(model.details->serverCard.flagCode, "NL");
  EXPECT_EQ(model.details->serverCard.action, A::openLocationPicker);
  EXPECT_EQ(model.recoverySlotKey, "home.recovery.visible");
  EXPECT_EQ(model.statusLayoutAnimatorKey, "home.statusLayoutAnimator.desktop");
  EXPECT_EQ(model.animationDuration, std::chrono::milliseconds(220));
  EXPECT_FALSE(model.hero.horizontal);

  // The same world with no handlers: the hero's button and the server card both lose their action,
  // so neither can be pressed. The masked address goes as well, since its flag is off here
  // although the tunnel still has an exit address.
  model = buildHomeOperationalColumn(*world.vm, HomeColumnHandlers{},
                                     {.band = true, .reduceMotion = true});
  // Reduced motion shortens the animation from 220 ms to 120 ms; it does not drop to zero.
  EXPECT_EQ(model.animationDuration, std::chrono::milliseconds(120));
  EXPECT_TRUE(model.hero.horizontal);
  EXPECT_FALSE(model.hero.maskedIp);
  EXPECT_FALSE(model.hero.buttonAction);
  EXPECT_FALSE(model.details->serverCard.action);

  model = buildHomeOperationalColumn(*world.vm, kAllHandlers, {.tvMode = true});
  // The first model had the ".desktop" suffix without being a band, so here it is the TV flag that
  // removes it.
  EXPECT_EQ(model.statusLayoutAnimatorKey, "home.statusLayoutAnimator");

  // The columns go side by side only on a TV, in the ordinary layout, with an action column to
  // set beside the status, from 680 px on.
  struct Landscape {
    const char* name;
    HomeColumnFlags flags;
    bool actionColumn;
    int width;
    bool want;
  };
  // Each false row breaks one condition and meets the rest. 680 and 679 pin the limit as
  // inclusive, and the band row shows that the band wins over the TV flag even at 1200.
  const Landscape landscapes[] = {
      {"tv 680", {.tvMode = true}, true, 680, true},
      {"tv 679", {.tvMode = true}, true, 679, false},
      {"desktop 1200", {}, true, 1200, false},
      {"tv band 1200", {.band = true, .tvMode = true}, true, 1200, false},
      {"tv without an action column", {.tvMode = true}, false, 1200, false},
  };
  for (const Landscape& c : landscapes) {
    SCOPED_TRACE(c.name);
    HomeOperationalColumnModel m = buildHomeOperationalColumn(*world.vm, kAllHandlers, c.flags);
    // Set by hand, since the same connected world serves all rows and has an action column or not
    // by its own rules. homeTvLandscape reads just the finished model, so overwriting the field is
    // enough.
    m.showActionColumn = c.actionColumn;
    EXPECT_EQ(homeTvLandscape(m, c.width), c.want);
  }

  // A change of the customer state changes the marker.
  world.vm->updateCanonicalCustomerState(std::nullopt, incompletePresentation());
  // The model is rebuilt to see the change: the earlier one is a value and keeps its old key. All
  // three parts after the prefix now differ.
  model = buildHomeOperationalColumn(*world.vm, kAllHandlers, {});
  EXPECT_EQ(model.markerKey,
            "home.customerState.tunnel.proof_incomplete|actionRequired|openDiagnostics");
}

TEST(HomeOperationalColumnTest, RussianTexts) {
  HomeVmWorld world({.customerPresentation =
                         presentationOf("access.expired", CustomerProtectionState::actionRequired,
                                        CustomerRecoveryAction::renewAccess)});
  // The language is switched before the model is built, because the texts are resolved during the
  // build and stored as strings.
  world.russian();
  world.vm->updateSubscriptionSnapshot(neverSubscribed());
  world.vm->updateFreeTrialDays(5);
  auto model = buildHomeOperationalColumn(*world.vm, kAllHandlers, {});
  EXPECT_EQ(model.hero.title, "Попробуйте Vantorell");
  EXPECT_EQ(model.primaryCtaLabel, "Попробовать бесплатно");
  EXPECT_EQ(model.hero.detail, "5 дней бесплатно, без оплаты.");
  // The order is that of the English newcomer row: private servers, service status, support.
  EXPECT_EQ(model.smallButtons[0].label, "Мои серверы");
  EXPECT_EQ(model.smallButtons[1].label, "Статус сервиса");
  EXPECT_EQ(model.smallButtons[2].label, "Открыть поддержку");

  const l10n::AppLocalizationsRu ru;
  // Russian picks the noun's form by the number: 1 is the hours case, 3 takes "дня", 5 above takes
  // "дней", and 21 takes the singular "день" because it ends in 1 and is not 11. English needs
  // just the plural for 21.
  EXPECT_EQ(homeTrialOfferDetail(ru, 1), "24 часа бесплатно, без оплаты.");
  EXPECT_EQ(homeTrialOfferDetail(ru, 3), "3 дня бесплатно, без оплаты.");
  EXPECT_EQ(homeTrialOfferDetail(ru, 21), "21 день бесплатно, без оплаты.");
  const l10n::AppLocalizationsEn en;
  EXPECT_EQ(homeTrialOfferDetail(en, 21), "21 days free, no payment.");
}

}  // namespace
}  // namespace clientcore::home

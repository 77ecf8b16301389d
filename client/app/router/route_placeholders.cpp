/*
 * Builds the GTK widget for each routed page. When the route context carries the app's state
 * container, a builder fills in the inputs of the full feature page; without one it returns a
 * simple page with little more than its frame. The start-up page is the exception and receives the
 * container pointer even when it is null. Navigation callbacks hold the router weakly and do
 * nothing once it is gone. The account tab has a wrapper widget of its own, which follows account
 * state and pushes each change into its page.
 */
#include "client/app/router/route_placeholders.h"

#include "client/app/account_route_container.h"
#include "client/app/branded_startup_frame.h"
#include "client/app/router/dev_sign_in.h"
#include "client/app/router/router_view.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/features/diagnostics/route/diagnostics_route_page.h"
#include "client/src/features/home/route/home_route_page.h"
#include "client/src/features/onboarding/presentation/onboarding_route_page.h"
#include "client/src/features/settings/route/settings_route_page.h"

namespace clientcore::app {

namespace {

std::string pick(bool russian, const char* en, const char* ru) { return russian ? ru : en; }

// The frame is taken by value, so the caller's copy stays as it was. Its actions are replaced as a
// whole, not merged with the ones given.
shell::DesktopShellScaffoldInputs withTabs(shell::DesktopShellScaffoldInputs frame,
                                           shell::DesktopTabActions tabs) {
  frame.actions = std::move(tabs);
  return frame;
}

}  // namespace

shell::DesktopShellScaffoldInputs homeFrame(bool russian) {
  shell::DesktopShellScaffoldInputs f;
  f.title = pick(russian, "Home", "Главная");
  // The selected tab's position: home is 0, account 1 and settings 2 across these frames, so
  // reordering the tabs means changing all of them.
  f.selectedIndex = 0;
  // The title is still set although the header is hidden.
  f.showHeader = false;
  f.russian = russian;
  return f;
}

shell::DesktopShellScaffoldInputs accountFrame(bool russian) {
  shell::DesktopShellScaffoldInputs f;
  f.title = pick(russian, "Account", "Аккаунт");
  f.subtitle = pick(russian, "Plan, devices and support", "Подписка, устройства и поддержка");
  f.selectedIndex = 1;
  f.maxContentWidth = 1000;
  f.russian = russian;
  return f;
}

shell::DesktopShellScaffoldInputs settingsFrame(bool russian) {
  shell::DesktopShellScaffoldInputs f;
  f.title = pick(russian, "Settings", "Настройки");
  f.subtitle = pick(russian, "Connection and support", "Подключение и поддержка");
  f.selectedIndex = 2;
  f.maxContentWidth = 680;
  f.russian = russian;
  return f;
}

// Forwards to the diagnostics feature, so the simple page and the full page start from the same
// frame.
shell::DesktopShellScaffoldInputs diagnosticsFrame(bool russian) {
  return diagnostics::diagnosticsFrame(russian);
}

// The scaffold is given body_ while it is being constructed. Members are built in declaration
// order, so body_ has to be declared before scaffold_ in the class, whatever the order written
// here.
OnboardingRoutePage::OnboardingRoutePage(const brisel::BriselTheme& theme,
                                         OnboardingRouteInputs inputs)
    : inputs_(std::move(inputs)), scaffold_(theme, body_, brisel::BriselScaffoldMode::page) {
  pack_start(scaffold_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// Puts the desktop frame around body_ and shows it; this constructor adds no content of its own to
// body_.
PlaceholderTabPage::PlaceholderTabPage(const brisel::BriselTheme& theme,
                                       shell::DesktopShellScaffoldInputs frame)
    : frame_(std::make_unique<shell::DesktopShellScaffold>(theme, std::move(frame), body_)) {
  pack_start(*frame_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

HomeRoutePage::HomeRoutePage(const brisel::BriselTheme& theme, bool russian, HomeRouteInputs inputs,
                             shell::DesktopTabActions tabs)
    : PlaceholderTabPage(theme, withTabs(homeFrame(russian), std::move(tabs))),
      inputs_(std::move(inputs)) {}

// Translates the container's field names into the page's. Both the first build and each later
// update go through here, so a field added here reaches both, and the page always gets a complete
// set, not a difference.
account::AccountRoutePageInputs accountRoutePageInputs(const AccountRouteInputs& in) {
  account::AccountRoutePageInputs out;
  out.onLogout = in.signOutThisDevice;
  out.onLogoutAllDevices = in.signOutAllDevices;
  out.onRefreshSession = in.refresh;
  out.account = in.account;
  out.subscription = in.subscription;
  out.isCached = in.showingCachedData;
  out.referralCode = in.referralCode;
  out.referralLink = in.referralWebLink;
  out.authMethod = in.authMethod;
  out.subscriptionFetchedAt = in.subscriptionFetchedAt;
  out.stalenessPeriod = in.subscriptionRefreshInterval;
  return out;
}

// router_ is copied from the parameter and not moved, because the body still needs the parameter
// for the state object. The state is created first, since show() reads its inputs.
AccountRouteContainer::AccountRouteContainer(const brisel::BriselTheme& theme, bool russian,
                                             base::state::ProviderContainer& container,
                                             std::weak_ptr<AppRouter> router,
                                             shell::DesktopTabActions tabs)
    : theme_(theme),
      russian_(russian),
      container_(container),
      router_(router),
      tabs_(std::move(tabs)) {
  // The change callback can only redraw once state_ is assigned. The null check covers a call made
  // while create is still running, and the show() that follows then draws the first page from the
  // current inputs.
  state_ = AccountRouteContainerState::create(container, std::move(router),
                                              AccountSessionActions::of(container), [this] {
                                                if (state_) show();
                                              });
  show();
}

// The change callback holds a raw this, so the state is unmounted before this widget's members are
// destroyed.
AccountRouteContainer::~AccountRouteContainer() { state_->unmount(); }

// The first call builds the page and packs it; later calls only hand new inputs to the same
// widget, so a state change does not replace what is on screen.
void AccountRouteContainer::show() {
  if (page_) {
    page_->update(accountRoutePageInputs(state_->inputs()));
    return;
  }
  account::AccountRoutePageOptions options;
  // tabs_ is copied here and stays with the container.
  options.frame = withTabs(accountFrame(russian_), tabs_);
  // Captured weakly, so the page does not keep the router alive, and a click after the router is
  // gone has no effect.
  std::weak_ptr<AppRouter> weak = router_;
  options.go = [weak](const std::string& location) {
    if (auto r = weak.lock()) r->go(location);
  };
  options.russian = russian_;
  page_ = std::make_unique<account::AccountRoutePage>(
      theme_, container_, accountRoutePageInputs(state_->inputs()), std::move(options),
      brisel::BriselAccessibilityPreferences::of(gtk_settings_get_default()));
  pack_start(*page_, Gtk::PACK_EXPAND_WIDGET);
  page_->show();
}

SettingsRoutePage::SettingsRoutePage(const brisel::BriselTheme& theme, bool russian,
                                     SettingsRouteInputs inputs, shell::DesktopTabActions tabs)
    : PlaceholderTabPage(theme, withTabs(settingsFrame(russian), std::move(tabs))),
      inputs_(std::move(inputs)) {}

DiagnosticsScreen::DiagnosticsScreen(const brisel::BriselTheme& theme, bool russian,
                                     DiagnosticsRouteInputs inputs, shell::DesktopTabActions tabs)
    : PlaceholderTabPage(theme, withTabs(diagnosticsFrame(russian), std::move(tabs))),
      inputs_(std::move(inputs)) {}

// The builders capture nothing from their surroundings except the stateless goTo helper. Theme,
// language, container and router come from the context at each call, so one map can serve pages
// built under different contexts.
RoutePageBuilders defaultRoutePageBuilders() {
  // Moving between tabs replaces the current location.
  auto goTo = [](const RouteContext& c, std::string location) {
    // The returned action outlives this call, so it keeps its own weak pointer and a copy of the
    // location, not a reference to the context.
    std::weak_ptr<AppRouter> weak = c.router;
    return [weak, location] {
      if (auto r = weak.lock()) r->go(location);
    };
  };
  RoutePageBuilders b;
  // Shared by the session gate and the loading page. The container goes through as a pointer, so
  // no null branch is needed here as in the other builders.
  auto startup = [](const RouteContext& c, const RoutePage&) -> std::unique_ptr<Gtk::Widget> {
    return std::make_unique<StartupPage>(*c.theme, c.russian, c.container);
  };
  b["session-gate"] = startup;
  b["auth-loading"] = startup;
  b["onboarding"] = [](const RouteContext& c, const RoutePage&) -> std::unique_ptr<Gtk::Widget> {
    // Without the app's container (routing alone) the page has nothing to read.
    if (c.container == nullptr) {
      return std::make_unique<OnboardingRoutePage>(*c.theme, c.inputs->onboarding);
    }
    // The unqualified OnboardingRoutePage above is this namespace's simple page; the onboarding
    // namespace holds the full one built here.
    onboarding::OnboardingRoutePageInputs inputs;
    const OnboardingRouteInputs& given = c.inputs->onboarding;
    inputs.browserSignIn = given.browserSignIn;
    inputs.devSignIn = given.manualDevSignIn;
    // Handed over even after the automatic attempt was made. Only the autoDevSignIn flag decides
    // whether the page starts it by itself.
    inputs.shortcutSignIn = given.autoDevSignIn;
    inputs.devLoginLabel = given.devLoginLabel;
    // Read as the page is built: once the router's automatic sign-in has run, a later page (say
    // after the gate sent the person back here) must not start it again.
    inputs.autoDevSignIn = given.autoDevSignIn && given.autoDevSignInStillToRun &&
                           !c.container->read(_quickDevSignInCoordinatorProvider)->autoAttempted();
    std::weak_ptr<AppRouter> weak = c.router;
    inputs.go = [weak](const std::string& location) {
      if (auto r = weak.lock()) r->go(location);
    };
    inputs.russian = c.russian;
    inputs.supportHandle = std::string("@") + build_settings::kSupportBot;
    return std::make_unique<onboarding::OnboardingRoutePage>(*c.theme, *c.container,
                                                             std::move(inputs));
  };
  b["home"] = [goTo](const RouteContext& c, const RoutePage&) -> std::unique_ptr<Gtk::Widget> {
    // Without the app's container (routing alone) the page has nothing to read.
    if (c.container == nullptr) {
      // No onHome is set, because this page is the home tab itself.
      shell::DesktopTabActions tabs;
      tabs.onAccount = goTo(c, "/account");
      tabs.onSettings = goTo(c, "/settings");
      return std::make_unique<HomeRoutePage>(*c.theme, c.russian, c.inputs->home, tabs);
    }
    // Unlike account and settings, the full home page is given no frame or tab actions here, only
    // the go callback for navigation.
    home::HomeRoutePageInputs inputs;
    inputs.callbacks.onConnect = c.inputs->home.connect;
    inputs.callbacks.onDisconnect = c.inputs->home.disconnect;
    inputs.callbacks.onReconnect = c.inputs->home.reconnect;
    inputs.callbacks.onSignIn = c.inputs->home.browserSignIn;
    std::weak_ptr<AppRouter> weak = c.router;
    inputs.go = [weak](const std::string& location) {
      if (auto r = weak.lock()) r->go(location);
    };
    inputs.russian = c.russian;
    inputs.messenger = c.messenger;
    return std::make_unique<home::HomeRoutePage>(
        *c.theme, *c.container, std::move(inputs),
        brisel::BriselAccessibilityPreferences::of(gtk_settings_get_default()));
  };
  b["account"] = [goTo](const RouteContext& c, const RoutePage&) -> std::unique_ptr<Gtk::Widget> {
    // Built before the container check because both kinds of account page use the same tabs.
    shell::DesktopTabActions tabs;
    tabs.onHome = goTo(c, "/home");
    tabs.onSettings = goTo(c, "/settings");
    // Without the app's container (routing alone) the tab's frame has nothing to show.
    if (c.container == nullptr) {
      return std::make_unique<PlaceholderTabPage>(*c.theme,
                                                  withTabs(accountFrame(c.russian), tabs));
    }
    // The wrapper is returned, not the account page itself, because the page needs new inputs
    // whenever the account state changes.
    return std::make_unique<AccountRouteContainer>(*c.theme, c.russian, *c.container, c.router,
                                                   tabs);
  };
  b["settings"] = [goTo](const RouteContext& c, const RoutePage&) -> std::unique_ptr<Gtk::Widget> {
    shell::DesktopTabActions tabs;
    tabs.onHome = goTo(c, "/home");
    tabs.onAccount = goTo(c, "/account");
    // Without the app's container (routing alone) the page has nothing to read.
    if (c.container == nullptr) {
      return std::make_unique<SettingsRoutePage>(*c.theme, c.russian, c.inputs->settings, tabs);
    }
    settings::SettingsRoutePageInputs inputs;
    // The same frame and tabs as the simple page gets, so both versions of the settings tab
    // navigate alike.
    inputs.frame = withTabs(settingsFrame(c.russian), tabs);
    std::weak_ptr<AppRouter> weak = c.router;
    inputs.go = [weak](const std::string& location) {
      if (auto r = weak.lock()) r->go(location);
    };
    // Settings is the one page here that is handed push besides go, which replaces the current
    // location.
    inputs.push = [weak](const std::string& location) {
      if (auto r = weak.lock()) r->push(location);
    };
    inputs.russian = c.russian;
    return std::make_unique<settings::SettingsRoutePage>(
        *c.theme, *c.container, std::move(inputs),
        brisel::BriselAccessibilityPreferences::of(gtk_settings_get_default()));
  };
  b["settings-diagnostics"] = [goTo](const RouteContext& c,
                                     const RoutePage&) -> std::unique_ptr<Gtk::Widget> {
    shell::DesktopTabActions tabs;
    // Back goes to a fixed location and does not rely on history, so it also works when
    // diagnostics was the first page opened.
    tabs.onBack = goTo(c, "/settings");
    tabs.onHome = goTo(c, "/home");
    tabs.onAccount = goTo(c, "/account");
    // The other tab pages leave out their own action, but diagnostics sits below settings, so the
    // Settings tab has to lead back up.
    tabs.onSettings = goTo(c, "/settings");
    // Without the app's container (routing alone) the page has nothing to read.
    if (c.container == nullptr) {
      return std::make_unique<DiagnosticsScreen>(*c.theme, c.russian, c.inputs->diagnostics, tabs);
    }
    diagnostics::DiagnosticsRoutePageInputs inputs;
    inputs.frame = withTabs(diagnosticsFrame(c.russian), tabs);
    inputs.russian = c.russian;
    const DiagnosticsRouteInputs& given = c.inputs->diagnostics;
    // Calling an empty std::function would throw, so without a callback the page's default URL is
    // kept. The address is worked out once, as the page is built, from the code "ru" or "en".
    if (given.supportUrl) inputs.supportUrl = given.supportUrl(c.russian ? "ru" : "en");
    inputs.statusUrl = given.serviceStatusUrl;
    return std::make_unique<diagnostics::DiagnosticsRoutePage>(
        *c.theme, *c.container, std::move(inputs),
        brisel::BriselAccessibilityPreferences::of(gtk_settings_get_default()));
  };
  return b;
}

}  // namespace clientcore::app

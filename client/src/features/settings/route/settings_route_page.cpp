/*
 * Runs the settings page by joining provider state, two controllers and the modal sheets. Provider
 * changes are gathered into one idle refresh, which rebuilds a full input snapshot and hands it to
 * the screen controller, whose callback renders the screen. In the other direction, screen
 * callbacks reach the route controller through weak pointers, and the controllers call back into
 * the page through a shared Host. That Host may outlive the page, so it must be detached during
 * destruction and answers as if dismissed afterwards. Sheets return futures that complete with the
 * choice, or with nullopt on dismissal.
 */
#include "client/src/features/settings/route/settings_route_page.h"

#include <glibmm/main.h>

#include "client/src/core/platform/client_platform.h"
#include "client/src/features/devices/presentation/devices_sheet.h"
#include "client/src/features/home/route/route_page_outlets.h"
#include "client/src/features/product_truth/providers/customer_state_providers.h"
#include "client/src/features/settings/application/ad_blocking.h"
#include "client/src/features/settings/presentation/settings_providers.h"
#include "client/src/features/settings/presentation/settings_sheets.h"
#include "client/src/features/settings/route/settings_about_sheet.h"
#include "client/src/features/settings/route/settings_route_sources.h"
#include "client/src/features/vpn/application/tunnel_controller.h"

namespace clientcore::settings {
namespace {

using base::async::Completer;
using base::async::Future;

// Copies the value out, so the result stays valid after the AsyncValue temporary returned by a
// container read is gone. A state without a value becomes nullopt.
template <typename T>
std::optional<T> valueOf(const base::state::AsyncValue<T>& v) {
  if (const T* value = v.valueOrNull()) return *value;
  return std::nullopt;
}

// Runs after the current handler returns: a part may not be taken down from its own signal.
void later(std::function<void()> fn) { Glib::signal_idle().connect_once(std::move(fn)); }

}  // namespace

// What the controllers ask of the page while it is there.
class SettingsRoutePage::Host final : public SettingsRouteScreen, public SettingsScreenPresenter {
 public:
  explicit Host(SettingsRoutePage& page)
      : page_(&page), outlets_(page.inputs_.go, page.snackBars_, &page.container_) {}
  // Cuts the link to the page for every holder of this Host. Holders may keep the object longer
  // than the page lives, so each method that uses page_ tests it first.
  void detach() {
    page_ = nullptr;
    outlets_.detach();
  }

  bool mounted() const override { return page_ != nullptr; }
  void go(const std::string& location) override { outlets_.go(location); }
  // Ignored when the page is gone or when the router supplied no push function; calling an empty
  // std::function would throw.
  void push(const std::string& location) override {
    if (page_ && page_->inputs_.push) page_->inputs_.push(location);
  }
  bool showSnackBar(const std::string& text, std::chrono::milliseconds duration) override {
    return outlets_.showSnackBar(text, duration);
  }
  Future<void> copyToClipboard(const std::string& text) override {
    return outlets_.copyToClipboard(text);
  }
  Future<bool> openExternalUrl(const std::string& url) override {
    return outlets_.openExternalUrl(url);
  }
  // After detach the answer is nullopt, which callers receive as "nothing picked", so the future
  // still completes.
  Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const home::ManagedLocationSheet> sheet) override {
    if (!page_) return Future<std::optional<std::string>>::ready(std::nullopt);
    return page_->locationSheet_->present(std::move(sheet));
  }
  // A presenter supplied in the inputs wins. Otherwise the fallback gets the page's own shared
  // pointer to this Host, or null once detached, and then showing the sheet completes at once.
  std::shared_ptr<home::HomeDevicesSheetPresenter> devicesSheetPresenter() override {
    if (page_ && page_->inputs_.devices) return page_->inputs_.devices;
    return std::make_shared<DevicesSheet>(page_ ? page_->host_ : nullptr);
  }

  // The devices sheet on the page's modal host, while the page is there.
  class DevicesSheet final : public home::HomeDevicesSheetPresenter {
   public:
    explicit DevicesSheet(std::shared_ptr<Host> host) : host_(std::move(host)) {}
    Future<void> showDevicesSheet(bool deviceLimitRecovery,
                                  std::function<Future<void>()> onChangePlan) override {
      // The page is looked up when the sheet is shown, not when the presenter is made, so a
      // presenter kept past the page's end finds null here instead of a dangling pointer.
      SettingsRoutePage* page = host_ ? host_->page_ : nullptr;
      if (page == nullptr) return Future<void>::ready();
      return devices::showDevicesSheet(
          devices::DevicesSheetContext{page->modals_, page->container_, page->theme_, page->prefs_,
                                       page->inputs_.russian},
          deviceLimitRecovery, std::move(onChangePlan));
    }

   private:
    std::shared_ptr<Host> host_;
  };

  // The same args build the sheet and interpret the pick, so the answer is judged against the
  // state the user was shown. protocolSheetAnswer may itself turn a pick into nullopt.
  Future<std::optional<vpn::VpnProtocolPreference>> showProtocolSheet(
      ProtocolSheetArgs args) override {
    if (!page_) return Future<std::optional<vpn::VpnProtocolPreference>>::ready(std::nullopt);
    const auto sheet = protocolSheet(args, *page_->l10n_);
    return present<vpn::VpnProtocolPreference>(
        sheet, [args](vpn::VpnProtocolPreference p) { return protocolSheetAnswer(args, p); });
  }
  Future<std::optional<runtime::RoutingMode>> showRoutingModeSheet(
      RoutingModeSheetArgs args) override {
    if (!page_) return Future<std::optional<runtime::RoutingMode>>::ready(std::nullopt);
    const auto sheet = routingModeSheet(args, *page_->l10n_);
    return present<runtime::RoutingMode>(
        sheet, [args](runtime::RoutingMode m) { return routingModeSheetAnswer(args, m); });
  }
  Future<std::optional<runtime::LocalSiteRules>> showSiteRulesSheet(
      runtime::LocalSiteRules rules) override {
    Completer<std::optional<runtime::LocalSiteRules>> answer;
    if (!page_) return Future<std::optional<runtime::LocalSiteRules>>::ready(std::nullopt);
    SettingsRoutePage* page = page_;
    // The save callback is built before the presentation exists, so it captures a shared slot that
    // is filled once presentSheet returns. Capturing the presentation directly would capture null.
    auto shown = std::make_shared<std::shared_ptr<shell::ModalPresenter::Presentation>>();
    auto widget = std::make_unique<SiteRulesSheetWidget>(
        page->theme_, page->inputs_.russian, rules,
        [answer, shown](runtime::LocalSiteRules saved) mutable {
          // The answer completes before the close is queued, so a dismissal callback that runs
          // later finds it completed and cannot replace the saved rules with nullopt.
          if (!answer.isCompleted()) answer.complete(saved);
          later([shown] {
            if (*shown) (*shown)->close();
          });
        },
        [this] {
          if (page_)
            page_->snackBars_.show(page_->inputs_.russian ? "Список скопирован" : "List copied");
        });
    *shown = page->modals_.presentSheet(*widget, page->inputs_.russian ? "Сайты" : "Sites",
                                        [answer]() mutable {
                                          if (!answer.isCompleted()) answer.complete(std::nullopt);
                                        });
    // The page keeps both the handle and the widget, because presentSheet receives the widget only
    // by reference. One pair of fields serves every choice sheet, the site rules and the
    // confirmation, so a new one replaces the last.
    page->modalShown_ = *shown;
    page->modalContent_ = std::move(widget);
    return answer.future();
  }
  // Without a page the answer is false, so a full tunnel is never confirmed by a missing dialog.
  Future<bool> confirmFastFullTunnel() override {
    if (!page_) return Future<bool>::ready(false);
    SettingsRoutePage* page = page_;
    const auto texts = fastFullTunnelConfirmationTexts(*page->l10n_);
    auto shown = page->modals_.presentConfirmation({.title = texts.title,
                                                    .body = texts.body,
                                                    .cancel = texts.cancel,
                                                    .confirm = texts.confirm});
    page->modalShown_ = std::move(shown.presentation);
    page->modalContent_ = std::move(shown.content);
    return shown.answer;
  }

 private:
  // Shared path for the single-choice sheets. It dereferences page_ unchecked, so callers must
  // test it first.
  template <typename T>
  Future<std::optional<T>> present(const ChoiceSheet<T>& sheet,
                                   std::function<std::optional<T>(T)> answerOf) {
    SettingsRoutePage* page = page_;
    Completer<std::optional<T>> answer;
    auto shown = std::make_shared<std::shared_ptr<shell::ModalPresenter::Presentation>>();
    // The widget reports only an index, so the values are copied in option order to map it back.
    // With options A, B, C, a pick of index 1 gives values.at(1), which is B, and the future
    // completes with answerOf(B). This relies on choiceOptions keeping the order of sheet.options.
    std::vector<T> values;
    for (const auto& o : sheet.options) values.push_back(o.value);
    auto widget = std::make_unique<ChoiceSheetWidget>(
        page->theme_, sheet.title, choiceOptions(sheet), sheet.initialFocus,
        [answer, shown, values, answerOf](size_t i) mutable {
          if (!answer.isCompleted()) answer.complete(answerOf(values.at(i)));
          // Deferred because this runs inside the widget's own handler. The closure shares the
          // slot, so it does not depend on the widget still existing when idle comes.
          later([shown] {
            if (*shown) (*shown)->close();
          });
        });
    *shown = page->modals_.presentSheet(*widget, sheet.title, [answer]() mutable {
      if (!answer.isCompleted()) answer.complete(std::nullopt);
    });
    page->modalShown_ = *shown;
    page->modalContent_ = std::move(widget);
    return answer.future();
  }

  SettingsRoutePage* page_;
  home::RoutePageOutlets outlets_;
};

// The order of construction matters: Host needs the inputs, snack bars and container, the route
// controller needs the sources and texts, and the screen controller needs Host.
SettingsRoutePage::SettingsRoutePage(const brisel::BriselTheme& theme,
                                     base::state::ProviderContainer& container,
                                     SettingsRoutePageInputs inputs,
                                     brisel::BriselAccessibilityPreferences prefs)
    : theme_(theme),
      container_(container),
      inputs_(std::move(inputs)),
      prefs_(prefs),
      snackBars_(*this, theme, prefs),
      modals_(*this, theme, prefs) {
  if (inputs_.russian) {
    l10n_ = std::make_shared<l10n::AppLocalizationsRu>();
  } else {
    l10n_ = std::make_shared<l10n::AppLocalizationsEn>();
  }
  sources_ = std::make_shared<ContainerSettingsRouteSources>(container_);
  host_ = std::make_shared<Host>(*this);
  route_ = SettingsRouteController::create(sources_, l10n_);
  route_->attachScreen(host_);
  locationSheet_ = std::make_unique<home::LocationPickerSheetPresenter>(
      modals_, home::HomeLocationLook{l10n_, theme_, prefs_});
  controller_ = SettingsScreenController::create(host_, l10n_, [this] {
    // The first update runs before the screen exists, so screen_ is tested here. The screen is
    // then built from a controller that already holds its inputs.
    if (screen_) screen_->render(controller_->view());
  });
  controller_->update(readInputs());
  screen_ = std::make_unique<SettingsScreen>(theme_, prefs_, inputs_.frame, controller_);
  add(*screen_);
  // The changed values are ignored, since a refresh reads every provider again. The subscriptions
  // live in the page and end with it.
  auto watch = [this](const auto& provider) {
    subscriptions_.push_back(
        container_.listen(provider, [this](const auto&, const auto&) { refreshInputs(); }));
  };
  // A provider that throws stops the remaining watches from being set up, but those already made
  // stay active and the page still opens.
  try {
    watch(settingsViewModelProvider);
    watch(vpn::tunnelControllerProvider);
    watch(product_truth::canonicalCustomerPresentationProvider);
    watch(tvModeProvider);
    watch(protocolPreferenceProvider);
    watch(fastProtocolAvailableProvider);
    watch(adBlockingProvider);
  } catch (...) {
    logSettingsFailure("Settings sources unavailable: ", std::current_exception());
  }
  show_all();
}

// Sources of callbacks go first: the queued idle refresh and the provider listeners both capture
// this page. Host is then detached so later controller calls see no page, and the About
// presentation is released before the widget it shows.
SettingsRoutePage::~SettingsRoutePage() {
  refresh_.disconnect();
  subscriptions_.clear();
  host_->detach();
  controller_->stop();
  aboutShown_.reset();
  aboutSubscription_ = {};
  about_.reset();
  modalShown_.reset();
}

void SettingsRoutePage::refreshInputs() {
  // Several providers change in one turn; the screen takes them together.
  if (refreshQueued_) return;
  refreshQueued_ = true;
  refresh_ = Glib::signal_idle().connect([this] {
    // Cleared before the update, so a provider change triggered by the update itself can queue
    // another pass.
    refreshQueued_ = false;
    controller_->update(readInputs());
    // Returning false removes the idle source, so one request gives one refresh.
    return false;
  });
}

// Builds a complete snapshot on each call. Every read is guarded separately, so if the tunnel read
// throws, tunnelSnapshot keeps its default while tvMode and the rest are still filled.
SettingsScreenInputs SettingsRoutePage::readInputs() {
  SettingsScreenInputs in;
  auto attempt = [](auto fn) {
    try {
      fn();
    } catch (...) {
    }
  };
  attempt([&] { in.viewModel = container_.read(settingsViewModelProvider); });
  attempt([&] { in.tunnelSnapshot = valueOf(container_.read(vpn::tunnelControllerProvider)); });
  attempt([&] {
    in.customerPresentation = container_.read(product_truth::canonicalCustomerPresentationProvider);
  });
  attempt([&] { in.tvMode = container_.read(tvModeProvider); });
  attempt([&] { in.protocolPreference = valueOf(container_.read(protocolPreferenceProvider)); });
  attempt([&] { in.fastProtocolAvailable = container_.read(fastProtocolAvailableProvider); });
  attempt([&] {
    if (auto ads = valueOf(container_.read(adBlockingProvider))) in.adBlocking = *ads;
  });
  attempt([&] { in.platform = container_.read(clientPlatformProvider); });
  // Created on the first call and reused, so successive snapshots carry the same dispatcher
  // instance.
  if (!dispatcher_) {
    dispatcher_ =
        std::make_shared<product_truth::CustomerRecoveryDispatcher>(route_->recoveryDispatcher());
  }
  in.recoveryDispatcher = dispatcher_;
  // The callbacks hold the route controller weakly and so do not extend its life. Once it is gone
  // they do nothing, or return a finished future: false for the availability check.
  std::weak_ptr<SettingsRouteController> weak = route_;
  auto with = [weak](auto fn) {
    return [weak, fn] {
      if (auto r = weak.lock()) fn(*r);
    };
  };
  in.onRefreshFastProtocolAvailability = [weak] {
    auto r = weak.lock();
    return r ? r->refreshFastProtocolAvailability() : Future<bool>::ready(false);
  };
  in.onProtocolSelected = [weak](vpn::VpnProtocolPreference p) {
    auto r = weak.lock();
    return r ? r->protocolSelected(p) : Future<void>::ready();
  };
  in.onConfirmFastFullTunnel = [weak] {
    auto r = weak.lock();
    return r ? r->confirmFastFullTunnel() : Future<void>::ready();
  };
  in.onOpenAbout = [this] { showAboutSheet(); };
  in.onOpenServiceStatus = with([](SettingsRouteController& r) { r._openStatusUrl(); });
  in.onOpenSupport = with([](SettingsRouteController& r) { r._openSupportUrl(); });
  in.onOpenPrivacy = with([](SettingsRouteController& r) { r._openPrivacyUrl(); });
  in.onOpenTerms = with([](SettingsRouteController& r) { r._openLegalUrl("/terms"); });
  in.onOpenDiagnostics = with([](SettingsRouteController& r) { r.openDiagnostics(); });
  in.onOpenHome = with([](SettingsRouteController& r) { r.go("/home"); });
  in.onOpenAccount = with([](SettingsRouteController& r) { r.go("/account"); });
  in.onSignedOut = with([](SettingsRouteController& r) { r.go("/onboarding"); });
  in.onAdBlockingChanged = [weak](bool on) {
    if (auto r = weak.lock()) r->adBlockingChanged(on);
  };
  return in;
}

void SettingsRoutePage::showAboutSheet() {
  // The handle can remain after the sheet has closed, so shown() is tested as well. A second
  // request while the sheet is open changes nothing.
  if (aboutShown_ && aboutShown_->shown()) return;
  // The earlier listener is dropped before about_ is replaced, so it cannot render during the
  // swap.
  aboutSubscription_ = {};
  SettingsAboutSheetInputs in;
  in.l10n = l10n_;
  in.verdict = [this]() -> std::optional<updates::UpdateRequirementState> {
    return valueOf(container_.read(updates::updateRequirementControllerProvider));
  };
  // The check captures the sources themselves, not the page, so they stay alive as long as the
  // callback does.
  std::shared_ptr<SettingsRouteSources> sources = sources_;
  in.evaluate = [sources] { return sources->evaluateUpdate(kSettingsUpdateCheckSource); };
  in.onUpdate = [this] { closeAboutAndGoHome(); };
  about_ = std::make_unique<SettingsAboutSheet>(theme_, prefs_, std::move(in));
  aboutSubscription_ = container_.listen(updates::updateRequirementControllerProvider,
                                         [this](const auto&, const auto&) {
                                           if (about_) about_->render();
                                         });
  // Nothing waits for a result, so dismissal needs no action. The widget stays in about_ until the
  // next opening or the page's end.
  aboutShown_ = modals_.presentSheet(*about_, inputs_.russian ? "О приложении" : "About", [] {});
}

void SettingsRoutePage::closeAboutAndGoHome() {
  // An idle callback queued this way is not disconnected by the destructor, so Host serves as the
  // sign of life. The lock fails if Host is gone, and mounted() is false if something else still
  // holds it; only after both tests is this page touched. Navigation comes last, as it may take
  // the page down.
  std::weak_ptr<Host> weak = host_;
  later([this, weak] {
    auto host = weak.lock();
    if (!host || !host->mounted()) return;  // the page went meanwhile
    if (aboutShown_) aboutShown_->close();
    route_->go("/home");
  });
}

}  // namespace clientcore::settings

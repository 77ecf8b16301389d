#include "client/src/features/settings/route/settings_route_page.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/button.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/label.h>

#include <stdexcept>

#include "client/src/core/platform/client_platform.h"
#include "client/src/features/devices/presentation/devices_sheet.h"
#include "client/src/features/product_truth/providers/customer_state_providers.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/settings/application/ad_blocking.h"
#include "client/src/features/settings/presentation/settings_providers.h"
#include "client/src/features/settings/presentation/settings_sheets.h"
#include "client/src/features/settings/route/settings_route_sources.h"
#include "client/src/features/vpn/application/tunnel_controller.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/components/status_pill.h"
#include "packages/ui_kit/src/orb/orb.h"

namespace clientcore::settings {
namespace {

using base::async::Completer;
using base::async::Future;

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
  explicit Host(SettingsRoutePage& page) : page_(&page) {}
  void detach() { page_ = nullptr; }

  bool mounted() const override { return page_ != nullptr; }
  void go(const std::string& location) override {
    if (page_ && page_->inputs_.go) page_->inputs_.go(location);
  }
  void push(const std::string& location) override {
    if (page_ && page_->inputs_.push) page_->inputs_.push(location);
  }
  bool showSnackBar(const std::string& text, std::chrono::milliseconds duration) override {
    if (!page_) return false;
    page_->snackBars_.show(text, duration);
    return true;
  }
  Future<void> copyToClipboard(const std::string& text) override {
    auto clipboard = Gtk::Clipboard::get();
    if (!page_ || !clipboard) {
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("no clipboard")));
    }
    clipboard->set_text(text);
    return Future<void>::ready();
  }
  Future<bool> openExternalUrl(const std::string& url) override {
    if (!page_) return Future<bool>::ready(false);
    return page_->container_.read(session::browser_auth_broker::openExternalUrlProvider)(url);
  }
  Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const home::ManagedLocationSheet> sheet) override {
    if (!page_) return Future<std::optional<std::string>>::ready(std::nullopt);
    return page_->locationSheet_->present(std::move(sheet));
  }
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
    auto shown = std::make_shared<std::shared_ptr<shell::ModalPresenter::Presentation>>();
    auto widget = std::make_unique<SiteRulesSheetWidget>(
        page->theme_, page->inputs_.russian, rules,
        [answer, shown](runtime::LocalSiteRules saved) mutable {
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
    page->modalShown_ = *shown;
    page->modalContent_ = std::move(widget);
    return answer.future();
  }
  Future<bool> confirmFastFullTunnel() override {
    if (!page_) return Future<bool>::ready(false);
    SettingsRoutePage* page = page_;
    const auto texts = fastFullTunnelConfirmationTexts(*page->l10n_);
    Completer<bool> answer;
    auto shown = std::make_shared<std::shared_ptr<shell::ModalPresenter::Presentation>>();
    auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    box->set_margin_start(24);
    box->set_margin_end(24);
    box->set_margin_top(20);
    box->set_margin_bottom(20);
    auto* title = Gtk::manage(new Gtk::Label(texts.title));
    title->get_style_context()->add_class("brisel-title");
    title->set_line_wrap(true);
    auto* body = Gtk::manage(new Gtk::Label(texts.body));
    body->set_line_wrap(true);
    body->set_max_width_chars(48);
    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* cancel = Gtk::manage(new Gtk::Button(texts.cancel));
    auto* confirm = Gtk::manage(new Gtk::Button(texts.confirm));
    confirm->get_style_context()->add_class("suggested-action");
    auto answerWith = [answer, shown](bool yes) mutable {
      if (!answer.isCompleted()) answer.complete(yes);
      later([shown] {
        if (*shown) (*shown)->close();
      });
    };
    cancel->signal_clicked().connect([answerWith]() mutable { answerWith(false); });
    confirm->signal_clicked().connect([answerWith]() mutable { answerWith(true); });
    buttons->set_halign(Gtk::ALIGN_END);
    buttons->pack_start(*cancel, Gtk::PACK_SHRINK);
    buttons->pack_start(*confirm, Gtk::PACK_SHRINK);
    box->pack_start(*title, Gtk::PACK_SHRINK);
    box->pack_start(*body, Gtk::PACK_SHRINK);
    box->pack_start(*buttons, Gtk::PACK_SHRINK);
    box->show_all();
    *shown = page->modals_.presentDialog(*box, texts.title, [answer]() mutable {
      if (!answer.isCompleted()) answer.complete(false);
    });
    page->modalShown_ = *shown;
    page->modalContent_ = std::move(box);
    return answer.future();
  }

 private:
  template <typename T>
  Future<std::optional<T>> present(const ChoiceSheet<T>& sheet,
                                   std::function<std::optional<T>(T)> answerOf) {
    SettingsRoutePage* page = page_;
    Completer<std::optional<T>> answer;
    auto shown = std::make_shared<std::shared_ptr<shell::ModalPresenter::Presentation>>();
    std::vector<T> values;
    for (const auto& o : sheet.options) values.push_back(o.value);
    auto widget = std::make_unique<ChoiceSheetWidget>(
        page->theme_, sheet.title, choiceOptions(sheet), sheet.initialFocus,
        [answer, shown, values, answerOf](size_t i) mutable {
          if (!answer.isCompleted()) answer.complete(answerOf(values.at(i)));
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
};

// The About sheet: brand, version, build and the update box, drawn again for each verdict.
class SettingsRoutePage::AboutSheet final : public Gtk::Box {
 public:
  AboutSheet(SettingsRoutePage& page) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), page_(page) {
    // Framed by the presenter's sheet: a frame of its own would draw a second grab handle.
    pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
    subscription_ = page.container_.listen(updates::updateRequirementControllerProvider,
                                           [this](const auto&, const auto&) { render(); });
    render();
    show_all();
  }
  ~AboutSheet() override { *alive_ = false; }

  std::optional<updates::UpdateRequirementState> verdict() const {
    try {
      return valueOf(page_.container_.read(updates::updateRequirementControllerProvider));
    } catch (...) {
      return std::nullopt;
    }
  }

  void render() {
    for (auto& w : parts_) content_.remove(*w);
    parts_.clear();
    const auto current = verdict();
    const AboutDisplayState state = aboutDisplayState(checking_, current);
    const AboutSheetTexts texts = aboutSheetTexts(state, current, *page_.l10n_);
    const brisel::BriselStatusPillVariant variant =
        state == AboutDisplayState::update     ? brisel::BriselStatusPillVariant::warning
        : state == AboutDisplayState::upToDate ? brisel::BriselStatusPillVariant::success
                                               : brisel::BriselStatusPillVariant::neutral;
    auto head = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    head->pack_start(*Gtk::manage(new brisel::BriselBrandMark(40, page_.theme_.tokens())),
                     Gtk::PACK_SHRINK);
    auto* name = Gtk::manage(new Gtk::Label("Vantorell"));
    name->get_style_context()->add_class("brisel-headline");
    head->pack_start(*name, Gtk::PACK_SHRINK);
    head->pack_end(*Gtk::manage(new brisel::BriselStatusPill(page_.theme_, texts.pill, variant)),
                   Gtk::PACK_SHRINK);
    add(std::move(head));
    auto version = std::make_unique<Gtk::Label>();
    version->set_markup("<span font_family=\"JetBrainsMono\" size=\"14pt\" weight=\"500\">" +
                        Glib::Markup::escape_text(texts.version) + "</span>");
    version->set_halign(Gtk::ALIGN_START);
    add(std::move(version));
    auto build = std::make_unique<Gtk::Label>();
    build->set_markup("<span font_family=\"Inter\" size=\"13pt\">" +
                      Glib::Markup::escape_text(texts.build) + "</span>");
    build->set_halign(Gtk::ALIGN_START);
    add(std::move(build));
    auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    box->get_style_context()->add_class("frame");
    box->set_border_width(12);
    auto* lineRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    const char* icon = state == AboutDisplayState::checking   ? "view-refresh-symbolic"
                       : state == AboutDisplayState::update   ? "software-update-available-symbolic"
                       : state == AboutDisplayState::upToDate ? "object-select-symbolic"
                                                              : "dialog-information-symbolic";
    lineRow->pack_start(
        *Gtk::manage(brisel::makeSymbolicIcon(icon, 20, page_.theme_.tokens().accent)),
        Gtk::PACK_SHRINK);
    lineRow->pack_start(*Gtk::manage(new Gtk::Label(texts.line)), Gtk::PACK_SHRINK);
    box->pack_start(*lineRow, Gtk::PACK_SHRINK);
    std::weak_ptr<bool> alive = alive_;
    auto* button = Gtk::manage(new brisel::BriselPrimaryButton(
        page_.prefs_, texts.button,
        texts.buttonEnabled ? std::function<void()>([this, alive, current] {
          later([this, alive, current] {
            if (auto a = alive.lock(); a && *a) handleUpdateAction(current);
          });
        })
                            : std::function<void()>(),
        std::nullopt, state == AboutDisplayState::checking));
    brisel::setWidgetKey(button->button(), "about.checkForUpdates");
    box->pack_start(*button, Gtk::PACK_SHRINK);
    add(std::move(box));
    auto footer = std::make_unique<Gtk::Label>();
    footer->set_markup("<span font_family=\"Inter\" size=\"14pt\">" +
                       Glib::Markup::escape_text(texts.footer) + "</span>");
    add(std::move(footer));
    content_.show_all();
  }

  void handleUpdateAction(std::optional<updates::UpdateRequirementState> last) {
    if (checking_) return;
    if (verdictOffersUpdate(last)) {
      page_.closeAboutAndGoHome();
      return;
    }
    checking_ = true;
    render();
    std::weak_ptr<bool> alive = alive_;
    Future<updates::UpdateRequirementState> evaluating =
        page_.sources_->evaluateUpdate(kSettingsUpdateCheckSource);
    SettingsRoutePage* page = &page_;
    evaluating.onComplete([alive, evaluating, page, this] {
      auto a = alive.lock();
      if (!a || !*a) {
        if (auto e = evaluating.error()) base::async::reportUncaughtError(e);
        return;
      }
      checking_ = false;
      if (auto e = evaluating.error()) {
        render();
        base::async::reportUncaughtError(e);
        return;
      }
      if (verdictOffersUpdate(evaluating.value())) {
        page->closeAboutAndGoHome();
        return;
      }
      render();
    });
  }

 private:
  void add(std::unique_ptr<Gtk::Widget> w) {
    content_.pack_start(*w, Gtk::PACK_SHRINK);
    parts_.push_back(std::move(w));
  }

  SettingsRoutePage& page_;
  bool checking_ = false;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 10};
  std::vector<std::unique_ptr<Gtk::Widget>> parts_;
  base::state::ProviderSubscription subscription_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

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
    if (screen_) screen_->render(controller_->view());
  });
  controller_->update(readInputs());
  screen_ = std::make_unique<SettingsScreen>(theme_, prefs_, inputs_.frame, controller_);
  add(*screen_);
  auto watch = [this](const auto& provider) {
    subscriptions_.push_back(
        container_.listen(provider, [this](const auto&, const auto&) { refreshInputs(); }));
  };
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

SettingsRoutePage::~SettingsRoutePage() {
  refresh_.disconnect();
  subscriptions_.clear();
  host_->detach();
  controller_->stop();
  aboutShown_.reset();
  about_.reset();
  modalShown_.reset();
}

void SettingsRoutePage::refreshInputs() {
  // Several providers change in one turn; the screen takes them together.
  if (refreshQueued_) return;
  refreshQueued_ = true;
  refresh_ = Glib::signal_idle().connect([this] {
    refreshQueued_ = false;
    controller_->update(readInputs());
    return false;
  });
}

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
  if (!dispatcher_) {
    dispatcher_ =
        std::make_shared<product_truth::CustomerRecoveryDispatcher>(route_->recoveryDispatcher());
  }
  in.recoveryDispatcher = dispatcher_;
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
  if (aboutShown_ && aboutShown_->shown()) return;
  about_ = std::make_unique<AboutSheet>(*this);
  aboutShown_ = modals_.presentSheet(*about_, inputs_.russian ? "О приложении" : "About", [] {});
}

void SettingsRoutePage::closeAboutAndGoHome() {
  std::weak_ptr<Host> weak = host_;
  later([this, weak] {
    auto host = weak.lock();
    if (!host || !host->mounted()) return;  // the page went meanwhile
    if (aboutShown_) aboutShown_->close();
    route_->go("/home");
  });
}

}  // namespace clientcore::settings

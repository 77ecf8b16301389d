#include "client/src/features/home/route/home_route_page.h"

#include <glibmm/main.h>
#include <gtkmm/clipboard.h>

#include "client/src/core/platform/diag_log.h"
#include "client/src/features/home/location/managed_location_list.h"
#include "client/src/features/home/route/home_route_controller_sources.h"
#include "client/src/features/session/data/browser_auth_broker.h"

namespace clientcore::home {

using base::async::Future;

// What the controller asks of the screen, while the page is there.
class HomeRoutePage::Screen final : public HomeRouteScreen {
 public:
  explicit Screen(HomeRoutePage& page) : page_(&page) {}
  void detach() { page_ = nullptr; }

  void go(const std::string& location) override {
    if (page_ && page_->inputs_.go) page_->inputs_.go(location);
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
    if (!page_ || page_->container_ == nullptr) return Future<bool>::ready(false);
    auto open = page_->container_->read(session::browser_auth_broker::openExternalUrlProvider);
    return open(url);
  }
  Future<bool> showUpdateConfirmation(const HomeUpdateConfirmation&) override {
    // The managed installer's confirmation comes with the update notice; until then nothing is
    // installed from here.
    return Future<bool>::ready(false);
  }
  Future<void> pushPrivateServersPage() override {
    platform::diagLog("[HOME] Private servers page is not reachable from this home build");
    return Future<void>::ready();
  }
  Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const ManagedLocationSheet> sheet) override {
    if (!page_ || !page_->locationSheet_) {
      return Future<std::optional<std::string>>::ready(std::nullopt);
    }
    return page_->locationSheet_->present(std::move(sheet));
  }

 private:
  HomeRoutePage* page_;
};

HomeRoutePage::HomeRoutePage(const brisel::BriselTheme& theme,
                             base::state::ProviderContainer& container, HomeRoutePageInputs inputs,
                             brisel::BriselAccessibilityPreferences prefs)
    : HomeRoutePage(theme, std::make_shared<ContainerHomeRouteSources>(container),
                    std::move(inputs), prefs) {
  container_ = &container;
}

HomeRoutePage::HomeRoutePage(const brisel::BriselTheme& theme,
                             std::shared_ptr<HomeRouteSources> sources, HomeRoutePageInputs inputs,
                             brisel::BriselAccessibilityPreferences prefs)
    : theme_(theme),
      inputs_(std::move(inputs)),
      prefs_(prefs),
      controller_(HomeRouteController::create(std::move(sources), inputs_.callbacks)),
      screen_(std::make_shared<Screen>(*this)),
      snackBars_(*this, theme, prefs),
      modals_(*this, theme, prefs) {
  controller_->attachScreen(screen_);
  controller_->initState();
  if (inputs_.russian) {
    l10n_ = std::make_shared<l10n::AppLocalizationsRu>();
  } else {
    l10n_ = std::make_shared<l10n::AppLocalizationsEn>();
  }
  controller_->didChangeDependencies(l10n_);
  locationSheet_ = std::make_unique<LocationPickerSheetPresenter>(
      modals_, HomeLocationLook{l10n_, theme_, prefs_});
  start();
}

void HomeRoutePage::start() {
  std::weak_ptr<HomeRouteController> weak = controller_;
  HomePageInputs in;
  in.viewModel = controller_->viewModel();
  in.russian = inputs_.russian;
  in.onOpenAccount = [this] { screen_->go("/account"); };
  in.onOpenSettings = [this] { screen_->go("/settings"); };
  in.onOpenLocationPicker = [weak]() -> Future<void> {
    if (auto c = weak.lock()) return c->openLocationPicker();
    return Future<void>::ready();
  };
  in.onOpenPrivateServers = [weak]() -> Future<void> {
    if (auto c = weak.lock()) return c->openPrivateServers();
    return Future<void>::ready();
  };
  in.onOpenSystemSettings = [weak] {
    if (auto c = weak.lock()) c->openSystemSettings();
  };
  in.recoveryDispatcher = [weak] {
    auto c = weak.lock();
    return c->recoveryDispatcher();
  };
  in.onOpenServiceStatus = [weak] {
    if (auto c = weak.lock()) c->openServiceStatus();
  };
  in.onOpenSupport = [weak] {
    if (auto c = weak.lock()) c->openSupport();
  };
  if (inputs_.desktopLocationList) {
    auto list = inputs_.desktopLocationList;
    in.desktopLocationListBuilder = [weak, list]() -> std::unique_ptr<Gtk::Widget> {
      auto c = weak.lock();
      if (!c) return nullptr;
      return list(c->desktopLocationListArgs());
    };
  } else {
    const HomeLocationLook look{l10n_, theme_, prefs_};
    in.desktopLocationListBuilder = [weak, look]() -> std::unique_ptr<Gtk::Widget> {
      auto c = weak.lock();
      if (!c) return nullptr;
      return std::make_unique<ManagedLocationList>(c->desktopLocationListArgs(), look);
    };
    in.refreshDesktopLocationList = [weak](Gtk::Widget& list) {
      auto c = weak.lock();
      if (auto* managed = dynamic_cast<ManagedLocationList*>(&list); c && managed) {
        managed->update(c->desktopLocationListArgs());
      }
    };
  }
  in.tvMode = controller_->tvMode();
  page_ = std::make_unique<HomePage>(theme_, std::move(in), prefs_);
  add(*page_);
  page_->show();
  // After the page: a notification re-renders the page first, then lets the notice look.
  updateNotice_ = std::make_unique<DesktopUpdateNoticePresenter>(*page_, modals_, snackBars_,
                                                                 theme_, prefs_);
  updateNotice_->setViewModel(controller_->viewModel());
  updateNotice_->didChangeDependencies(l10n_);

  // The customer-state listener starts once the page has been drawn.
  firstFrame_ = page_->signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>&) {
        firstFrame_.disconnect();
        std::weak_ptr<HomeRouteController> c = controller_;
        Glib::signal_idle().connect_once([c] {
          if (auto controller = c.lock()) controller->onFirstFrame();
        });
        return false;
      },
      false);
}

HomeRoutePage::~HomeRoutePage() {
  firstFrame_.disconnect();
  screen_->detach();
  updateNotice_.reset();
  locationSheet_.reset();
  controller_->dispose();
  if (page_) Gtk::Container::remove(*page_);
  page_.reset();
}

}  // namespace clientcore::home

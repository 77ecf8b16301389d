/*
 * Assembles the home screen: a page and its controller, the sheets and dialogs shown over it, and
 * the My servers page that shares its stack. User actions travel from the page's callbacks to the
 * controller, which asks for navigation, dialogs and sheets through a Screen object and gets each
 * result back as a future. The modal host, snack bars, theme and preferences are shared by all
 * these surfaces. Construction attaches the screen before the controller starts and picks the
 * language before the page is built; destruction answers open questions first, then detaches the
 * screen and disposes the controller.
 */
#include "client/src/features/home/route/home_route_page.h"

#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "client/src/core/platform/diag_log.h"
#include "client/src/features/devices/presentation/devices_sheet.h"
#include "client/src/features/home/location/managed_location_list.h"
#include "client/src/features/home/route/home_route_controller_sources.h"
#include "client/src/features/home/route/route_page_outlets.h"
#include "client/src/features/private_servers/presentation/private_servers_page.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::home {

using base::async::Future;

// The My servers page while it is shown over the home: the page, the tunnel listener that keeps
// its host state current, and the answer to whoever pushed it.
struct HomeRoutePage::PushedPrivateServers {
  std::unique_ptr<private_servers::PrivateServersPage> page;
  base::state::ProviderSubscription tunnel;
  // Completed once, at the end of popPrivateServersPage. Repeated push requests all receive this
  // completer's future, so one close answers every waiter.
  base::async::Completer<void> closed;
  // The key of the home's control that had the focus (the "My servers" button), for the way back.
  std::string focusedKey;
};

// What the controller asks of the screen, while the page is there.
class HomeRoutePage::Screen final : public HomeRouteScreen,
                                    public std::enable_shared_from_this<Screen> {
 public:
  explicit Screen(HomeRoutePage& page)
      : page_(&page), outlets_(page.inputs_.go, page.snackBars_, page.container_) {}
  // After this the object may live on in other hands, but its page pointer is null, so dialog and
  // sheet requests resolve at once with a neutral answer instead of reaching a destroyed page.
  void detach() {
    page_ = nullptr;
    outlets_.detach();
  }

  void go(const std::string& location) override { outlets_.go(location); }
  bool showSnackBar(const std::string& text, std::chrono::milliseconds duration) override {
    return outlets_.showSnackBar(text, duration);
  }
  Future<void> copyToClipboard(const std::string& text) override {
    return outlets_.copyToClipboard(text);
  }
  Future<bool> openExternalUrl(const std::string& url) override {
    return outlets_.openExternalUrl(url);
  }
  Future<bool> showUpdateConfirmation(const HomeUpdateConfirmation& dialog) override {
    // With the page gone the answer is "no", so a waiting caller continues as if the user had
    // cancelled.
    if (!page_) return Future<bool>::ready(false);
    return page_->showConfirmation(dialog);
  }
  Future<void> pushPrivateServersPage() override {
    if (!page_) return Future<void>::ready();
    return page_->pushPrivateServersPage();
  }
  std::shared_ptr<HomeDevicesSheetPresenter> devicesSheetPresenter() override;
  // The devices sheet on the page's modal host, over the application's container.
  Future<void> showDevicesSheet(bool deviceLimitRecovery,
                                std::function<Future<void>()> onChangePlan) {
    // The container is null when the page was built from sources alone. The sheet cannot be built
    // then, and the future completes at once without showing anything.
    if (!page_ || page_->container_ == nullptr) return Future<void>::ready();
    return devices::showDevicesSheet(
        devices::DevicesSheetContext{page_->modals_, *page_->container_, page_->theme_,
                                     page_->prefs_, page_->inputs_.russian},
        deviceLimitRecovery, std::move(onChangePlan));
  }
  Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const ManagedLocationSheet> sheet) override {
    // The presenter is missing during the first part of the page's construction and again during
    // its teardown, so it is checked apart from the page. Callers get an empty choice in both
    // periods.
    if (!page_ || !page_->locationSheet_) {
      return Future<std::optional<std::string>>::ready(std::nullopt);
    }
    return page_->locationSheet_->present(std::move(sheet));
  }
  Future<std::optional<plans::PlanChoice>> presentPlanPicker(
      plans::PlanPickerRequest request) override {
    if (!page_ || page_->container_ == nullptr) {
      return Future<std::optional<plans::PlanChoice>>::ready(std::nullopt);
    }
    return plans::presentPlanPickerSheet(page_->modals_, *page_->container_, page_->planLook(),
                                         std::move(request));
  }
  Future<std::optional<plans::PlanChangeOutcome>> presentPlanChange(
      plans::PlanChangeRequest request) override {
    if (!page_ || page_->container_ == nullptr) {
      return Future<std::optional<plans::PlanChangeOutcome>>::ready(std::nullopt);
    }
    return plans::presentPlanChangeSheet(page_->modals_, *page_->container_, page_->planLook(),
                                         std::move(request));
  }

 private:
  // Not owned. The page clears it through detach() in its destructor, and methods that use the
  // page must check it first.
  HomeRoutePage* page_;
  RoutePageOutlets outlets_;
};

namespace {

// The home's devices sheet while the page's screen is there.
class PageDevicesSheet final : public HomeDevicesSheetPresenter {
 public:
  // Takes a function instead of a Screen, so the rule for a screen that has gone away stays in the
  // lambda passed in.
  explicit PageDevicesSheet(std::function<Future<void>(bool, std::function<Future<void>()>)> show)
      : show_(std::move(show)) {}
  Future<void> showDevicesSheet(bool deviceLimitRecovery,
                                std::function<Future<void>()> onChangePlan) override {
    return show_(deviceLimitRecovery, std::move(onChangePlan));
  }

 private:
  std::function<Future<void>(bool, std::function<Future<void>()>)> show_;
};

}  // namespace

// The presenter holds the screen weakly, so keeping a presenter does not keep the screen alive.
// Once the screen has gone, a request completes immediately. The body sits here because it needs
// PageDevicesSheet, which is defined after Screen.
std::shared_ptr<HomeDevicesSheetPresenter> HomeRoutePage::Screen::devicesSheetPresenter() {
  std::weak_ptr<Screen> weak = weak_from_this();
  return std::make_shared<PageDevicesSheet>(
      [weak](bool recovery, std::function<Future<void>()> onChangePlan) {
        if (auto screen = weak.lock())
          return screen->showDevicesSheet(recovery, std::move(onChangePlan));
        return Future<void>::ready();
      });
}

HomeRoutePage::HomeRoutePage(const brisel::BriselTheme& theme,
                             base::state::ProviderContainer& container, HomeRoutePageInputs inputs,
                             brisel::BriselAccessibilityPreferences prefs)
    : HomeRoutePage(theme, std::make_shared<ContainerHomeRouteSources>(container), &container,
                    std::move(inputs), prefs) {}

// Without a container, the devices, plan picker, plan change and My servers requests complete at
// once and show nothing; the location sheet and the confirmation do not need one.
HomeRoutePage::HomeRoutePage(const brisel::BriselTheme& theme,
                             std::shared_ptr<HomeRouteSources> sources, HomeRoutePageInputs inputs,
                             brisel::BriselAccessibilityPreferences prefs)
    : HomeRoutePage(theme, std::move(sources), nullptr, std::move(inputs), prefs) {}

HomeRoutePage::HomeRoutePage(const brisel::BriselTheme& theme,
                             std::shared_ptr<HomeRouteSources> sources,
                             base::state::ProviderContainer& container, HomeRoutePageInputs inputs,
                             brisel::BriselAccessibilityPreferences prefs)
    : HomeRoutePage(theme, std::move(sources), &container, std::move(inputs), prefs) {}

HomeRoutePage::HomeRoutePage(const brisel::BriselTheme& theme,
                             std::shared_ptr<HomeRouteSources> sources,
                             base::state::ProviderContainer* container, HomeRoutePageInputs inputs,
                             brisel::BriselAccessibilityPreferences prefs)
    : theme_(theme),
      container_(container),
      inputs_(std::move(inputs)),
      prefs_(prefs),
      sources_(std::move(sources)),
      controller_(HomeRouteController::create(sources_, inputs_.callbacks)),
      screen_(std::make_shared<Screen>(*this)),
      snackBars_(*this, theme, prefs),
      modals_(*this, theme, prefs) {
  // The order matters: the controller has its screen before initState() runs, but l10n_ and
  // locationSheet_ are still null at that point, so a location sheet requested there yields an
  // empty choice.
  controller_->attachScreen(screen_);
  controller_->initState();
  if (inputs_.russian) {
    l10n_ = std::make_shared<l10n::AppLocalizationsRu>();
  } else {
    l10n_ = std::make_shared<l10n::AppLocalizationsEn>();
  }
  // The strings must exist from here on, because the location sheet, planLook() and start() all
  // use l10n_.
  controller_->didChangeDependencies(l10n_);
  locationSheet_ = std::make_unique<LocationPickerSheetPresenter>(
      modals_, HomeLocationLook{l10n_, theme_, prefs_});
  start();
}

plans::PlanSheetLook HomeRoutePage::planLook() const {
  return plans::PlanSheetLook{l10n_, theme_, prefs_, l10n_->localeName()};
}

void HomeRoutePage::start() {
  // Callbacks that go to the controller hold it weakly, so the page's inputs do not extend its
  // life. The account and settings callbacks go straight to the screen instead.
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
    // A supplied builder is called with fresh arguments on each build, and no refresh function is
    // set beside it. A null widget means the controller is gone.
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
    // The built-in list can be updated in place with new arguments. A widget of another type, or a
    // controller that has gone, leaves the list as it was.
    in.refreshDesktopLocationList = [weak](Gtk::Widget& list) {
      auto c = weak.lock();
      if (auto* managed = dynamic_cast<ManagedLocationList*>(&list); c && managed) {
        managed->update(c->desktopLocationListArgs());
      }
    };
  }
  in.tvMode = controller_->tvMode();
  page_ = std::make_unique<HomePage>(theme_, std::move(in), prefs_);
  stack_.add(*page_);
  page_->show();
  add(stack_);
  stack_.show();
  // After the page: a notification re-renders the page first, then lets the notice look.
  updateNotice_ =
      std::make_unique<DesktopUpdateNoticePresenter>(*page_, modals_, snackBars_, theme_, prefs_);
  updateNotice_->setViewModel(controller_->viewModel());
  updateNotice_->didChangeDependencies(l10n_);

  // The customer-state listener starts once the page has been drawn.
  firstFrame_ = page_->signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>&) {
        // Disconnecting first makes this a one-time hook, although the draw signal fires on every
        // repaint.
        firstFrame_.disconnect();
        std::weak_ptr<HomeRouteController> c = controller_;
        // Deferred to an idle turn so the controller is not called in the middle of drawing. The
        // weak pointer covers a page destroyed between the two.
        Glib::signal_idle().connect_once([c] {
          if (auto controller = c.lock()) controller->onFirstFrame();
        });
        // Returning false lets the draw signal continue to the page's own drawing.
        return false;
      },
      false);
}

// The confirmation before a verified installer runs: title, content, cancel and confirm.
class HomeRoutePage::Confirmation {
 public:
  // Both buttons report through the same callback, cancel with false and confirm with true.
  // Closing the dialog is left to the owner of that callback.
  Confirmation(const brisel::BriselTheme& theme, brisel::BriselAccessibilityPreferences prefs,
               const HomeUpdateConfirmation& dialog, std::function<void(bool)> answer)
      : cancel_(prefs, dialog.cancelLabel, [answer] { answer(false); }),
        confirm_(prefs, dialog.confirmLabel, [answer] { answer(true); }) {
    box_.set_margin_start(24);
    box_.set_margin_end(24);
    box_.set_margin_top(24);
    box_.set_margin_bottom(24);
    // The width is a minimum and -1 leaves the height natural. GTK adds margins outside this
    // request, so the box takes at least 24 + 360 + 24 = 408 pixels across.
    box_.set_size_request(360, -1);
    title_.set_text(dialog.title);
    title_.set_line_wrap(true);
    title_.set_xalign(0);
    title_.get_style_context()->add_class(brisel::BriselTheme::roleClass("title-large"));
    brisel::followTextColor(title_, theme, &brisel::BriselColorTokens::primaryText);
    content_.set_text(dialog.content);
    content_.set_line_wrap(true);
    content_.set_xalign(0);
    content_.get_style_context()->add_class(brisel::BriselTheme::roleClass("body-medium"));
    brisel::followTextColor(content_, theme, &brisel::BriselColorTokens::secondaryText);
    buttons_.set_homogeneous(true);
    buttons_.pack_start(cancel_, Gtk::PACK_EXPAND_WIDGET);
    buttons_.pack_start(confirm_, Gtk::PACK_EXPAND_WIDGET);
    box_.pack_start(title_, Gtk::PACK_SHRINK);
    box_.pack_start(content_, Gtk::PACK_SHRINK);
    box_.pack_start(buttons_, Gtk::PACK_SHRINK);
    box_.show_all();
  }
  Gtk::Widget& widget() { return box_; }

 private:
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Label title_;
  Gtk::Label content_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 12};
  brisel::BriselSecondaryButton cancel_;
  brisel::BriselPrimaryButton confirm_;
};

Future<bool> HomeRoutePage::showConfirmation(const HomeUpdateConfirmation& dialog) {
  // One at a time: a new question answers the open one with "no".
  if (confirmationAnswer_) finishConfirmation(false);
  base::async::Completer<bool> answer;
  // Stored before the dialog is presented, so an answer or dismissal finds it. If question B
  // arrives while A is open, A's future has already resolved to false and B's completer takes the
  // slot.
  confirmationAnswer_ = answer;
  confirmation_ = std::make_unique<Confirmation>(theme_, prefs_, dialog,
                                                 [this](bool yes) { finishConfirmation(yes); });
  // Dismissing the dialog without pressing a button counts as "no".
  confirmationShown_ = modals_.presentDialog(confirmation_->widget(), dialog.title,
                                             [this] { finishConfirmation(false); });
  return answer.future();
}

void HomeRoutePage::finishConfirmation(bool confirmed) {
  // The first answer wins. A button press closes the dialog, and a dismissal reported because of
  // that close finds the slot already empty and returns here.
  if (!confirmationAnswer_) return;
  auto answer = *confirmationAnswer_;
  confirmationAnswer_.reset();
  if (confirmationShown_) confirmationShown_->close();
  confirmationShown_.reset();
  // The dialog's button is still on the stack: the widgets go on the next turn.
  if (confirmation_) {
    // The idle slot must be copyable, so ownership moves to a shared pointer. The empty lambda
    // exists only to hold it, and the widgets are destroyed when the slot is released.
    std::shared_ptr<Confirmation> retired(confirmation_.release());
    Glib::signal_idle().connect_once([retired] {});
  }
  // Completed last, when the members are already clear, so whoever receives the answer can open
  // another confirmation.
  answer.complete(confirmed);
}

private_servers::PrivateServersPage* HomeRoutePage::privateServersPage() {
  return privateServers_ ? privateServers_->page.get() : nullptr;
}

Future<void> HomeRoutePage::pushPrivateServersPage() {
  if (inputs_.messenger == nullptr || container_ == nullptr) {
    platform::diagLog("[HOME] Private servers page is not reachable from this home build");
    return Future<void>::ready();
  }
  // Already shown: the caller waits for the same page.
  if (privateServers_) return privateServers_->closed.future();
  // Commands given in the inputs take precedence; otherwise they are derived from the connection
  // coordinator in the container.
  const HomePrivateServerCommands commands =
      inputs_.privateServerCommands
          ? *inputs_.privateServerCommands
          : homePrivateServerCommands(container_->read(vpn::vpnConnectionCoordinatorProvider));
  auto pushed = std::make_unique<PushedPrivateServers>();
  // Focus is remembered only if it lies inside the home page. Otherwise the key stays empty and
  // the way back leaves focus alone.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    if (Gtk::Widget* focus = window->get_focus(); focus && focus->is_ancestor(*page_)) {
      pushed->focusedKey = focus->get_name();
    }
  }
  pushed->page = std::make_unique<private_servers::PrivateServersPage>(
      *container_, *inputs_.messenger,
      homePrivateServersPageInputs(sources_->tunnelSnapshot(), commands),
      private_servers::PrivateServersPage::Shell{modals_, snackBars_},
      private_servers::PrivateServersLook{*l10n_, theme_, prefs_},
      [this] { popPrivateServersPage(true); });
  // The page follows every later snapshot the way its inputs were made from the current one.
  private_servers::PrivateServersPage* page = pushed->page.get();
  pushed->tunnel = sources_->listenTunnel(
      [page](std::optional<tunnel::TunnelSnapshot> snapshot) {
        // Only the active profile and the busy flag are taken from the result, so empty commands
        // are enough here; the page keeps the commands it was built with.
        auto state = homePrivateServersPageInputs(snapshot, HomePrivateServerCommands{});
        page->setHostState(std::move(state.activeProfileId), state.hostBusy);
      },
      false);
  stack_.add(*page);
  // GtkStack ignores a request to switch to a hidden child, so the page is shown before it is made
  // the visible one.
  page->show();
  stack_.set_visible_child(*page);
  // Moves keyboard focus into the new page, to its first focusable control.
  page->child_focus(Gtk::DIR_TAB_FORWARD);
  privateServers_ = std::move(pushed);
  return privateServers_->closed.future();
}

void HomeRoutePage::popPrivateServersPage(bool retireLater) {
  if (!privateServers_) return;
  // Moving the state out first makes a nested or repeated pop return at the guard above, and makes
  // privateServersPage() report null from here on.
  std::unique_ptr<PushedPrivateServers> pushed = std::move(privateServers_);
  // The tunnel listener holds a plain pointer to the page, so it must be closed before the page
  // can be destroyed.
  pushed->tunnel.close();
  stack_.set_visible_child(*page_);
  stack_.remove(*pushed->page);
  // Back where the person left the home, as a popped page does.
  if (Gtk::Widget* invoker =
          pushed->focusedKey.empty() ? nullptr : brisel::widgetByKey(*page_, pushed->focusedKey);
      retireLater && invoker) {
    invoker->grab_focus();
  }
  if (retireLater) {
    // A pop requested by the page runs inside that page's own callback, so the page is kept until
    // the next idle turn. Any earlier pending release is cancelled because this one takes over the
    // same member.
    retire_.disconnect();
    retiredPrivateServers_ = std::move(pushed->page);
    retire_ = Glib::signal_idle().connect([this] {
      retiredPrivateServers_.reset();
      return false;
    });
  }
  // Does nothing after a deferred pop, which has already moved the page away. In the immediate
  // case it destroys the page before the waiters are told.
  pushed->page.reset();
  pushed->closed.complete();
}

HomeRoutePage::~HomeRoutePage() {
  // Answers an open confirmation while the modal host and the controller still exist, so its
  // waiter is not left hanging.
  finishConfirmation(false);
  firstFrame_.disconnect();
  // Detached before the controller is disposed, so a dialog or sheet requested during disposal
  // resolves at once instead of opening on a page being torn down.
  screen_->detach();
  updateNotice_.reset();
  locationSheet_.reset();
  controller_->dispose();
  // After the controller: whoever waits for the My servers page finds the home gone.
  popPrivateServersPage(false);
  // A pop shortly before destruction may have left an idle callback that captures this object. It
  // is cancelled and the page it would have released is destroyed here.
  retire_.disconnect();
  retiredPrivateServers_.reset();
  if (page_) stack_.remove(*page_);
  page_.reset();
  Gtk::Container::remove(stack_);
}

}  // namespace clientcore::home

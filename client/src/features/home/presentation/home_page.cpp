/*
 * Puts the home column into the desktop frame and keeps it in step with the view model and the
 * window size. A view-model notification leads to render(), which renews the recovery dispatcher
 * and its handlers and gives the existing column a new view. A size allocation leads to
 * layoutFor(), which at most schedules an idle callback; that callback rebuilds the widgets when
 * the chosen layout has changed. Presses come back through onAction(), which uses the handlers of
 * the latest render.
 */
#include "client/src/features/home/presentation/home_page.h"

#include <glibmm/main.h>

#include <algorithm>

#include "packages/ui_kit/src/accessibility/widget_key.h"

namespace clientcore::home {
namespace {

shell::DesktopShellScaffoldInputs homeFrameInputs(const HomePageInputs& in) {
  shell::DesktopShellScaffoldInputs f;
  f.title = in.russian ? "Главная" : "Home";
  f.selectedIndex = 0;
  f.showHeader = false;
  f.russian = in.russian;
  f.actions.onAccount = in.onOpenAccount;
  f.actions.onSettings = in.onOpenSettings;
  return f;
}

// Starts an action the page does not wait for.
void start(const std::function<base::async::Future<void>()>& action) {
  // An unset callback makes the press do nothing; the returned future is dropped.
  if (action) action();
}

}  // namespace

ViewportColumn::ViewportColumn(Gtk::Widget& child, brisel::BriselPadding insets) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_shadow_type(Gtk::SHADOW_NONE);
  // The viewport gives its child at least its own height, so a short column fills it.
  brisel::applyPadding(padded_, insets);
  // Expanding hands the spare height on to the child; without it a short column would keep its
  // natural height inside the padding.
  padded_.pack_start(child, Gtk::PACK_EXPAND_WIDGET);
  add(padded_);
}

// Caps its child's width. Having no window of its own, it shares its parent's coordinates, which
// is why on_size_allocate adds the allocation's own x and y.
TopCentredWidth::TopCentredWidth(Gtk::Widget& child, int maxWidth) : maxWidth_(maxWidth) {
  set_has_window(false);
  add(child);
}

void TopCentredWidth::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (child == nullptr || !child->get_visible()) return;
  // With a limit of 600, an allocation 1000 wide gives the child 600 at an offset of 200; one 500
  // wide gives it all 500 at offset 0. The height is passed on whole.
  const int width = std::min(allocation.get_width(), maxWidth_);
  Gtk::Allocation inner(allocation.get_x() + (allocation.get_width() - width) / 2,
                        allocation.get_y(), width, allocation.get_height());
  child->size_allocate(inner);
}

// The children are placed first, then the page learns the size. That is safe inside an allocation
// because layoutFor() changes no widgets itself.
void HomePage::Body::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  page_.layoutFor(allocation.get_width(), allocation.get_height());
}

HomePage::HomePage(const brisel::BriselTheme& theme, HomePageInputs inputs,
                   brisel::BriselAccessibilityPreferences prefs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      theme_(theme),
      inputs_(std::move(inputs)),
      prefs_(prefs),
      reduceMotion_(prefs.reduceMotion || prefs.accessibleNavigation),
      body_(*this) {
  body_.set_orientation(Gtk::ORIENTATION_VERTICAL);
  frame_ = std::make_unique<shell::DesktopShellScaffold>(theme, homeFrameInputs(inputs_), body_);
  pack_start(*frame_, Gtk::PACK_EXPAND_WIDGET);
  // The listener and the idle callback hold weak copies, so a call that arrives after the page has
  // gone returns before touching it.
  std::weak_ptr<bool> alive = alive_;
  listener_ = inputs_.viewModel->addListener([this, alive] {
    if (alive.expired()) return;
    render();
    // Called after render(), so whoever listens here finds the column already up to date.
    if (auto after = inputs_.afterNotification) after();
  });
  render();
  show_all();
}

HomePage::~HomePage() {
  // The pending idle callback and the listener both capture this page, so both are cut off before
  // its members are destroyed.
  relayout_.disconnect();
  alive_.reset();
  inputs_.viewModel->removeListener(listener_);
}

HomePageSpace HomePage::space() const {
  HomePageSpace s;
  s.width = width_;
  s.height = height_;
  s.textScale = shell::desktopTextScale();
  s.hasDesktopListBuilder = static_cast<bool>(inputs_.desktopLocationListBuilder);
  return s;
}

// Relies on handlers_ from the current render(): a button is offered according to the same
// handlers that onAction() will later dispatch.
HomeColumnView HomePage::columnView(bool band) {
  const HomeViewModel& vm = *inputs_.viewModel;
  const HomeColumnHandlers handlers = homeColumnHandlers(
      handlers_, static_cast<bool>(inputs_.onOpenLocationPicker),
      static_cast<bool>(inputs_.onOpenPrivateServers),
      static_cast<bool>(inputs_.onOpenSystemSettings),
      static_cast<bool>(inputs_.onOpenServiceStatus), static_cast<bool>(inputs_.onOpenSupport));
  HomeColumnView view;
  view.model = buildHomeOperationalColumn(vm, handlers,
                                          homeColumnFlags(vm, band, reduceMotion_, inputs_.tvMode));
  view.bandLine = bandLocationLine(vm);
  view.russian = vm.localizations().isRussian();
  return view;
}

void HomePage::render() {
  // Renewed on each render together with handlers_, so a press goes to a dispatcher made for the
  // state on screen. Without a factory both stay empty and dispatch() ignores the press.
  dispatcher_.reset();
  if (inputs_.recoveryDispatcher) dispatcher_.emplace(inputs_.recoveryDispatcher());
  handlers_ = dispatcher_ ? homePageHandlerActions(*inputs_.viewModel, *dispatcher_)
                          : HomePageHandlerActions{};
  // Before the first allocation the window's size is unknown: compact until measured.
  const HomePageLayout wanted =
      width_ > 0 ? chooseHomePageLayout(space(), *inputs_.viewModel) : HomePageLayout::compact;
  // build() renders the new column itself, so the first call needs nothing more.
  if (!built_) {
    build(wanted);
    return;
  }
  // Uses the layout the widgets have now, not the wanted one: until the idle callback runs, the
  // old arrangement is still in place.
  column_->render(columnView(layout_ == HomePageLayout::band));
  if (list_ && inputs_.refreshDesktopLocationList) inputs_.refreshDesktopLocationList(*list_);
  // A press may have led here: the column it came from is replaced on the next turn.
  if (wanted != layout_) scheduleRelayout();
}

void HomePage::layoutFor(double width, double height) {
  // Compared before height_ is overwritten. Height alone matters in the band, where it sets the
  // limit of the scrolled column; elsewhere only a change of layout calls for work.
  const bool heightChanged = height != height_;
  width_ = width;
  height_ = height;
  const HomePageLayout wanted = chooseHomePageLayout(space(), *inputs_.viewModel);
  if (wanted == layout_ && !(layout_ == HomePageLayout::band && heightChanged)) return;
  // Not while the window is being allocated: the new widgets are placed on the next turn.
  scheduleRelayout();
}

void HomePage::scheduleRelayout() {
  // One pending callback is enough for a burst of resizes, since it chooses the layout again from
  // the latest size when it runs.
  if (relayout_.connected()) return;
  std::weak_ptr<bool> alive = alive_;
  relayout_ = Glib::signal_idle().connect([this, alive] {
    if (alive.expired()) return false;
    const HomePageLayout now = chooseHomePageLayout(space(), *inputs_.viewModel);
    if (now != layout_) {
      build(now);
    } else if (bandScroll_) {
      // Same layout, new height: adjusting the limit keeps the widgets and their state, which a
      // rebuild would throw away.
      bandScroll_->set_max_content_height(static_cast<int>(height_ * kHomeBandColumnHeightShare));
    }
    // Returning false removes the idle source, so connected() turns false and the next change can
    // schedule again.
    return false;
  });
}

// Destroys the current column, so after the first build it runs from the idle callback alone,
// never inside that column's own press handler.
void HomePage::build(HomePageLayout layout) {
  if (layoutRoot_ != nullptr) body_.remove(*layoutRoot_);
  layoutRoot_ = nullptr;
  // Containers go from the outside in and the column last, so each one lets go of its child while
  // the child still exists.
  widthLimit_.reset();
  viewport_.reset();
  band_.reset();
  bandScroll_.reset();
  list_.reset();
  column_.reset();

  layout_ = layout;
  built_ = true;
  const bool band = layout == HomePageLayout::band;
  column_ = std::make_unique<HomeOperationalColumn>(
      theme_, prefs_, band, [this](HomeColumnAction action) { onAction(action); },
      [this](std::string code) { inputs_.viewModel->selectQuickLocation(std::move(code)); });
  column_->render(columnView(band));

  if (band) {
    band_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
    brisel::setWidgetKey(*band_, "home.desktop.band");
    bandScroll_ = std::make_unique<Gtk::ScrolledWindow>();
    bandScroll_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    bandScroll_->set_shadow_type(Gtk::SHADOW_NONE);
    // The column takes its natural height up to the limit below and scrolls beyond it; the
    // location list gets what is left.
    bandScroll_->set_propagate_natural_height(true);
    bandScroll_->set_max_content_height(static_cast<int>(height_ * kHomeBandColumnHeightShare));
    column_->set_margin_top(24);
    bandScroll_->add(*column_);
    band_->pack_start(*bandScroll_, Gtk::PACK_SHRINK);
    // The band must be chosen only when a builder is set, as calling an empty std::function
    // throws; space() reports this to the layout choice. The builder may still return null, and
    // the band then holds the column alone.
    list_ = inputs_.desktopLocationListBuilder();
    if (list_) band_->pack_start(*list_, Gtk::PACK_EXPAND_WIDGET);
    widthLimit_ = std::make_unique<TopCentredWidth>(*band_, kHomeBandMaxWidth);
  } else {
    viewport_ = std::make_unique<ViewportColumn>(*column_, brisel::BriselPadding{0, 24, 0, 24});
    brisel::setWidgetKey(*viewport_, "home.desktop.compact");
    widthLimit_ = std::make_unique<TopCentredWidth>(
        *viewport_, inputs_.tvMode ? kHomeTvCompactMaxWidth : kHomeCompactMaxWidth);
  }
  // Does not own the widget: widthLimit_ does, so this pointer has to be cleared whenever that is
  // reset.
  layoutRoot_ = widthLimit_.get();
  body_.pack_start(*layoutRoot_, Gtk::PACK_EXPAND_WIDGET);
  // Needed on each rebuild: new GTK widgets start hidden, and the constructor's show_all() covers
  // just the first build.
  layoutRoot_->show_all();
}

void HomePage::dispatch(const std::optional<product_truth::CustomerRecoveryAction>& action) {
  if (!action || !dispatcher_) return;
  // Not awaited: the dispatcher reports its own failures.
  dispatcher_->dispatch(*action);
}

// The first five actions go through the recovery dispatcher, the next five call the page's inputs,
// and the update and error ones go straight to the view model. The switch has no default, so the
// compiler can warn about a new action left out here.
void HomePage::onAction(HomeColumnAction action) {
  HomeViewModel& vm = *inputs_.viewModel;
  switch (action) {
    case HomeColumnAction::primaryCta:
      return dispatch(handlers_.primaryAction);
    case HomeColumnAction::heroAction:
      return dispatch(handlers_.orbAction);
    case HomeColumnAction::actionErrorAction:
      return dispatch(handlers_.actionError);
    case HomeColumnAction::secondaryAction:
      return dispatch(handlers_.secondaryAction);
    case HomeColumnAction::stopAfterFailure:
      return dispatch(handlers_.stopAfterFailure);
    case HomeColumnAction::openLocationPicker:
      return start(inputs_.onOpenLocationPicker);
    case HomeColumnAction::openPrivateServers:
      return start(inputs_.onOpenPrivateServers);
    case HomeColumnAction::openSystemSettings:
      if (inputs_.onOpenSystemSettings) inputs_.onOpenSystemSettings();
      return;
    case HomeColumnAction::openServiceStatus:
      if (inputs_.onOpenServiceStatus) inputs_.onOpenServiceStatus();
      return;
    case HomeColumnAction::openSupport:
      if (inputs_.onOpenSupport) inputs_.onOpenSupport();
      return;
    case HomeColumnAction::openRequiredUpdate:
      vm.openRequiredUpdate();
      return;
    case HomeColumnAction::openAvailableUpdate:
      vm.openAvailableUpdate();
      return;
    case HomeColumnAction::restartToUpdate:
      vm.restartToUpdate();
      return;
    case HomeColumnAction::dismissAvailableUpdate:
      vm.dismissAvailableUpdate();
      return;
    case HomeColumnAction::clearError:
      vm.clearError();
      return;
    case HomeColumnAction::pause:
      // The desktop offers no pause: the column never shows its button.
      return;
  }
}

}  // namespace clientcore::home

/*
 * Draws the account page: status, plan and renewal in one column, devices, news, traffic, links
 * and sign-out in the other. A change in the view model or a new set of inputs queues one redraw
 * in the main loop's idle time. The redraw walks the slots in screen order and describes each by
 * the strings it shows; a slot's widgets are rebuilt just when that description changes. The hero
 * card has its own path, because its progress bar and live region must outlive a rebuild. Button
 * actions run after the press and look up the current inputs then, guarded by a token that the
 * page's destructor clears.
 */
#include "client/src/features/account/presentation/account_page.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/button.h>
#include <gtkmm/separator.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <regex>

#include "base/text/text.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/components/notice_banner.h"
#include "packages/ui_kit/src/components/panel.h"
#include "packages/ui_kit/src/components/row_value.h"
#include "packages/ui_kit/src/components/semantics_box.h"
#include "packages/ui_kit/src/components/settings_row.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::account {
namespace {

using S = AccountDisplayStatus;

std::string pick(bool russian, const char* en, const char* ru) { return russian ? ru : en; }

void addRole(Gtk::Widget& w, const std::string& role) {
  w.get_style_context()->add_class(brisel::BriselTheme::roleClass(role));
}

// A line count of 0 wraps without limit; 2 cuts the text with an ellipsis after two lines. The
// caller owns the result, and several callers release it into Gtk::manage to hand it to a
// container.
std::unique_ptr<Gtk::Label> label(const std::string& text, const std::string& role, int lines = 0) {
  auto l = std::make_unique<Gtk::Label>(text);
  addRole(*l, role);
  // halign places the widget in its cell and xalign places the text inside the widget; text that
  // starts at the left edge in a wide cell needs both.
  l->set_halign(Gtk::ALIGN_START);
  l->set_xalign(0);
  l->set_line_wrap(true);
  if (lines > 0) {
    l->set_lines(lines);
    l->set_ellipsize(Pango::ELLIPSIZE_END);
  }
  return l;
}

// One row of a panel, over the page's theme.
std::unique_ptr<brisel::BriselSettingsRow> row(
    const brisel::BriselTheme& theme, std::string title, std::optional<std::string> subtitle,
    const char* icon, brisel::BriselSettingsIconVariant variant, std::function<void()> onTap,
    bool separator, Gtk::Widget* trailing = nullptr, bool destructive = false) {
  brisel::BriselSettingsRowInputs in;
  in.title = std::move(title);
  in.subtitle = std::move(subtitle);
  in.icon = brisel::briselSymbolicIcon(icon);
  in.iconVariant = variant;
  in.trailing = trailing;
  in.onTap = std::move(onTap);
  // Read from the moved-to field, since the parameter has just been emptied. A row without a
  // callback is drawn disabled, which the page relies on for its information row and while a
  // refresh runs.
  in.enabled = static_cast<bool>(in.onTap);
  in.destructive = destructive;
  in.separator = separator;
  return std::make_unique<brisel::BriselSettingsRow>(theme, std::move(in));
}

// A panel over a column of parts it keeps.
class PanelOf : public Gtk::Box {
 public:
  PanelOf(const brisel::BriselTheme& theme, const brisel::BriselAccessibilityPreferences& prefs,
          brisel::BriselPadding padding = {})
      : panel_(theme, prefs, column_, padding) {
    pack_start(panel_, Gtk::PACK_EXPAND_WIDGET);
  }
  // Takes ownership but returns the concrete type, so the caller can still set keys or margins.
  // The reference lasts as long as the panel: growth of the vector moves the pointers, not the
  // widgets.
  template <typename W>
  W& add(std::unique_ptr<W> w) {
    W& ref = *w;
    column_.pack_start(ref, Gtk::PACK_SHRINK);
    parts_.push_back(std::move(w));
    return ref;
  }
  Gtk::Box& column() { return column_; }

 private:
  // Declared before the panel, whose constructor is given this column; members are built in
  // declaration order.
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  brisel::BriselPanel panel_;
  // Declared last, so the parts are destroyed first, while the column and panel around them still
  // exist.
  std::vector<std::unique_ptr<Gtk::Widget>> parts_;
};

std::string twoDigits(int v) {
  char text[16];  // room for any int, so the format is never cut
  std::snprintf(text, sizeof text, "%02d", v);
  return text;
}

}  // namespace

// Without a view model everything except canRefresh is false, because refreshing depends on its
// callback alone. The page uses these flags to decide which slots exist, so a rule changed here
// changes several panels at once.
AccountPageFlags accountPageFlags(const AccountPageInputs& in) {
  AccountPageFlags f;
  const auto& vm = in.viewModel;
  f.hasSubscription = vm && vm->subscription().has_value() && !vm->isNeverSubscribed();
  f.canRefresh = static_cast<bool>(in.onRefresh);
  f.showManage = in.canManageSubscription && vm && vm->hasManageUrl();
  f.showSupport = vm && !vm->helpUrl().empty();
  return f;
}

// Wording for the hero's live region, kept apart from the badge's: grace reads "Grace period" here
// and "Grace" there, and an unknown status reads "Checking" here but a dash there.
std::string accountStatusText(AccountDisplayStatus status, bool ru) {
  switch (status) {
    case S::active:
      return pick(ru, "Active", "Активна");
    case S::grace:
      return pick(ru, "Grace period", "Льготный период");
    case S::expired:
      return pick(ru, "Expired", "Истекла");
    case S::suspended:
      return pick(ru, "Suspended", "Приостановлен");
    case S::deviceLimit:
      return pick(ru, "Device limit", "Лимит устройств");
    // Unknown leaves the switch and shares the fallback below. With no default label, a compiler
    // can warn when a new status is not handled.
    case S::unknown:
      break;
  }
  return pick(ru, "Checking", "Проверяем");
}

// The groups match the bar's fill colours in placeHero, warning for grace and device limit, danger
// for expired and suspended; change both together.
brisel::BriselStatusPillVariant accountBadgeVariant(AccountDisplayStatus status) {
  using V = brisel::BriselStatusPillVariant;
  switch (status) {
    case S::active:
      return V::success;
    case S::grace:
    case S::deviceLimit:
      return V::warning;
    case S::expired:
    case S::suspended:
      return V::danger;
    case S::unknown:
      break;
  }
  return V::neutral;
}

std::string accountBadgeText(AccountDisplayStatus status, bool ru) {
  switch (status) {
    case S::active:
      return pick(ru, "Active", "Активна");
    case S::grace:
      return pick(ru, "Grace", "Льготный");
    case S::expired:
      return pick(ru, "Expired", "Истекла");
    case S::suspended:
      return pick(ru, "Access suspended", "Доступ приостановлен");
    case S::deviceLimit:
      return pick(ru, "Device limit", "Лимит устройств");
    case S::unknown:
      break;
  }
  return "—";
}

// The text also serves as part of the actions panel's description. It stops at the minute, so two
// updates within the same minute give equal text and cause no rebuild.
std::string accountRefreshSubtitle(const std::optional<base::time::UtcMicros>& at, bool ru) {
  if (!at) return pick(ru, "Plan and devices", "Подписка и устройства");
  const std::time_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(at->time_since_epoch()).count();
  std::tm local{};
  // Converts to the local time zone into a caller-owned struct, so no shared static buffer is
  // involved.
  localtime_r(&seconds, &local);
  // tm_mon counts from 0, hence the + 1: 5 March, 09:07 local time, becomes "Updated 05.03 09:07".
  return pick(ru, "Updated ", "Обновлено ") + twoDigits(local.tm_mday) + "." +
         twoDigits(local.tm_mon + 1) + " " + twoDigits(local.tm_hour) + ":" +
         twoDigits(local.tm_min);
}

// Two days left shows the countdown, three does not. An unknown number of days counts as 0, so
// then the label alone decides. Callers dereference countdownLabel() once this returns true, so
// the has_value check must stay.
bool accountShowsCountdown(const AccountViewModel& vm) {
  return vm.countdownLabel().has_value() && vm.daysRemaining().value_or(0) < 3;
}

bool accountStatIsNumeric(const std::string& value) {
  // Compiled once, on the first call. "12.5" matches, "12.5 GB" does not because of the letters,
  // and an empty string does not because at least one character is required.
  static const std::regex pattern(R"(^[\d\s.,]+$)");
  return std::regex_match(value, pattern);
}

// ---- The progress bar

AccountProgressBar::AccountProgressBar(bool reduceMotion) : reduceMotion_(reduceMotion) {
  // A width of -1 leaves the width to the layout; only the height of 6 is requested.
  set_size_request(-1, 6);
  set_hexpand(true);
}

void AccountProgressBar::set(double fraction, brisel::BriselColor fill, brisel::BriselColor track) {
  // Tests for finite values before clamping, because clamp would pass NaN through. So 1.2 becomes
  // 1, while NaN and infinity become 0.
  fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
  fill_ = fill;
  track_ = track;
  // The same target needs only a repaint for possibly new colours; an animation already under way
  // carries on undisturbed, not restarted by each redraw of the page.
  if (fraction == target_) {
    queue_draw();
    return;
  }
  target_ = fraction;
  // With reduced motion the bar jumps to its target, and any running tick is removed first so that
  // it cannot overwrite shown_.
  if (reduceMotion_) {
    if (tick_ != 0) remove_tick_callback(tick_);
    tick_ = 0;
    shown_ = target_;
    queue_draw();
    return;
  }
  // Starts from what is on screen, not from the old target, so a change in mid-animation does not
  // make the bar jump.
  from_ = shown_;
  start_ = g_get_monotonic_time();
  // A running callback reads from_, start_ and target_ on every frame, so it picks up the new run
  // by itself; a second one would do the same work twice.
  if (tick_ == 0) {
    tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      // Capped at 1, so a late frame lands exactly on the target and does not run past it.
      const double t = std::min(
          1.0,
          static_cast<double>(g_get_monotonic_time() - start_) /
              static_cast<double>(std::chrono::microseconds(kAccountProgressAnimation).count()));
      // Fast at first, then slowing: halfway through the time, 1 - 0.5^5 = 0.96875 of the way is
      // done. From 0.2 to 0.6 the bar then stands at 0.2 + 0.4 * 0.96875 = 0.5875.
      const double eased = 1 - std::pow(1 - t, 5);
      shown_ = from_ + (target_ - from_) * eased;
      queue_draw();
      if (t >= 1) {
        // Returning false removes the callback, so the id must be cleared with it; otherwise the
        // next set() would believe a tick is running and never animate.
        tick_ = 0;
        return false;
      }
      return true;
    });
  }
}

bool AccountProgressBar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  auto capsule = [&](double width, brisel::BriselColor c) {
    if (width <= 0) return;
    // The radius is half the height, but never more than half the width. At height 6, a width of
    // 100 gives round ends of radius 3 centred at 3 and 97; a width of 4 gives radius 2 with both
    // centres at 2, a small circle.
    const double r = std::min(h / 2, width / 2);
    cr->begin_new_sub_path();
    // The left arc runs from the bottom round to the top and the right one from the top back to
    // the bottom; Cairo joins them with straight edges. The new sub-path avoids a stray line from
    // an earlier point.
    cr->arc(r, h / 2, r, M_PI / 2, 3 * M_PI / 2);
    cr->arc(width - r, h / 2, r, -M_PI / 2, M_PI / 2);
    cr->close_path();
    cr->set_source_rgba(c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, c.alpha() / 255.0);
    cr->fill();
  };
  // The track goes first, over the full width, so the fill covers its left part.
  capsule(w, track_);
  capsule(w * shown_, fill_);
  return true;
}

// ---- The page

// The page's body: it reports its width for the column rule.
class AccountPage::Body : public Gtk::Box {
 public:
  explicit Body(AccountPage& page) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), page_(page) {}

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override {
    Gtk::Box::on_size_allocate(allocation);
    const bool two = allocation.get_width() >= kAccountTwoColumnsFrom;
    // Acts only when the width crosses the threshold, so ordinary resizing queues nothing.
    if (two != page_.twoColumns_) {
      // The hierarchy may not change inside an allocation.
      const double width = allocation.get_width();
      // The idle call may run after the page is gone, so it holds a weak reference to the page's
      // token and touches the page only if that still locks.
      std::weak_ptr<bool> alive = page_.alive_;
      AccountPage* page = &page_;
      Glib::signal_idle().connect_once([alive, page, width] {
        if (alive.lock()) page->layoutFor(width);
      });
    }
  }

 private:
  AccountPage& page_;
};

AccountPage::AccountPage(const brisel::BriselTheme& theme, AccountPageInputs inputs,
                         shell::DesktopShellScaffoldInputs frame,
                         brisel::BriselAccessibilityPreferences prefs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      theme_(theme),
      inputs_(std::move(inputs)),
      prefs_(prefs),
      russian_(frame.russian) {
  body_ = std::make_unique<Body>(*this);
  // Built once here and then moved between hero rebuilds, so its animation state lasts as long as
  // the page.
  progress_ =
      std::make_unique<AccountProgressBar>(prefs_.reduceMotion || prefs_.accessibleNavigation);
  // Nested from the inside out: heroContent_ sits in the panel, and the panel in the live region.
  // Rebuilding the hero replaces just what is inside heroContent_.
  heroPanel_ = std::make_unique<brisel::BriselPanel>(theme_, prefs_, heroContent_,
                                                     brisel::BriselPadding{20, 20, 20, 20});
  heroRegion_ = std::make_unique<brisel::BriselLiveRegion<std::string>>(*heroPanel_, "", "", "");
  // Top alignment lets each column keep its natural height instead of stretching to match the
  // taller one.
  columns_.set_valign(Gtk::ALIGN_START);
  status_.set_valign(Gtk::ALIGN_START);
  details_.set_valign(Gtk::ALIGN_START);
  columns_.pack_start(status_, Gtk::PACK_EXPAND_WIDGET);
  columns_.pack_start(details_, Gtk::PACK_EXPAND_WIDGET);
  columns_.set_homogeneous(true);
  content_.set_margin_top(4);
  content_.set_margin_bottom(32);
  content_.pack_start(columns_, Gtk::PACK_SHRINK);
  // No horizontal scrolling, so content has to wrap to the page's width, and only the height may
  // overflow.
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.add(content_);
  body_->pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
  // The frame inputs are moved away here; russian_ was copied out of them in the initializer list
  // beforehand.
  frame_ = std::make_unique<shell::DesktopShellScaffold>(theme_, std::move(frame), *body_);
  pack_start(*frame_, Gtk::PACK_EXPAND_WIDGET);
  // Listening comes first, so the countdown has been started before the first render reads its
  // labels. That render is called directly, so the page is already filled when it is shown.
  listen(inputs_.viewModel);
  render();
  show_all();
}

// Clears the token before anything else, so deferred actions that still run find it false. The
// queued redraw and the listener both hold a plain pointer to the page, so both are cut off here.
AccountPage::~AccountPage() {
  *alive_ = false;
  render_.disconnect();
  unlisten();
  // The bar belongs to the page but sits inside a hero part. Taking it out first means neither
  // one's destruction depends on the order of the members.
  if (progress_->get_parent()) progress_->get_parent()->remove(*progress_);
}

void AccountPage::listen(const std::shared_ptr<AccountViewModel>& viewModel) {
  if (!viewModel) return;
  // Keeps its own reference to the model it registered with, so unlisten() reaches the same one
  // even after inputs_ has been replaced. The listener and the countdown started here are both
  // undone there.
  listened_ = viewModel;
  listener_ = viewModel->addListener([this] { scheduleRender(); });
  viewModel->startCountdown();
}

void AccountPage::unlisten() {
  // Does nothing when no model is followed, so setInputs() and the destructor can call it without
  // checking.
  if (!listened_) return;
  listened_->stopCountdown();
  listened_->removeListener(listener_);
  listened_.reset();
}

void AccountPage::setInputs(AccountPageInputs inputs) {
  // Compared with the followed model, so new inputs around the same model leave its listener and
  // countdown running. The pointer has to be read before the move below.
  if (inputs.viewModel != listened_) {
    unlisten();
    listen(inputs.viewModel);
  }
  inputs_ = std::move(inputs);
  scheduleRender();
}

void AccountPage::scheduleRender() {
  // Many changes before the next idle moment end in a single redraw.
  if (renderQueued_) return;
  renderQueued_ = true;
  render_ = Glib::signal_idle().connect([this] {
    // Cleared before rendering, so that a change reported during the render can queue another one.
    // Returning false makes the idle source run once.
    renderQueued_ = false;
    render();
    return false;
  });
}

// Equal sizes are wanted only side by side; stacked, they would force both columns to the same
// height. The gap of 24 is repeated in placeHero's width sum. Stacked, the bottom margins of the
// parts make the gap instead.
void AccountPage::layoutFor(double width) {
  twoColumns_ = width >= kAccountTwoColumnsFrom;
  columns_.set_orientation(twoColumns_ ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
  columns_.set_homogeneous(twoColumns_);
  columns_.set_spacing(twoColumns_ ? 24 : 0);
  queue_resize();
}

// Unhooks the widget from its container before destroying it and forgets its description, so the
// next place() builds anew. A part that holds nothing passes through unchanged.
void AccountPage::drop(Part& part) {
  if (part.widget && part.widget->get_parent()) part.widget->get_parent()->remove(*part.widget);
  part.widget.reset();
  part.shows.clear();
}

// Shows one slot or removes it. Passing no description drops the part; otherwise build() runs only
// if the part is missing or its strings differ, so an unchanged part keeps its widgets, focus
// included. Whatever build() reads that can change must therefore be in shows, or the screen goes
// stale. Slots must be placed in screen order, since position counts those present so far.
void AccountPage::place(Part& part, Gtk::Box& into, int& position,
                        std::optional<std::vector<std::string>> shows,
                        const std::function<std::unique_ptr<Gtk::Widget>()>& build, int gapBelow) {
  if (!shows) {
    drop(part);
    return;
  }
  // The widget test comes first because a dropped part also has an empty description, which alone
  // would not tell it from a part that shows nothing.
  if (!part.widget || part.shows != *shows) {
    drop(part);
    part.widget = build();
    part.widget->set_margin_bottom(gapBelow);
    into.pack_start(*part.widget, Gtk::PACK_SHRINK);
    // The parts kept before it are already in order; a new one goes to its place among them.
    into.reorder_child(*part.widget, position);
    part.widget->show_all();
    part.shows = std::move(*shows);
  }
  // Kept parts count as well as new ones. With no subscription card and a banner present, the
  // banner takes index 0, the hero 1 and the renew button 2.
  ++position;
}

// Wraps an action so that it runs from the idle loop. The wrapper holds only a weak token, so it
// does not keep the page's token alive, and the idle call has its own copy of fn, so the pressed
// button may be destroyed in between.
std::function<void()> AccountPage::later(std::function<void()> fn) {
  std::weak_ptr<bool> alive = alive_;
  return [alive, fn = std::move(fn)] {
    // Runs after the press: the press may draw the page again.
    Glib::signal_idle().connect_once([alive, fn] {
      // The token must still exist and read true; the destructor sets it false before the members
      // go.
      if (alive.lock() && *alive.lock()) fn();
    });
  };
}

// Takes a pointer to the member instead of a copy of the callback, so a press runs whatever
// setInputs() gave last. If the callback is missing now, the result is empty and a row is drawn
// disabled. Descriptions therefore record whether a callback is present, but need not notice one
// being replaced by another.
std::function<void()> AccountPage::action(std::function<void()> AccountPageInputs::*member) {
  if (!(inputs_.*member)) return {};
  return later([this, member] {
    if (inputs_.*member) (inputs_.*member)();
  });
}

namespace {

std::string flag(bool on) { return on ? "1" : "0"; }

}  // namespace

// Needs a view model, which render() has checked. It replaces all of the hero's parts; placeHero()
// calls it when a shown text or the badge's place has changed.
void AccountPage::buildHero(bool beside) {
  const AccountViewModel& vm = *inputs_.viewModel;
  const auto& t = theme_.tokens();
  const S status = vm.displayStatus();
  // The bar is lifted out before the part around it is destroyed, and goes back into the new one
  // further down.
  if (progress_->get_parent()) progress_->get_parent()->remove(*progress_);
  for (auto& p : heroParts_) {
    if (p->get_parent()) p->get_parent()->remove(*p);
  }
  heroParts_.clear();
  // Stores a top-level part and returns a reference that stays valid while the list grows. Widgets
  // nested inside the parts are managed by their containers and go with them.
  auto keep = [this](std::unique_ptr<Gtk::Widget> w) -> Gtk::Widget& {
    heroParts_.push_back(std::move(w));
    return *heroParts_.back();
  };

  // Header: title, the subtitle unless active, and the badge beside or below.
  auto header = std::make_unique<Gtk::Box>(
      beside ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL, beside ? 12 : 10);
  auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  // An active plan has its subtitle as the headline and nothing under it; in other states the plan
  // name leads and the subtitle follows.
  titles->pack_start(
      *Gtk::manage(
          label(status == S::active ? vm.planSubtitle() : vm.planNameLabel(), "headline-small", 2)
              .release()),
      Gtk::PACK_SHRINK);
  if (status != S::active) {
    titles->pack_start(*Gtk::manage(label(vm.planSubtitle(), "body-small", 3).release()),
                       Gtk::PACK_SHRINK);
  }
  header->pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);
  auto* badge = Gtk::manage(new brisel::BriselStatusPill(theme_, accountBadgeText(status, russian_),
                                                         accountBadgeVariant(status)));
  badge->set_valign(Gtk::ALIGN_START);
  badge->set_halign(beside ? Gtk::ALIGN_END : Gtk::ALIGN_START);
  header->pack_start(*badge, Gtk::PACK_SHRINK);
  Gtk::Widget& head = keep(std::move(header));
  heroContent_.pack_start(head, Gtk::PACK_SHRINK);

  // Remaining time, as one element for assistive technology.
  brisel::BriselSemantics remaining;
  remaining.label = pick(russian_, "Remaining", "Осталось");
  // The same label as the one drawn below, so assistive technology reads what is on screen.
  remaining.value = vm.remainingDaysLabel();
  auto section = std::make_unique<brisel::BriselSemanticsBox>(remaining);
  auto* sectionColumn = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  line->pack_start(*Gtk::manage(label(remaining.label, "body-medium").release()),
                   Gtk::PACK_EXPAND_WIDGET);
  auto* days = Gtk::manage(label(vm.remainingDaysLabel(), "title-small").release());
  // label() starts at the left; both settings are needed to move the text to the right edge.
  days->set_halign(Gtk::ALIGN_END);
  days->set_xalign(1);
  line->pack_end(*days, Gtk::PACK_SHRINK);
  sectionColumn->pack_start(*line, Gtk::PACK_SHRINK);
  sectionColumn->pack_start(*progress_, Gtk::PACK_SHRINK);
  section->add(*sectionColumn);
  Gtk::Widget& progressSection = keep(std::move(section));
  progressSection.set_margin_top(22);
  heroContent_.pack_start(progressSection, Gtk::PACK_SHRINK);

  Gtk::Widget& divider = keep(std::make_unique<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL));
  divider.set_margin_top(18);
  heroContent_.pack_start(divider, Gtk::PACK_SHRINK);

  auto expiry = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  expiry->pack_start(
      *Gtk::manage(brisel::makeSymbolicIcon("x-office-calendar-symbolic", 18, t.secondaryText)),
      Gtk::PACK_SHRINK);
  auto* expiryText = Gtk::manage(new Gtk::Label());
  // Each inserted text is escaped, because a "<" or "&" in a label would otherwise be parsed as
  // markup.
  expiryText->set_markup(
      Glib::Markup::escape_text(pick(russian_, "Valid until ", "Действует до ")) + "<b>" +
      Glib::Markup::escape_text(vm.expiryLabel()) + "</b>");
  expiryText->set_line_wrap(true);
  expiryText->set_lines(3);
  expiryText->set_xalign(0);
  addRole(*expiryText, "body-medium");
  expiry->pack_start(*expiryText, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Widget& expiryRow = keep(std::move(expiry));
  expiryRow.set_margin_top(14);
  heroContent_.pack_start(expiryRow, Gtk::PACK_SHRINK);

  // accountShowsCountdown() guarantees that the label dereferenced below is present.
  if (accountShowsCountdown(vm)) {
    auto countdown = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    brisel::setWidgetKey(*countdown, "account.countdown");
    countdown->pack_start(
        *Gtk::manage(brisel::makeSymbolicIcon("alarm-symbolic", 18, t.secondaryText)),
        Gtk::PACK_SHRINK);
    auto* text = Gtk::manage(new Gtk::Label());
    text->set_markup(Glib::Markup::escape_text(pick(russian_, "Remaining: ", "Осталось: ")) +
                     "<b>" + Glib::Markup::escape_text(*vm.countdownLabel()) + "</b>");
    addRole(*text, "body-medium");
    countdown->pack_start(*text, Gtk::PACK_SHRINK);
    Gtk::Widget& countdownRow = keep(std::move(countdown));
    countdownRow.set_margin_top(8);
    heroContent_.pack_start(countdownRow, Gtk::PACK_SHRINK);
  }
  heroContent_.show_all();
}

// The hero does not go through place(): it is split into texts, rebuilt on change, and a bar and
// live region, which are updated on every render. That is what lets the bar animate on while the
// text around it is replaced.
void AccountPage::placeHero(int& position) {
  const AccountViewModel& vm = *inputs_.viewModel;
  const auto& t = theme_.tokens();
  const S status = vm.displayStatus();
  // In two columns a page 900 wide gives (900 - 24) / 2 = 438, and the badge goes beside the
  // title; in one column 320 wide it goes below.
  const double cardWidth =
      twoColumns_ ? (get_allocated_width() - 24) / 2.0 : static_cast<double>(get_allocated_width());
  // Before the first allocation GTK reports a width of about 1, which says nothing about the real
  // size, so the badge is put beside the title.
  const bool beside = cardWidth <= 1 || cardWidth >= 340;
  const bool countdown = accountShowsCountdown(vm);
  // Lists what buildHero() prints. The progress fraction is left out on purpose, as the bar takes
  // it directly; a new countdown text does rebuild the hero.
  std::vector<std::string> shows{std::to_string(static_cast<int>(status)),
                                 beside ? "beside" : "below",
                                 vm.planSubtitle(),
                                 vm.planNameLabel(),
                                 vm.remainingDaysLabel(),
                                 vm.expiryLabel(),
                                 countdown ? *vm.countdownLabel() : ""};
  if (shows != heroShows_) {
    heroShows_ = std::move(shows);
    buildHero(beside);
  }
  // The bar moves in place, animating from where it stands.
  const brisel::BriselColor fill = (status == S::grace || status == S::deviceLimit)   ? t.warning
                                   : (status == S::expired || status == S::suspended) ? t.danger
                                                                                      : t.accent;
  progress_->set(vm.progressFraction(), fill, t.hairline);
  // The region's label and value change, and are announced, only with the status or cache.
  const std::string key =
      std::to_string(static_cast<int>(status)) + "|" + (vm.isCached() ? "cached" : "fresh");
  heroRegion_->update(key, accountStatusText(status, russian_),
                      vm.planNameLabel() + ". " + vm.expiryLabel());
  // Attached only when it has no parent. Parts that later appear above it are inserted at their
  // own index and push it down.
  if (!heroRegion_->get_parent()) {
    heroRegion_->set_margin_bottom(12);
    status_.pack_start(*heroRegion_, Gtk::PACK_SHRINK);
    status_.reorder_child(*heroRegion_, position);
    heroRegion_->show_all();
  }
  heroShown_ = true;
  ++position;
}

void AccountPage::render() {
  // A direct call does the work of a queued redraw, so the queued one is cancelled.
  render_.disconnect();
  renderQueued_ = false;
  // Without a view model the page is emptied. heroShows_ stays as it is, because the hero's
  // content is merely unhooked and still matches it.
  if (!inputs_.viewModel) {
    for (Part& part : parts_) drop(part);
    if (heroRegion_->get_parent()) heroRegion_->get_parent()->remove(*heroRegion_);
    heroShown_ = false;
    return;
  }
  AccountViewModel& vm = *inputs_.viewModel;
  const AccountPageFlags flags = accountPageFlags(inputs_);
  const S status = vm.displayStatus();
  const auto& t = theme_.tokens();
  const bool ru = russian_;
  using Shows = std::optional<std::vector<std::string>>;
  const Shows none = std::nullopt;

  // ---- Status list
  int position = 0;
  place(
      parts_[kNoSubscription], status_, position,
      flags.hasSubscription
          ? none
          : Shows({inputs_.handoffTitle, inputs_.handoffBody, inputs_.handoffButtonLabel,
                   flag(static_cast<bool>(inputs_.onNoSubscriptionHandoff)),
                   flag(static_cast<bool>(inputs_.onSupport))}),
      [&] {
        // The build functions capture render()'s locals by reference, which holds because place()
        // runs them at once or not at all. What they attach to a press must capture only the page,
        // since those locals are gone by then.
        auto card = std::make_unique<PanelOf>(theme_, prefs_);
        // The empty callback makes this a plain, disabled row that only informs.
        auto& info = card->add(row(theme_, inputs_.handoffTitle, inputs_.handoffBody,
                                   "dialog-information-symbolic",
                                   brisel::BriselSettingsIconVariant::gray, {}, false));
        brisel::setWidgetKey(info, "account.noSubscription");
        auto buttons = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
        buttons->set_margin_start(16);
        buttons->set_margin_end(16);
        buttons->set_margin_bottom(16);
        if (inputs_.onNoSubscriptionHandoff) {
          auto* primary = Gtk::manage(
              new brisel::BriselPrimaryButton(prefs_, inputs_.handoffButtonLabel,
                                              action(&AccountPageInputs::onNoSubscriptionHandoff)));
          brisel::setWidgetKey(primary->button(), "account.noSubscription.primary");
          buttons->pack_start(*primary, Gtk::PACK_SHRINK);
        }
        if (inputs_.onSupport) {
          auto* support = Gtk::manage(new brisel::BriselSecondaryButton(
              prefs_, pick(ru, "Support", "Поддержка"), action(&AccountPageInputs::onSupport)));
          brisel::setWidgetKey(support->button(), "account.noSubscription.support");
          buttons->pack_start(*support, Gtk::PACK_SHRINK);
        }
        card->add(std::move(buttons));
        return card;
      },
      16);

  std::optional<brisel::BriselNoticeInputs> banner;
  // Cached data raises no warnings; the banner waits for fresh data.
  if (flags.hasSubscription && !vm.isCached()) {
    brisel::BriselNoticeInputs in;
    switch (status) {
      case S::grace: {
        // The deadline may be unknown, and then the sentence goes without a date.
        const auto deadline = vm.graceDeadlineLabel();
        in.message = deadline ? (ru ? "Продлите до " + *deadline + ", чтобы не потерять доступ."
                                    : "Renew by " + *deadline + " to keep access.")
                              : pick(ru, "Renew soon to keep access.",
                                     "Продлите подписку, чтобы не потерять доступ.");
        in.tone = brisel::BriselNoticeTone::warning;
        banner = in;
        break;
      }
      case S::expired:
        in.message = pick(ru, "Your plan has ended. Renew to connect again.",
                          "Подписка закончилась. Продлите её, чтобы снова подключаться.");
        in.tone = brisel::BriselNoticeTone::danger;
        in.iconName = "dialog-error-symbolic";
        banner = in;
        break;
      case S::suspended:
        in.message = pick(ru, "Access is suspended. Refresh or contact support.",
                          "Доступ приостановлен. Обновите данные или напишите в поддержку.");
        in.tone = brisel::BriselNoticeTone::danger;
        in.iconName = "media-playback-pause-symbolic";
        banner = in;
        break;
      case S::deviceLimit:
        in.message = pick(ru, "All device slots are in use. Free one below.",
                          "Все места заняты. Освободите одно ниже.");
        in.tone = brisel::BriselNoticeTone::warning;
        in.iconName = "computer-symbolic";
        banner = in;
        break;
      default:
        break;
    }
  }
  // Tone and icon follow from the status, so status and message describe the banner completely.
  place(
      parts_[kBanner], status_, position,
      banner ? Shows({std::to_string(static_cast<int>(status)), banner->message}) : none,
      [&] {
        auto b = std::make_unique<brisel::BriselNoticeBanner>(theme_, *banner);
        brisel::setWidgetKey(*b, "account.banner");
        return b;
      },
      16);

  if (flags.hasSubscription) {
    placeHero(position);
  } else {
    // Clearing the description forces a fresh build when a subscription comes back.
    if (heroRegion_->get_parent()) heroRegion_->get_parent()->remove(*heroRegion_);
    heroShows_.clear();
    heroShown_ = false;
  }

  // Cached data renews nothing; else renewal, or the manage link without one.
  const bool canRenew = !vm.isCached() && (inputs_.onRenew || inputs_.onManageSubscription);
  place(
      parts_[kRenew], status_, position,
      flags.hasSubscription && inputs_.showRenewButton ? Shows({flag(canRenew)}) : none,
      [&] {
        // Left empty when renewal is not possible; the button is still shown, but insensitive.
        std::function<void()> renew;
        if (canRenew) {
          renew = later([this] {
            // Checked again at the press, as the model may have been replaced or fallen back to
            // cached data since the button was built. The choice between renewal and the manage
            // link is made then too.
            if (!inputs_.viewModel || inputs_.viewModel->isCached()) return;
            const auto& run = inputs_.onRenew ? inputs_.onRenew : inputs_.onManageSubscription;
            if (run) run();
          });
        }
        auto button = std::make_unique<brisel::BriselPrimaryButton>(
            prefs_, pick(ru, "Renew subscription", "Продлить подписку"), renew);
        brisel::setWidgetKey(button->button(), "account.renew");
        button->button().set_sensitive(canRenew);
        return button;
      },
      16);

  // ---- Details list
  position = 0;
  // hasSubscription is tested first, which guarantees the subscription dereferenced after it. An
  // unknown canConnect counts as no.
  const bool routers = flags.hasSubscription && vm.subscription()->canConnect.value_or(false);
  place(
      parts_[kDevices], details_, position,
      flags.hasSubscription ? Shows({vm.deviceUsageLabel(), flag(routers),
                                     flag(static_cast<bool>(inputs_.onOpenDevices)),
                                     flag(static_cast<bool>(inputs_.onOpenRouters))})
                            : none,
      [&] {
        auto devices = std::make_unique<PanelOf>(theme_, prefs_);
        auto* usage = Gtk::manage(new brisel::BriselRowValue(theme_, vm.deviceUsageLabel()));
        std::function<void()> open;
        if (inputs_.onOpenDevices) {
          open = later([this] {
            if (!inputs_.onOpenDevices || !inputs_.viewModel) return;
            // Tells the receiver whether the plan is at its device limit, judged at the press, and
            // passes on the manage callback, which may be empty.
            inputs_.onOpenDevices(inputs_.viewModel->displayStatus() == S::deviceLimit,
                                  inputs_.onManageSubscription);
          });
        }
        // The routers value doubles as the separator argument, so a line is drawn only when the
        // second row follows.
        auto& devicesRow = devices->add(
            row(theme_, pick(ru, "Devices", "Устройства"), std::nullopt, "computer-symbolic",
                brisel::BriselSettingsIconVariant::cyan, std::move(open), routers, usage));
        brisel::setWidgetKey(devicesRow, "account.devices");
        if (routers) {
          auto* chevron = Gtk::manage(new brisel::BriselRowValue(theme_, std::nullopt));
          auto& routersRow =
              devices->add(row(theme_, pick(ru, "Router & TV", "Роутер и ТВ"), std::nullopt,
                               "network-wireless-symbolic", brisel::BriselSettingsIconVariant::cyan,
                               action(&AccountPageInputs::onOpenRouters), false, chevron));
          brisel::setWidgetKey(routersRow, "account.routers");
        }
        return devices;
      },
      16);

  // Placed whether or not there is a subscription, so this slot always counts towards the
  // position.
  place(
      parts_[kNews], details_, position,
      Shows({std::to_string(inputs_.unreadNewsCount), flag(static_cast<bool>(inputs_.onOpenNews))}),
      [&] {
        auto news = std::make_unique<PanelOf>(theme_, prefs_);
        // A count of 0 gives no text, and the badge styling below is applied only if a value label
        // exists.
        const std::optional<std::string> count =
            inputs_.unreadNewsCount > 0 ? std::optional(std::to_string(inputs_.unreadNewsCount))
                                        : std::nullopt;
        auto* trailing = Gtk::manage(new brisel::BriselRowValue(theme_, count));
        if (auto* badge = trailing->valueLabel()) {
          brisel::setWidgetKey(*badge, "account.news.badge");
          // Above the row value's own colour, and following the theme.
          brisel::followWidgetCss(
              *badge, theme_,
              [](const brisel::BriselColorTokens& c) {
                return "background-color: " + c.accent.css() + "; color: " + c.onAccent.css() +
                       "; border-radius: 10px; padding: 1px 8px; font-weight: 600;";
              },
              brisel::kOwnStylePriority + 1);
        }
        auto& newsRow =
            news->add(row(theme_, pick(ru, "News", "Новости"), std::nullopt,
                          "x-office-document-symbolic", brisel::BriselSettingsIconVariant::cyan,
                          action(&AccountPageInputs::onOpenNews), false, trailing));
        brisel::setWidgetKey(newsRow, "account.news");
        return news;
      },
      16);

  const bool traffic = flags.hasSubscription && vm.hasKnownTraffic();
  // Computed once and used for both the description and the label, so the two cannot differ.
  const std::string trafficValue = traffic ? vm.trafficLabel() : "";
  place(
      parts_[kTraffic], details_, position, traffic ? Shows({trafficValue}) : none,
      [&] {
        auto stats =
            std::make_unique<PanelOf>(theme_, prefs_, brisel::BriselPadding{20, 16, 20, 16});
        auto title = label(pick(ru, "Traffic", "Трафик"), "label-medium");
        // A bare number such as "120" gets the large style; with a unit, as in "120 GB", it gets
        // the smaller title style.
        auto valueLabel = label(
            trafficValue, accountStatIsNumeric(trafficValue) ? "headline-large" : "title-medium");
        brisel::setWidgetKey(*valueLabel, "account.traffic");
        stats->add(std::move(title));
        stats->add(std::move(valueLabel));
        return stats;
      },
      16);

  // Offered only after the plan has expired or been suspended, and only if the inputs allow it.
  const bool restore = flags.hasSubscription && inputs_.canRestoreAccess &&
                       (status == S::expired || status == S::suspended);
  place(
      parts_[kRestore], details_, position,
      restore ? Shows({flag(static_cast<bool>(inputs_.onRestoreAccess))}) : none,
      [&] {
        auto button = std::make_unique<brisel::BriselPrimaryButton>(
            prefs_, pick(ru, "Restore access", "Восстановить доступ"),
            action(&AccountPageInputs::onRestoreAccess));
        brisel::setWidgetKey(button->button(), "account.restore");
        return button;
      },
      16);

  // Refresh alone is enough to show this panel. Without it, a subscription and at least one of the
  // manage or support links are needed, so an account without a subscription gets no support row
  // here; its own card has a support button when the callback is set.
  const bool actions = (flags.hasSubscription || flags.canRefresh) &&
                       (flags.canRefresh || flags.showManage || flags.showSupport);
  const std::string refreshSubtitle = accountRefreshSubtitle(inputs_.lastUpdatedAt, ru);
  place(
      parts_[kActions], details_, position,
      actions ? Shows({flag(flags.canRefresh), flag(flags.showManage), flag(flags.showSupport),
                       flag(inputs_.isRefreshing), refreshSubtitle,
                       flag(static_cast<bool>(inputs_.onManageSubscription)),
                       flag(static_cast<bool>(inputs_.onSupport))})
              : none,
      [&] {
        auto panel = std::make_unique<PanelOf>(theme_, prefs_);
        if (flags.canRefresh) {
          // While a refresh runs the row gets no callback and so is disabled, which prevents a
          // second press. Its separator appears only if another row follows.
          auto& refresh =
              panel->add(row(theme_,
                             inputs_.isRefreshing ? pick(ru, "Refreshing…", "Обновляем…")
                                                  : pick(ru, "Refresh", "Обновить"),
                             refreshSubtitle, "emblem-synchronizing-symbolic",
                             brisel::BriselSettingsIconVariant::cyan,
                             inputs_.isRefreshing ? std::function<void()>()
                                                  : action(&AccountPageInputs::onRefresh),
                             flags.showManage || flags.showSupport));
          brisel::setWidgetKey(refresh, "account.refresh");
        }
        if (flags.showManage) {
          auto& manage =
              panel->add(row(theme_, pick(ru, "Manage subscription", "Управление подпиской"),
                             pick(ru, "Payment, renewal and plan", "Оплата, продление, тариф"),
                             "emblem-documents-symbolic", brisel::BriselSettingsIconVariant::cyan,
                             action(&AccountPageInputs::onManageSubscription), flags.showSupport));
          brisel::setWidgetKey(manage, "account.manageSubscription");
        }
        if (flags.showSupport) {
          auto& support =
              panel->add(row(theme_, pick(ru, "Support", "Поддержка"),
                             pick(ru, "Help and instructions", "Помощь и инструкции"),
                             "help-browser-symbolic", brisel::BriselSettingsIconVariant::violet,
                             action(&AccountPageInputs::onSupport), false));
          brisel::setWidgetKey(support, "account.support");
        }
        return panel;
      },
      16);

  // A missing code and an empty one are treated alike, so the build below can dereference it.
  const bool referral = flags.hasSubscription && vm.referralCode() && !vm.referralCode()->empty();
  place(
      parts_[kReferral], details_, position, referral ? Shows({*vm.referralCode()}) : none,
      [&] {
        auto card =
            std::make_unique<PanelOf>(theme_, prefs_, brisel::BriselPadding{20, 16, 20, 16});
        auto head = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
        head->pack_start(
            *Gtk::manage(brisel::makeSymbolicIcon("contact-new-symbolic", 20, t.accent)),
            Gtk::PACK_SHRINK);
        head->pack_start(
            *Gtk::manage(
                label(pick(ru, "Invite a friend", "Пригласите друга"), "title-medium").release()),
            Gtk::PACK_SHRINK);
        card->add(std::move(head));
        auto text =
            label(pick(ru, "+7 days for you, +3 days for your friend", "+7 дней вам, +3 дня другу"),
                  "body-medium");
        text->set_margin_top(6);
        text->set_margin_bottom(10);
        card->add(std::move(text));
        auto field = std::make_unique<Gtk::Button>();
        field->set_size_request(-1, 48);
        auto* fieldRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
        auto* code = Gtk::manage(new Gtk::Label());
        // The code is escaped like other inserted text. Pango counts letter spacing in 1024ths of
        // a point, so 614 is about 0.6 pt.
        code->set_markup(
            "<span font_family=\"JetBrainsMono\" size=\"15pt\" letter_spacing=\"614\">" +
            Glib::Markup::escape_text(*vm.referralCode()) + "</span>");
        fieldRow->pack_start(*code, Gtk::PACK_EXPAND_WIDGET);
        fieldRow->pack_end(
            *Gtk::manage(brisel::makeSymbolicIcon("edit-copy-symbolic", 18, t.secondaryText)),
            Gtk::PACK_SHRINK);
        field->add(*fieldRow);
        field->signal_clicked().connect([this] { copyReferral(); });
        brisel::setWidgetKey(*field, "account.referral");
        if (AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(field->gobj()))) {
          // The name says what pressing does and the description carries the code itself, since
          // the button holds only a box with the code and an icon.
          atk_object_set_name(node,
                              pick(ru, "Copy invite code", "Скопировать код приглашения").c_str());
          atk_object_set_description(node, vm.referralCode()->c_str());
        }
        card->add(std::move(field));
        return card;
      },
      20);

  place(
      parts_[kError], details_, position, vm.errorMessage() ? Shows({*vm.errorMessage()}) : none,
      [&] {
        brisel::BriselNoticeInputs in;
        in.message = *vm.errorMessage();
        in.tone = brisel::BriselNoticeTone::danger;
        in.iconName = "dialog-error-symbolic";
        auto banner = std::make_unique<brisel::BriselNoticeBanner>(theme_, in);
        brisel::setWidgetKey(*banner, "account.error");
        return banner;
      },
      16);

  std::optional<std::string> signedInAs;
  if (vm.account() && vm.account()->email) {
    // An address made only of spaces trims to nothing and gives no subtitle.
    std::string email(base::text::trimSpace(*vm.account()->email));
    if (!email.empty()) signedInAs = pick(ru, "Signed in as ", "Вход выполнен: ") + email;
  }
  place(
      parts_[kSignOut], details_, position,
      Shows(
          {signedInAs.value_or(""), flag(signedInAs.has_value()), flag(vm.canLogoutAllDevices())}),
      [&] {
        auto panel = std::make_unique<PanelOf>(theme_, prefs_);
        // The sign-out rows stay enabled while a sign-out runs; the view model ignores a
        // second press. Both ask the view model the page follows at the press.
        auto& signOut = panel->add(row(
            theme_, pick(ru, "Sign out", "Выйти из аккаунта"), signedInAs,
            "system-log-out-symbolic", brisel::BriselSettingsIconVariant::red,
            [this] {
              // The local copy holds the model while logout() runs, even if that leads to the page
              // being given another one.
              if (auto v = inputs_.viewModel) v->logout();
            },
            true, nullptr, true));
        brisel::setWidgetKey(signOut, "account.signOut");
        signOut.titleLabel().set_ellipsize(Pango::ELLIPSIZE_END);
        // Cutting in the middle keeps both the start of the line and the end of the address
        // readable.
        signOut.subtitleLabel().set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
        if (vm.canLogoutAllDevices()) {
          panel->add(row(
              theme_, pick(ru, "Sign out on all devices", "Выйти со всех устройств"), std::nullopt,
              "system-log-out-symbolic", brisel::BriselSettingsIconVariant::red,
              [this] {
                if (auto v = inputs_.viewModel) v->logoutAllDevices();
              },
              true, nullptr, true));
        }
        auto& del = panel->add(row(theme_, pick(ru, "Delete account", "Удалить аккаунт"),
                                   pick(ru, "Opens a secure page", "Откроется защищённая страница"),
                                   "user-trash-symbolic", brisel::BriselSettingsIconVariant::red,
                                   later([this] { pressDelete(); }), false, nullptr, true));
        brisel::setWidgetKey(del, "account.delete");
        return panel;
      },
      0);
}

// Asks first and acts on the answer, which may come much later or never. Without a way to confirm,
// nothing is deleted.
void AccountPage::pressDelete() {
  if (!inputs_.confirmDeletion) return;
  base::async::Future<bool> answer = inputs_.confirmDeletion();
  std::weak_ptr<bool> alive = alive_;
  // The future is captured as well, so its result can be read inside its own callback.
  answer.onComplete([this, alive, answer] {
    auto a = alive.lock();
    // The order matters: the token is checked before any member is touched, and the error before
    // the value. A failed or negative answer ends here without a message.
    if (!a || !*a || answer.error() || !answer.value()) return;
    // Looked up when the answer arrives, so it is the callback the page holds at that time.
    if (inputs_.onDeleteAccount) inputs_.onDeleteAccount();
  });
}

// The message comes only after the copy has succeeded; without a clipboard or a model nothing
// happens, and without showMessage the copy is silent.
void AccountPage::copyReferral() {
  if (!inputs_.viewModel || !inputs_.clipboard) return;
  if (!inputs_.viewModel->copyReferralCode(*inputs_.clipboard)) return;
  if (!inputs_.showMessage) return;
  const auto& referralLink = inputs_.viewModel->referralLink();
  // The wording depends on the link: a non-empty one gives "Invite link copied", otherwise the
  // message speaks of the code.
  const bool link = referralLink && !referralLink->empty();
  inputs_.showMessage(link ? pick(russian_, "Invite link copied", "Ссылка-приглашение скопирована")
                           : pick(russian_, "Code copied", "Код скопирован"));
}

}  // namespace clientcore::account

/*
 * Builds a snack bar from a label, an optional button row and a panel, and floats it on the host
 * overlay. Showing one starts by tearing down the previous one, so the widget members describe at
 * most one bar and are null when there is none. A bar leaves through its timer, its action button,
 * a replacement, an explicit hide or the destructor, and each of these ends in the same teardown.
 */
#include "client/src/features/shell/snack_bar_presenter.h"

#include <atk/atk.h>
#include <glibmm/main.h>

#include "client/src/features/shell/modal_presenter.h"
#include "packages/ui_kit/src/components/component_style.h"

namespace clientcore::shell {

namespace {

SnackBarLook lookOf(const brisel::BriselColorTokens& t) {
  if (t.brightness == brisel::Brightness::dark) return {t.highSurface, t.primaryText};
  const brisel::BriselColorTokens darkSet = brisel::BriselColorTokens::dark();
  return {darkSet.raisedSurface, darkSet.primaryText};
}

}  // namespace

SnackBarLook snackBarLook(const brisel::BriselTheme& theme) { return lookOf(theme.tokens()); }

SnackBarPresenter::SnackBarPresenter(Gtk::Overlay& host, const brisel::BriselTheme& theme,
                                     brisel::BriselAccessibilityPreferences prefs)
    : host_(host),
      theme_(theme),
      prefs_(prefs),
      watch_(host, [this](const brisel::BriselTheme& t) { theme_ = t; }) {
  place_ = host_.signal_get_child_position().connect(
      [this](Gtk::Widget* part, Gdk::Rectangle& where) {
        // Answering false leaves the overlay's other parts to the remaining handlers and its
        // default placement; true ends the emission with the rectangle computed here.
        if (bar_ == nullptr || part != bar_.get()) return false;
        where = floatingPlacement(host_, *part, true, true);
        return true;
      },
      false);
}

SnackBarPresenter::~SnackBarPresenter() {
  place_.disconnect();
  // The queued callback captures this presenter, so it must not outlive it.
  idle_.disconnect();
  hide();
}

void SnackBarPresenter::show(const std::string& text) { show(text, kShownFor); }

void SnackBarPresenter::show(const std::string& text,
                             std::optional<std::chrono::milliseconds> shownFor,
                             std::optional<Action> action) {
  hide();
  label_ = std::make_unique<Gtk::Label>(text);
  label_->set_xalign(0);
  label_->set_line_wrap(true);
  label_->get_style_context()->add_class(brisel::BriselTheme::roleClass("body-medium"));
  brisel::followWidgetCss(*label_, theme_, [](const brisel::BriselColorTokens& t) {
    return "color: " + lookOf(t).text.css() + ";";
  });
  Gtk::Widget* content = label_.get();
  // Without an action the label itself becomes the panel's content, and the row and button stay
  // null.
  if (action) {
    row_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    label_->set_hexpand(true);
    row_->pack_start(*label_, true, true);
    action_ = std::make_unique<Gtk::Button>(action->label);
    action_->set_relief(Gtk::RELIEF_NONE);
    action_->set_valign(Gtk::ALIGN_CENTER);
    brisel::followWidgetCss(*action_, theme_, [](const brisel::BriselColorTokens& t) {
      return "color: " + t.accent.css() + ";";
    });
    // Hidden first: the action may show another snack bar.
    action_->signal_clicked().connect([this, onPressed = action->onPressed] {
      // Taken off on the next turn, not inside the button's own signal, and only if the action
      // did not show another one meanwhile.
      Gtk::Widget* pressed = bar_.get();
      // A second press before the next turn replaces the queued callback, so at most one is
      // pending.
      idle_.disconnect();
      idle_ = Glib::signal_idle().connect([this, pressed] {
        if (bar_.get() == pressed) hide();
        return false;
      });
      if (onPressed) onPressed();
    });
    row_->pack_end(*action_, false, false);
    content = row_.get();
  }
  bar_ = std::make_unique<brisel::BriselPanel>(
      theme_, prefs_, *content, brisel::BriselPadding{16, 14, 16, 14}, 12,
      brisel::BriselColorRole(
          [](const brisel::BriselColorTokens& t) { return lookOf(t).background; }));
  bar_->set_valign(Gtk::ALIGN_END);
  bar_->set_halign(Gtk::ALIGN_FILL);
  brisel::applyPadding(*bar_, {16, 0, 16, 16});
  // Announced as it appears, like any other notification of the desktop.
  AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(bar_->gobj()));
  atk_object_set_role(node, ATK_ROLE_NOTIFICATION);
  atk_object_set_name(node, text.c_str());
  host_.add_overlay(*bar_);
  bar_->show_all();
  // Without a duration no timer starts. The earlier bar's timer was cancelled above: a bar
  // replaced after 3000 of its 4000 ms would otherwise take its successor down 1000 ms later.
  if (shownFor) timer_ = base::async::Timer::once(*shownFor, [this] { hide(); });
}

// Does nothing visible when no bar is shown, so it can be called at any time.
void SnackBarPresenter::hide() {
  timer_.cancel();
  // The cast reaches the container's remove(widget), which the overlay's base class hides behind a
  // remove() without arguments.
  if (bar_) static_cast<Gtk::Container&>(host_).remove(*bar_);
  bar_.reset();
  action_.reset();
  row_.reset();
  label_.reset();
}

std::optional<std::string> SnackBarPresenter::shownText() const {
  // The label exists exactly as long as its bar, so a bar with empty text gives an empty string,
  // not nullopt.
  if (!label_) return std::nullopt;
  return label_->get_text();
}

}  // namespace clientcore::shell

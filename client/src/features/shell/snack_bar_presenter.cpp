#include "client/src/features/shell/snack_bar_presenter.h"

#include <atk/atk.h>

#include "client/src/features/shell/modal_presenter.h"
#include "packages/ui_kit/src/components/component_style.h"

namespace clientcore::shell {

SnackBarLook snackBarLook(const brisel::BriselTheme& theme) {
  const brisel::BriselColorTokens& t = theme.tokens();
  if (t.brightness == brisel::Brightness::dark) return {t.highSurface, t.primaryText};
  const brisel::BriselColorTokens darkSet = brisel::BriselColorTokens::dark();
  return {darkSet.raisedSurface, darkSet.primaryText};
}

SnackBarPresenter::SnackBarPresenter(Gtk::Overlay& host, const brisel::BriselTheme& theme,
                                     brisel::BriselAccessibilityPreferences prefs)
    : host_(host), theme_(theme), prefs_(prefs) {
  place_ = host_.signal_get_child_position().connect(
      [this](Gtk::Widget* part, Gdk::Rectangle& where) {
        if (bar_ == nullptr || part != bar_.get()) return false;
        where = floatingPlacement(host_, *part, true, true);
        return true;
      },
      false);
}

SnackBarPresenter::~SnackBarPresenter() {
  place_.disconnect();
  hide();
}

void SnackBarPresenter::show(const std::string& text) {
  hide();
  const SnackBarLook look = snackBarLook(theme_);
  label_ = std::make_unique<Gtk::Label>(text);
  label_->set_xalign(0);
  label_->set_line_wrap(true);
  label_->get_style_context()->add_class(brisel::BriselTheme::roleClass("body-medium"));
  brisel::setWidgetCss(*label_, "color: " + look.text.css() + ";");
  bar_ = std::make_unique<brisel::BriselPanel>(
      theme_, prefs_, *label_, brisel::BriselPadding{16, 14, 16, 14}, 12, look.background);
  bar_->set_valign(Gtk::ALIGN_END);
  bar_->set_halign(Gtk::ALIGN_FILL);
  brisel::applyPadding(*bar_, {16, 0, 16, 16});
  // Announced as it appears, like any other notification of the desktop.
  AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(bar_->gobj()));
  atk_object_set_role(node, ATK_ROLE_NOTIFICATION);
  atk_object_set_name(node, text.c_str());
  host_.add_overlay(*bar_);
  bar_->show_all();
  timer_ = base::async::Timer::once(kShownFor, [this] { hide(); });
}

void SnackBarPresenter::hide() {
  timer_.cancel();
  if (bar_) static_cast<Gtk::Container&>(host_).remove(*bar_);
  bar_.reset();
  label_.reset();
}

std::optional<std::string> SnackBarPresenter::shownText() const {
  if (!label_) return std::nullopt;
  return label_->get_text();
}

}  // namespace clientcore::shell

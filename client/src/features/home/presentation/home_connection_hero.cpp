#include "client/src/features/home/presentation/home_connection_hero.h"

#include "packages/ui_kit/src/components/component_style.h"

namespace clientcore::home {

namespace {

brisel::BriselOrbState orbStateOf(HomeDisplayPhase phase) {
  switch (phase) {
    case HomeDisplayPhase::disconnected:
      return brisel::BriselOrbState::disconnected;
    case HomeDisplayPhase::connecting:
      return brisel::BriselOrbState::connecting;
    case HomeDisplayPhase::degraded:
      return brisel::BriselOrbState::warning;
    case HomeDisplayPhase::connected:
      return brisel::BriselOrbState::connected;
    case HomeDisplayPhase::error:
      return brisel::BriselOrbState::error;
  }
  return brisel::BriselOrbState::connecting;
}

}  // namespace

HomeConnectionHero::HomeConnectionHero(const brisel::BriselTheme& theme,
                                       HomeConnectionHeroInputs in)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      orb_(orbStateOf(in.phase), kHeroOrbSize, in.reducedMotion, nullptr, false, theme.tokens()) {
  const auto& t = theme.tokens();
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  orb_.set_halign(Gtk::ALIGN_CENTER);
  pack_start(orb_, Gtk::PACK_SHRINK);
  title_.set_text(in.title);
  title_.get_style_context()->add_class(brisel::BriselTheme::roleClass("headline-small"));
  brisel::setWidgetCss(title_, "color: " + t.primaryText.css() + ";");
  title_.set_justify(Gtk::JUSTIFY_CENTER);
  title_.set_line_wrap(true);
  title_.set_margin_top(24);
  pack_start(title_, Gtk::PACK_SHRINK);
  detail_.set_text(in.statusDetail);
  detail_.get_style_context()->add_class(brisel::BriselTheme::roleClass("body-medium"));
  brisel::setWidgetCss(detail_, "color: " + t.secondaryText.css() + ";");
  detail_.set_justify(Gtk::JUSTIFY_CENTER);
  detail_.set_line_wrap(true);
  detail_.set_margin_top(8);
  pack_start(detail_, Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace clientcore::home

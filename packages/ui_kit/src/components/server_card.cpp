#include "packages/ui_kit/src/components/server_card.h"

#include "packages/ui_kit/src/components/component_style.h"

namespace brisel {

BriselServerCard::BriselServerCard(const BriselTheme& theme, std::string title,
                                   std::string subtitle, BriselCountryFlag* flag,
                                   std::function<void()> onTap)
    : Glib::ObjectBase(kSemanticsTypeName),
      BriselTapSurface(
          theme.tokens(),
          {.radius = 16, .fill = theme.tokens().surface, .focusColor = theme.tokens().accent}),
      tile_(38, 38, 10, theme.tokens().highSurface) {
  const BriselColorTokens& t = theme.tokens();
  // At least 64 high with the padding: the size request stays free for the caller.
  row_.set_size_request(-1, 64 - 24);
  row_.set_margin_start(14);
  row_.set_margin_end(14);
  row_.set_margin_top(12);
  row_.set_margin_bottom(12);

  Gtk::Widget* leading = flag;
  if (leading == nullptr) {
    leading = makeSymbolicIcon("web-browser-symbolic", 20, t.secondaryText);  // a globe
  }
  leading->set_halign(Gtk::ALIGN_CENTER);
  leading->set_valign(Gtk::ALIGN_CENTER);
  tile_.add(*leading);
  tile_.set_margin_end(14);
  row_.pack_start(tile_, Gtk::PACK_SHRINK);

  title_.set_text(title);
  title_.set_xalign(0);
  title_.get_style_context()->add_class(BriselTheme::roleClass("title-medium"));
  setWidgetCss(title_, "color: " + t.primaryText.css() + ";");
  subtitle_.set_text(subtitle);
  subtitle_.set_xalign(0);
  subtitle_.get_style_context()->add_class(BriselTheme::roleClass("body-small"));
  setWidgetCss(subtitle_, "color: " + t.secondaryText.css() + ";");
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);

  if (onTap) {
    chevron_ = makeSymbolicIcon("go-next-symbolic", 22, t.tertiaryText);
    chevron_->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*chevron_, Gtk::PACK_SHRINK);
  }
  add(row_);

  BriselSemantics semantics{.label = title, .value = subtitle};
  if (onTap) {
    semantics.role = ATK_ROLE_PUSH_BUTTON;
    semantics.tap = std::move(onTap);
  } else {
    semantics.keepChildren = true;
  }
  configure(std::move(semantics));
}

}  // namespace brisel

#include "packages/ui_kit/src/components/row_value.h"

#include "packages/ui_kit/src/components/component_style.h"

namespace brisel {

BriselRowValue::BriselRowValue(const BriselTheme& theme, std::optional<std::string> value)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4) {
  const BriselColorTokens& t = theme.tokens();
  set_valign(Gtk::ALIGN_CENTER);
  if (value) {
    value_.set_text(*value);
    value_.get_style_context()->add_class(BriselTheme::roleClass("label-large"));
    setWidgetCss(value_, "font-weight: 500; color: " + t.secondaryText.css() + ";");
    pack_start(value_, Gtk::PACK_SHRINK);
  }
  Gtk::Image* chevron = makeSymbolicIcon("go-next-symbolic", 16, t.tertiaryText);
  hideFromAssistiveTechnology(*chevron);
  pack_start(*chevron, Gtk::PACK_SHRINK);
}

}  // namespace brisel

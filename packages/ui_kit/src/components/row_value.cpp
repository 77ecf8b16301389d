#include "packages/ui_kit/src/components/row_value.h"

#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace brisel {

BriselRowValue::BriselRowValue(const BriselTheme& theme, std::optional<std::string> value)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4) {
  set_valign(Gtk::ALIGN_CENTER);
  if (value) {
    value_.set_text(*value);
    // At large text in a narrow window the value wraps (a long word breaks) rather than push
    // the row past the window: texts in rows wrap, never end in an ellipsis.
    value_.set_line_wrap(true);
    value_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    value_.set_justify(Gtk::JUSTIFY_RIGHT);
    value_.set_xalign(1);
    value_.get_style_context()->add_class(BriselTheme::roleClass("label-large"));
    followWidgetCss(value_, theme, [](const BriselColorTokens& t) {
      return "font-weight: 500; color: " + t.secondaryText.css() + ";";
    });
    pack_start(value_, Gtk::PACK_SHRINK);
  }
  Gtk::Image* chevron =
      makeFollowingSymbolicIcon("go-next-symbolic", 16, theme, &BriselColorTokens::tertiaryText);
  hideFromAssistiveTechnology(*chevron);
  pack_start(*chevron, Gtk::PACK_SHRINK);
}

}  // namespace brisel

#include "client/src/features/onboarding/presentation/activation_code_field.h"

#include <atk/atk.h>

#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::onboarding {

namespace {

// The white space of "\s": the Unicode space characters, the line and paragraph separators and
// the byte-order mark.
bool isWhiteSpace(gunichar c) { return g_unichar_isspace(c) || c == 0xFEFF; }

}  // namespace

ActivationCodeField::ActivationCodeField() {
  set_alignment(0.5);
  // A shortened sample: the prefix and two groups.
  set_placeholder_text("VT-XXXX-XXXX");
  set_input_hints(Gtk::INPUT_HINT_UPPERCASE_CHARS | Gtk::INPUT_HINT_NO_SPELLCHECK |
                  Gtk::INPUT_HINT_NO_EMOJI);
  get_style_context()->add_class(brisel::BriselTheme::roleClass("title-medium"));
  brisel::setWidgetCss(*this, "font-family: monospace; letter-spacing: 2px;");
}

void ActivationCodeField::setAccessibleName(const std::string& name) {
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(gobj())), name.c_str());
}

std::string ActivationCodeField::withoutWhiteSpace(const std::string& text) {
  Glib::ustring in(text);
  Glib::ustring kept;
  for (gunichar c : in) {
    if (!isWhiteSpace(c)) kept.push_back(c);
  }
  return kept.raw();
}

void ActivationCodeField::on_insert_text(const Glib::ustring& text, int* position) {
  if (!text.validate()) return;
  Gtk::Entry::on_insert_text(withoutWhiteSpace(text.raw()), position);
}

}  // namespace clientcore::onboarding

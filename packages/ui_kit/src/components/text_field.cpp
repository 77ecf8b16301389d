/*
 * Sets up an entry on GTK's entry accessible type and names its node, after which setInvalid keeps
 * the flag, the error style class and the accessible invalid state in step.
 */
#include "packages/ui_kit/src/components/text_field.h"

#include <gtk/gtk-a11y.h>

#include "packages/ui_kit/src/components/semantics_box.h"

namespace brisel {

BriselTextField::BriselTextField(const std::string& accessibleLabel)
    : Glib::ObjectBase("BriselTextField"),
      Glib::ExtraClassInit(useAccessibleTypeWithStates,
                           GSIZE_TO_POINTER(GTK_TYPE_ENTRY_ACCESSIBLE)) {
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(gobj())), accessibleLabel.c_str());
}

void BriselTextField::setInvalid(bool invalid) {
  invalid_ = invalid;
  if (invalid) {
    get_style_context()->add_class("error");
    setAccessibleStates(*this, {ATK_STATE_INVALID_ENTRY});
  } else {
    get_style_context()->remove_class("error");
    setAccessibleStates(*this, {});
  }
}

}  // namespace brisel

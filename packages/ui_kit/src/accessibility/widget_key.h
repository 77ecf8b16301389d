#pragma once

#include <atk/atk.h>
#include <gtkmm/widget.h>

#include <string>

namespace brisel {

// Names a widget by its stable key, for tests and for assistive tools (widget name and
// accessible id alike).
inline void setWidgetKey(Gtk::Widget& widget, const std::string& key) {
  widget.set_name(key);
  if (AtkObject* node = gtk_widget_get_accessible(widget.gobj())) {
    atk_object_set_accessible_id(node, key.c_str());
  }
}

}  // namespace brisel

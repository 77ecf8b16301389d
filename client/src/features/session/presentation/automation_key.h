#pragma once

#include <atk/atk.h>
#include <gtkmm/widget.h>

#include <string>

namespace clientcore::session {

// A widget's automation key: its widget name and its accessible id, so tests and assistive
// technology find it by the same text.
inline void setAutomationKey(Gtk::Widget& widget, const std::string& key) {
  widget.set_name(key);
  atk_object_set_accessible_id(gtk_widget_get_accessible(widget.gobj()), key.c_str());
}

}  // namespace clientcore::session

#pragma once

#include <atk/atk.h>
#include <gtkmm/container.h>
#include <gtkmm/widget.h>

#include <string>
#include <vector>

namespace brisel {

// Names a widget by its stable key, for tests and for assistive tools (widget name and
// accessible id alike).
inline void setWidgetKey(Gtk::Widget& widget, const std::string& key) {
  widget.set_name(key);
  if (AtkObject* node = gtk_widget_get_accessible(widget.gobj())) {
    atk_object_set_accessible_id(node, key.c_str());
  }
}

// The direct children of a widget, internal ones included.
inline std::vector<Gtk::Widget*> widgetChildren(Gtk::Widget& widget) {
  std::vector<Gtk::Widget*> out;
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    gtk_container_forall(
        container->gobj(),
        [](GtkWidget* child, gpointer data) {
          static_cast<std::vector<Gtk::Widget*>*>(data)->push_back(Glib::wrap(child));
        },
        &out);
  }
  return out;
}

// The first widget under root (root included, depth first) named by key; null when none.
inline Gtk::Widget* widgetByKey(Gtk::Widget& root, const std::string& key) {
  if (root.get_name() == key) return &root;
  for (auto* child : widgetChildren(root)) {
    if (auto* found = widgetByKey(*child, key)) return found;
  }
  return nullptr;
}

}  // namespace brisel

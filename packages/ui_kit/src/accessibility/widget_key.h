#pragma once

#include <atk/atk.h>
#include <gtkmm/container.h>
#include <gtkmm/widget.h>

#include <string>
#include <vector>

namespace brisel {

// A component that acts through a widget inside it (a kit button wraps its GTK button): that
// widget is the node a screen reader presses, so a key given to the component lands there.
class BriselKeyedControl {
 public:
  virtual Gtk::Widget& actionableWidget() = 0;

 protected:
  ~BriselKeyedControl() = default;
};

// The widget whose node carries a key given to `widget`: the one that acts.
inline Gtk::Widget& keyedNodeWidget(Gtk::Widget& widget) {
  if (auto* control = dynamic_cast<BriselKeyedControl*>(&widget)) {
    return control->actionableWidget();
  }
  return widget;
}

// Names a widget by its stable key, for tests and for assistive tools. The widget name stays
// on the widget given, so a lookup by key finds the component; the accessible id goes on the
// node that acts.
inline void setWidgetKey(Gtk::Widget& widget, const std::string& key) {
  widget.set_name(key);
  if (AtkObject* node = gtk_widget_get_accessible(keyedNodeWidget(widget).gobj())) {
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

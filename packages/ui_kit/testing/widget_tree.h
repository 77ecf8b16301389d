#pragma once

// Finding widgets in a drawn tree the way tests and assistive technology do: by automation key
// (widget name and accessible id) and by the texts on screen.

#include <atk/atk.h>
#include <gtkmm/container.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>
#include <vector>

namespace brisel::testing {

// A widget's children, internal ones included.
inline std::vector<Gtk::Widget*> children(Gtk::Widget& widget) {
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

// The first widget under root (root included) whose name is key; null when none.
inline Gtk::Widget* byKey(Gtk::Widget& root, const std::string& key) {
  if (root.get_name() == key) return &root;
  for (auto* child : children(root)) {
    if (auto* found = byKey(*child, key)) return found;
  }
  return nullptr;
}

// The texts of the labels drawn under root.
inline std::vector<std::string> shownTexts(Gtk::Widget& root) {
  std::vector<std::string> texts;
  std::function<void(Gtk::Widget&)> recurse = [&](Gtk::Widget& w) {
    if (!w.get_mapped()) return;
    if (auto* label = dynamic_cast<Gtk::Label*>(&w)) texts.push_back(label->get_text());
    for (auto* child : children(w)) recurse(*child);
  };
  recurse(root);
  return texts;
}

inline std::string accessibleId(Gtk::Widget& widget) {
  const gchar* id = atk_object_get_accessible_id(gtk_widget_get_accessible(widget.gobj()));
  return id == nullptr ? "" : id;
}

}  // namespace brisel::testing

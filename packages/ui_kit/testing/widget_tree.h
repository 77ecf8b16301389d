#pragma once

// Reading a widget tree in ui tests: children (internal ones included), a search by predicate or
// by automation key (widget name), the accessible id, the drawn label texts, and turning GTK
// until a condition holds.

#include <atk/atk.h>
#include <gtkmm/container.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "packages/ui_kit/src/accessibility/widget_key.h"

namespace brisel::testing {

inline std::vector<Gtk::Widget*> children(Gtk::Widget& widget) { return widgetChildren(widget); }

// The first widget of type T under `root` (itself included, depth first) that matches.
template <typename T = Gtk::Widget>
T* findWidget(Gtk::Widget& root, const std::function<bool(T&)>& match) {
  if (auto* w = dynamic_cast<T*>(&root); w != nullptr && match(*w)) return w;
  for (auto* child : children(root)) {
    if (T* found = findWidget<T>(*child, match)) return found;
  }
  return nullptr;
}

// The first widget under root (root included) whose name is key; null when none.
inline Gtk::Widget* byKey(Gtk::Widget& root, const std::string& key) {
  return widgetByKey(root, key);
}

// The accessible id a key given to `widget` lands on: a kit button's is on its GTK button.
inline std::string accessibleId(Gtk::Widget& widget) {
  const gchar* id =
      atk_object_get_accessible_id(gtk_widget_get_accessible(keyedNodeWidget(widget).gobj()));
  return id == nullptr ? "" : id;
}

// The texts of the labels that are drawn under `root`.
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

// Turns GTK until `done` holds or `limit` has gone by (layout runs on the frame clock, which
// events_pending does not always report).
inline bool pumpGtkUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const guint wake = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) Gtk::Main::iteration(true);
  g_source_remove(wake);
  return done();
}

}  // namespace brisel::testing

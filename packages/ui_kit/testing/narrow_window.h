#pragma once

// The narrowest window the client allows, at large text, for ui tests that open a screen's
// dialogs and sheets in it. GTK's warnings are fatal in ui tests, so a part that GTK cannot lay
// out ends the test; these checks add that the part and its last answer lie whole in the window.

#include <gtest/gtest.h>
#include <gtkmm/settings.h>
#include <gtkmm/widget.h>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/sheet.h"
#include "packages/ui_kit/testing/widget_tree.h"

namespace brisel::testing {

inline constexpr int kNarrowestWindowWidth = 420;
inline constexpr int kNarrowestWindowHeight = 620;

// Text scale 1.5 while it lives.
class LargeTextScale {
 public:
  LargeTextScale() : settings_(Gtk::Settings::get_default()) {
    dpi_ = settings_->property_gtk_xft_dpi().get_value();
    settings_->property_gtk_xft_dpi().set_value(static_cast<int>(1.5 * 96 * 1024));
  }
  ~LargeTextScale() { settings_->property_gtk_xft_dpi().set_value(dpi_); }
  LargeTextScale(const LargeTextScale&) = delete;
  LargeTextScale& operator=(const LargeTextScale&) = delete;

 private:
  Glib::RefPtr<Gtk::Settings> settings_;
  int dpi_ = 0;
};

// Where `widget` sits in `window`.
inline Gdk::Rectangle boxInWindow(Gtk::Widget& widget, Gtk::Widget& window) {
  int x = 0, y = 0;
  EXPECT_TRUE(widget.translate_coordinates(window, 0, 0, x, y));
  return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
}

// The sheet frames under `part`, itself included. The presenter's frame is the one a shown part
// has: a content that brings its own draws a second grab handle and takes the padding twice.
inline int sheetFramesIn(Gtk::Widget& part) {
  int count = dynamic_cast<BriselSheet*>(&part) != nullptr ? 1 : 0;
  for (Gtk::Widget* child : widgetChildren(part)) count += sheetFramesIn(*child);
  return count;
}

// The shown part (the presenter's top frame) lies in the window's width x height and asks for no
// more width than it has, and its last answer is at least as wide as it asks and lies across the
// part's width (a tall sheet scrolls it into view, so its height is not checked).
inline void expectFitsTheWindow(Gtk::Widget& window, int width, int height, Gtk::Widget& part,
                                Gtk::Widget& lastAnswer) {
  // On a loaded machine a part just shown (or just grown) may not have been laid out yet: wait
  // for its first layout, then a few frames for a pending resize.
  pumpGtkUntil(
      [&] { return part.get_allocated_width() > 1 && lastAnswer.get_allocated_width() > 1; });
  pumpGtkUntil([] { return false; }, std::chrono::milliseconds(80));
  const Gdk::Rectangle box = boxInWindow(part, window);
  // Given less width than it asks, GTK lays a part out at the width it asks and cuts it at the
  // window's edge, without a warning.
  int partMinWidth = 0, partNaturalWidth = 0;
  part.get_preferred_width(partMinWidth, partNaturalWidth);
  EXPECT_LE(partMinWidth, box.get_width());
  EXPECT_GE(box.get_x(), 0);
  EXPECT_GE(box.get_y(), 0);
  EXPECT_LE(box.get_x() + box.get_width(), width);
  EXPECT_LE(box.get_y() + box.get_height(), height);
  EXPECT_LE(sheetFramesIn(part), 1) << "a sheet inside the presenter's sheet";
  const Gdk::Rectangle answer = boxInWindow(lastAnswer, window);
  int minWidth = 0, naturalWidth = 0;
  lastAnswer.get_preferred_width(minWidth, naturalWidth);
  EXPECT_GE(answer.get_width(), minWidth);
  EXPECT_GT(answer.get_height(), 0);
  EXPECT_GE(answer.get_x(), box.get_x());
  EXPECT_LE(answer.get_x() + answer.get_width(), box.get_x() + box.get_width());
}

}  // namespace brisel::testing

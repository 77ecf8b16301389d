#pragma once

// A long text shown line by line, lines not wrapped: only the lines on screen are shaped, when
// they are drawn, so a report of megabytes (some 100,000 lines of indented JSON) shows as fast
// as a short one. The whole text stays selectable with the pointer and Ctrl+A and is copied with
// Ctrl+C exactly as it was given. As tall as its text up to a bound, then it scrolls inside.

#include <gtkmm/adjustment.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/grid.h>
#include <gtkmm/scrollbar.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "packages/ui_kit/src/theme/color_tokens.h"

namespace clientcore::diagnostics {

class RawTextView : public Gtk::Grid {
 public:
  // The text drawn in textColour with selections in selectionColour, at most maxHeight pixels
  // tall (the horizontal scroll bar included).
  RawTextView(brisel::BriselColor textColour, brisel::BriselColor selectionColour, int maxHeight);

  void setText(std::string text);
  const std::string& text() const { return text_; }
  size_t lineCount() const { return starts_.size(); }
  // The selected bytes of the text, empty when nothing is selected.
  std::string selectedText() const;
  void selectAll();
  // Puts the selection on the clipboard; nothing when nothing is selected.
  void copySelection();
  // The area the lines are drawn in (the widget that takes focus and the pointer).
  Gtk::DrawingArea& area() { return area_; }
  // Where the lines are scrolled to, in pixels from the top.
  const Glib::RefPtr<Gtk::Adjustment>& vadjustment() const { return vadjustment_; }

 private:
  std::string_view line(size_t index) const;
  // The byte offset into the text nearest to a point of the area.
  size_t offsetAt(double x, double y);
  void measure();
  void updateScrolling();
  bool draw(const Cairo::RefPtr<Cairo::Context>& cr);
  bool press(GdkEventButton* event);
  bool motion(GdkEventMotion* event);
  bool scroll(GdkEventScroll* event);
  bool key(GdkEventKey* event);

  brisel::BriselColor textColour_;
  brisel::BriselColor selectionColour_;
  int maxHeight_;
  std::string text_;
  // Where each line begins, and the longest line's length in characters.
  std::vector<size_t> starts_;
  size_t widestLine_ = 0;
  int lineHeight_ = 16;
  int charWidth_ = 8;
  size_t anchor_ = 0;
  size_t cursor_ = 0;
  bool dragging_ = false;
  Glib::RefPtr<Gtk::Adjustment> vadjustment_;
  Glib::RefPtr<Gtk::Adjustment> hadjustment_;
  Gtk::DrawingArea area_;
  Gtk::Scrollbar vbar_;
  Gtk::Scrollbar hbar_;
};

}  // namespace clientcore::diagnostics

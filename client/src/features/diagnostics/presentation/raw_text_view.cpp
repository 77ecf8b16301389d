/*
 * Shows read-only text in a scrollable drawing area, with mouse selection and copying. The text is
 * kept as raw bytes beside a table of line start offsets, and the selection is a pair of byte
 * offsets into it, so copies are exact even where the drawn line had to be repaired. Scroll
 * positions live in two adjustments shared with the bars; changing either one queues a redraw, and
 * drawing lays out only the lines in view. Changes of text, style or allocation go through
 * updateScrolling, which recomputes the height and both ranges from the measured character size.
 */
#include "client/src/features/diagnostics/presentation/raw_text_view.h"

#include <gtkmm/clipboard.h>
#include <pangomm/layout.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace clientcore::diagnostics {

namespace {

constexpr int kSideMargin = 10;
constexpr int kTopMargin = 8;
constexpr int kBottomMargin = 8;

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, brisel::BriselColor c) {
  // Cairo expects channels from 0 to 1, so 255 becomes 1.0.
  cr->set_source_rgba(c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, c.alpha() / 255.0);
}

// Pango shapes only valid UTF-8; a line that is not is shown with its bad bytes replaced (the
// text itself, and every copy of it, keeps them).
std::string displayable(std::string_view line) {
  // The length is passed because a line is a slice of the text and has no terminator of its own.
  if (g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) {
    return std::string(line);
  }
  // The result is newly allocated and must be freed here. A replacement character takes three
  // bytes, so the shown line can be longer than the raw one.
  gchar* valid = g_utf8_make_valid(line.data(), static_cast<gssize>(line.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace

RawTextView::RawTextView(brisel::BriselColor textColour, brisel::BriselColor selectionColour,
                         int maxHeight)
    : textColour_(textColour),
      selectionColour_(selectionColour),
      maxHeight_(maxHeight),
      vadjustment_(Gtk::Adjustment::create(0, 0, 0)),
      hadjustment_(Gtk::Adjustment::create(0, 0, 0)),
      vbar_(vadjustment_, Gtk::ORIENTATION_VERTICAL),
      hbar_(hadjustment_, Gtk::ORIENTATION_HORIZONTAL) {
  area_.set_hexpand(true);
  area_.set_vexpand(true);
  area_.set_can_focus(true);
  area_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
                   Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::KEY_PRESS_MASK);
  area_.get_style_context()->add_class("monospace");
  area_.get_style_context()->add_class("brisel-data-mono-small");
  area_.signal_draw().connect(sigc::mem_fun(*this, &RawTextView::draw));
  area_.signal_button_press_event().connect(sigc::mem_fun(*this, &RawTextView::press));
  area_.signal_button_release_event().connect([this](GdkEventButton*) {
    dragging_ = false;
    return false;
  });
  area_.signal_motion_notify_event().connect(sigc::mem_fun(*this, &RawTextView::motion));
  area_.signal_scroll_event().connect(sigc::mem_fun(*this, &RawTextView::scroll));
  area_.signal_key_press_event().connect(sigc::mem_fun(*this, &RawTextView::key));
  area_.signal_style_updated().connect([this] {
    measure();
    updateScrolling();
  });
  area_.signal_size_allocate().connect([this](Gtk::Allocation&) { updateScrolling(); });
  vadjustment_->signal_value_changed().connect([this] { area_.queue_draw(); });
  hadjustment_->signal_value_changed().connect([this] { area_.queue_draw(); });
  attach(area_, 0, 0);
  attach(vbar_, 1, 0);
  attach(hbar_, 0, 1);
  // A show_all on a parent would otherwise reveal bars that updateScrolling keeps hidden.
  vbar_.set_no_show_all(true);
  hbar_.set_no_show_all(true);
  // Measuring comes first because setText ends in updateScrolling, which needs the character size.
  // The empty text then leaves one empty line in the table.
  measure();
  setText("");
}

// Splits on line feeds in one pass. For "a\nbc" the starts are 0 and 2 and the widest line is 2; a
// trailing line feed adds an empty last line, so the table is never empty.
void RawTextView::setText(std::string text) {
  text_ = std::move(text);
  starts_.assign(1, 0);
  widestLine_ = 0;
  const char* base = text_.data();
  const char* end = base + text_.size();
  const char* at = base;
  for (;;) {
    const void* found = std::memchr(at, '\n', static_cast<size_t>(end - at));
    const char* lineEnd = found ? static_cast<const char*>(found) : end;
    // Characters, not bytes: continuation bytes do not count.
    size_t chars = 0;
    for (const char* c = at; c < lineEnd; ++c) {
      if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80) ++chars;
    }
    widestLine_ = std::max(widestLine_, chars);
    if (!found) break;
    at = lineEnd + 1;
    starts_.push_back(static_cast<size_t>(at - base));
  }
  // Offsets into the old text could lie past the end of the new one, so the selection is dropped.
  anchor_ = cursor_ = 0;
  vadjustment_->set_value(0);
  hadjustment_->set_value(0);
  updateScrolling();
  area_.queue_draw();
}

// The index must be below the number of starts. The view points into text_ and is valid only until
// the text is replaced.
std::string_view RawTextView::line(size_t index) const {
  const size_t start = starts_[index];
  const size_t end = index + 1 < starts_.size() ? starts_[index + 1] - 1 : text_.size();
  return std::string_view(text_).substr(start, end - start);
}

// The cursor lies before the anchor after a backward drag, so the two are ordered first.
std::string RawTextView::selectedText() const {
  const size_t from = std::min(anchor_, cursor_);
  const size_t to = std::max(anchor_, cursor_);
  return text_.substr(from, to - from);
}

void RawTextView::selectAll() {
  anchor_ = 0;
  cursor_ = text_.size();
  area_.queue_draw();
}

void RawTextView::copySelection() {
  // With nothing selected the clipboard keeps what it had.
  if (anchor_ == cursor_) return;
  Gtk::Clipboard::get()->set_text(selectedText());
}

// One letter stands for every column, which suits a monospace font. Both sizes are at least 1
// because the line height is used as a divisor.
void RawTextView::measure() {
  auto layout = area_.create_pango_layout("M");
  int width = 0;
  int height = 0;
  layout->get_pixel_size(width, height);
  charWidth_ = std::max(1, width);
  lineHeight_ = std::max(1, height);
}

// The area is as tall as the lines up to the bound; the bars show only when the lines do not
// fit.
void RawTextView::updateScrolling() {
  // Three lines of 15 pixels need 45 plus 16 of margins, so 61.
  const int content = static_cast<int>(starts_.size()) * lineHeight_ + kTopMargin + kBottomMargin;
  const int contentWidth = static_cast<int>(widestLine_) * charWidth_ + 2 * kSideMargin;
  const int width = area_.get_allocated_width();
  // A widget that has no allocation yet reports a width of 1, which must not bring up the bar.
  const bool horizontal = width > 1 && contentWidth > width;
  const int barHeight = horizontal ? std::max(1, hbar_.get_allocated_height()) : 0;
  const int wanted = std::min(content, maxHeight_ - barHeight);
  int requestedWidth = 0;
  int requested = 0;
  area_.get_size_request(requestedWidth, requested);
  // This also runs from the size-allocate handler, so an unchanged height must not request another
  // layout.
  if (requested != wanted) area_.set_size_request(-1, wanted);
  const int height = std::max(1, std::min(area_.get_allocated_height(), wanted));
  // The old position is kept but pulled back into the new range: content of 500 in a height of 200
  // allows at most 300, and content that fits allows only 0.
  vadjustment_->configure(
      std::min(vadjustment_->get_value(), std::max(0.0, double(content - height))), 0, content,
      lineHeight_, std::max(lineHeight_, height - lineHeight_), height);
  hadjustment_->configure(
      std::min(hadjustment_->get_value(), std::max(0.0, double(contentWidth - width))), 0,
      contentWidth, charWidth_ * 4, std::max(1, width - charWidth_ * 4), std::max(1, width));
  vbar_.set_visible(content > wanted);
  hbar_.set_visible(horizontal);
}

// Turns a point in the area into a byte offset in text_. Points above the first line give 0 and
// points below the last give the end of the text.
size_t RawTextView::offsetAt(double x, double y) {
  const double top = y + vadjustment_->get_value() - kTopMargin;
  if (top < 0) return 0;
  // With lines of 16 pixels and no scrolling, y 50 gives top 42 and index 2, the third line.
  const size_t index = static_cast<size_t>(top / lineHeight_);
  if (index >= starts_.size()) return text_.size();
  const std::string_view raw = line(index);
  const double left = x + hadjustment_->get_value() - kSideMargin;
  if (left <= 0) return starts_[index];
  const std::string shown = displayable(raw);
  auto layout = area_.create_pango_layout(shown);
  int at = 0;
  int trailing = 0;
  // Pango works in scaled units, and a single-line layout needs no y. A nonzero trailing count
  // means the point is nearer the far edge of the character, so the offset belongs after it.
  layout->xy_to_index(static_cast<int>(left * PANGO_SCALE), 0, at, trailing);
  size_t offset = static_cast<size_t>(at);
  // Steps over whole characters, skipping continuation bytes, so an offset never lands inside one
  // in the shown line.
  while (trailing-- > 0 && offset < shown.size()) {
    ++offset;
    while (offset < shown.size() && (static_cast<unsigned char>(shown[offset]) & 0xC0) == 0x80) {
      ++offset;
    }
  }
  // Offsets of a line shown with replaced bytes are clamped to the line's own bytes.
  return starts_[index] + std::min(offset, raw.size());
}

bool RawTextView::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int width = area_.get_allocated_width();
  const int height = area_.get_allocated_height();
  const double top = vadjustment_->get_value();
  const double left = hadjustment_->get_value();
  // Scrolled to 100 with a height of 200 and lines of 16, first is 5 and last is 19, which is
  // exclusive. The maximum covers a position still inside the top margin.
  const size_t first = static_cast<size_t>(std::max(0.0, (top - kTopMargin) / lineHeight_));
  const size_t last =
      std::min(starts_.size(), static_cast<size_t>((top + height) / lineHeight_) + 1);
  const size_t from = std::min(anchor_, cursor_);
  const size_t to = std::max(anchor_, cursor_);
  cr->rectangle(0, 0, width, height);
  cr->clip();
  for (size_t i = first; i < last; ++i) {
    const double y = kTopMargin + static_cast<double>(i) * lineHeight_ - top;
    const std::string_view raw = line(i);
    const std::string shown = displayable(raw);
    auto layout = area_.create_pango_layout(shown);
    const size_t start = starts_[i];
    const size_t end = start + raw.size();
    // Starting exactly at the line's end still counts, since the line break is then selected.
    // Ending exactly at its start does not.
    if (from < to && from <= end && to > start) {
      // The line's part of the selection, with its line break when the selection goes on.
      auto xOf = [&](size_t offset) {
        const int index = static_cast<int>(std::min(offset - start, shown.size()));
        return layout->index_to_pos(index).get_x() / double(PANGO_SCALE);
      };
      const double x0 = from <= start ? 0 : xOf(from);
      // Selecting offsets 0 to 3 of "a\nbc" marks "a" plus one character width for the break, then
      // only "b" on the next line.
      const double x1 = to > end ? xOf(end) + charWidth_ : xOf(to);
      setSource(cr, selectionColour_);
      cr->rectangle(kSideMargin + x0 - left, y, x1 - x0, lineHeight_);
      cr->fill();
    }
    // The text is painted after the selection so that it stays on top of it.
    setSource(cr, textColour_);
    cr->move_to(kSideMargin - left, y);
    layout->show_in_cairo_context(cr);
  }
  return true;
}

bool RawTextView::press(GdkEventButton* event) {
  if (event->button != 1) return false;
  // Key events reach the area only while it has focus.
  area_.grab_focus();
  // The single press that precedes a double or triple click has already placed the cursor.
  if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) return true;
  cursor_ = offsetAt(event->x, event->y);
  // With Shift held the old anchor stays, so the click extends the selection.
  if ((event->state & GDK_SHIFT_MASK) == 0) anchor_ = cursor_;
  dragging_ = true;
  area_.queue_draw();
  return true;
}

bool RawTextView::motion(GdkEventMotion* event) {
  if (!dragging_ || (event->state & GDK_BUTTON1_MASK) == 0) return false;
  // Dragging past an edge scrolls the lines along.
  const int height = area_.get_allocated_height();
  // One line per motion event; the adjustment itself keeps the value within its range.
  if (event->y < 0) vadjustment_->set_value(vadjustment_->get_value() - lineHeight_);
  if (event->y > height) vadjustment_->set_value(vadjustment_->get_value() + lineHeight_);
  // Clamping y makes the selection follow the edge line that the scroll has just brought into
  // view.
  cursor_ = offsetAt(event->x, std::clamp(event->y, 0.0, double(height)));
  area_.queue_draw();
  return true;
}

bool RawTextView::scroll(GdkEventScroll* event) {
  double dx = 0;
  double dy = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      dy = -3;
      break;
    case GDK_SCROLL_DOWN:
      dy = 3;
      break;
    case GDK_SCROLL_LEFT:
      dx = -3;
      break;
    case GDK_SCROLL_RIGHT:
      dx = 3;
      break;
    // Smooth deltas can be fractions; a delta of 1 moves as far as one wheel step, three lines.
    case GDK_SCROLL_SMOOTH:
      dx = event->delta_x * 3;
      dy = event->delta_y * 3;
      break;
  }
  const double maxTop = vadjustment_->get_upper() - vadjustment_->get_page_size();
  const double before = vadjustment_->get_value();
  // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
  // requires.
  if (dy != 0)
    vadjustment_->set_value(std::clamp(before + dy * lineHeight_, 0.0, std::max(0.0, maxTop)));
  if (dx != 0) {
    const double maxLeft = hadjustment_->get_upper() - hadjustment_->get_page_size();
    hadjustment_->set_value(
        std::clamp(hadjustment_->get_value() + dx * charWidth_, 0.0, std::max(0.0, maxLeft)));
  }
  // At either end the page around it scrolls instead.
  return dx != 0 || vadjustment_->get_value() != before;
}

bool RawTextView::key(GdkEventKey* event) {
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  // Shift or Caps Lock yields the capital key value, so both are accepted.
  if (control && (event->keyval == GDK_KEY_a || event->keyval == GDK_KEY_A)) {
    selectAll();
    return true;
  }
  if (control && (event->keyval == GDK_KEY_c || event->keyval == GDK_KEY_C ||
                  event->keyval == GDK_KEY_Insert)) {
    copySelection();
    return true;
  }
  const double page = vadjustment_->get_page_size();
  double target = vadjustment_->get_value();
  switch (event->keyval) {
    case GDK_KEY_Up:
      target -= lineHeight_;
      break;
    case GDK_KEY_Down:
      target += lineHeight_;
      break;
    case GDK_KEY_Page_Up:
      target -= page;
      break;
    case GDK_KEY_Page_Down:
      target += page;
      break;
    case GDK_KEY_Home:
      // Without Control the key is left for other handlers.
      if (!control) return false;
      target = 0;
      break;
    case GDK_KEY_End:
      if (!control) return false;
      // This lies beyond the last valid position; the clamp below brings it back to upper minus
      // one page.
      target = vadjustment_->get_upper();
      break;
    default:
      return false;
  }
  vadjustment_->set_value(std::clamp(target, 0.0, std::max(0.0, vadjustment_->get_upper() - page)));
  return true;
}

}  // namespace clientcore::diagnostics

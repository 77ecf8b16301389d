/*
 * Caps the width of a single child and centres it, using the same capped width for measuring and
 * for allocating so that both agree on the height.
 */
#include "packages/ui_kit/src/components/page_content_width.h"

#include <algorithm>

namespace brisel {

PageContentWidth::PageContentWidth(Gtk::Widget& child, int maxWidth, BriselPadding padding)
    : maxWidth_(maxWidth) {
  set_has_window(false);
  // The padding becomes the child's margins, which GTK counts inside the child's size, so it is
  // part of maxWidth: 600 with 20 on each side leaves 560 for content.
  applyPadding(child, padding);
  add(child);
}

Gtk::SizeRequestMode PageContentWidth::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void PageContentWidth::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                            int& natural) const {
  minimum = natural = 0;
  const Gtk::Widget* child = get_child();
  if (child == nullptr || !child->get_visible()) return;
  child->get_preferred_height_for_width(std::min(width, maxWidth_), minimum, natural);
}

void PageContentWidth::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (child == nullptr || !child->get_visible()) return;
  const int width = std::min(allocation.get_width(), maxWidth_);
  int minHeight = 0, naturalHeight = 0;
  child->get_preferred_height_for_width(width, minHeight, naturalHeight);
  const int height = std::min(allocation.get_height(), std::max(minHeight, naturalHeight));
  // Given 1000 px and a maximum of 600, the child starts 200 px in; in a narrower space the offset
  // is 0.
  Gtk::Allocation inner(allocation.get_x() + (allocation.get_width() - width) / 2,
                        allocation.get_y(), width, height);
  child->size_allocate(inner);
}

}  // namespace brisel

/*
 * Builds a titled group: a heading label above a panel whose content is a one-pixel shifter around
 * the caller's rows. Allocation moves the rows down and drawing cuts off what then crosses the
 * lower edge, so the two overrides only work as a pair.
 */
#include "packages/ui_kit/src/components/section.h"

#include <atk/atk.h>

#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace brisel {

RowsShift::RowsShift() { set_has_window(false); }

void RowsShift::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (child != nullptr && child->get_visible()) {
    // The height is kept, not reduced: with y 100 and height 200 the child spans 101 to 301 while
    // this box ends at 300, so the child's last pixel row falls outside.
    Gtk::Allocation moved(allocation.get_x(), allocation.get_y() + 1, allocation.get_width(),
                          allocation.get_height());
    child->size_allocate(moved);
  }
  // The child reaches one pixel past this box; what is drawn stays inside it.
  set_clip(allocation);
}

bool RowsShift::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->save();
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  cr->clip();
  Gtk::Bin::on_draw(cr);
  cr->restore();
  return true;
}

BriselSection::BriselSection(const BriselTheme& theme, const BriselAccessibilityPreferences& prefs,
                             const std::string& title, Gtk::Widget& rows)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), panel_(theme, prefs, shift_, {}) {
  set_valign(Gtk::ALIGN_START);
  header_.set_text(title);
  header_.set_xalign(0);
  header_.set_valign(Gtk::ALIGN_END);
  header_.set_line_wrap(true);
  header_.set_lines(3);
  header_.set_ellipsize(Pango::ELLIPSIZE_END);
  header_.get_style_context()->add_class(BriselTheme::roleClass("title-small"));
  followWidgetCss(header_, theme, [](const BriselColorTokens& t) {
    return "color: " + t.secondaryText.css() + ";";
  });
  header_.set_margin_start(16);
  header_.set_margin_end(4);
  header_.set_margin_bottom(8);
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(header_.gobj())), ATK_ROLE_HEADING);
  pack_start(header_, Gtk::PACK_SHRINK);

  // The panel received shift_ in the initialiser list while it was still empty; the rows join it
  // here.
  shift_.add(rows);
  pack_start(panel_, Gtk::PACK_SHRINK);
}

}  // namespace brisel

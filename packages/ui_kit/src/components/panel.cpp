/*
 * Draws a rounded, clipped surface behind one child, and provides the margin helper and the page
 * title style that go with it.
 */
#include "packages/ui_kit/src/components/panel.h"

#include <atk/atk.h>

#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace brisel {

// Left and right are set as start and end, so GTK swaps them in a right-to-left layout. Margins
// the widget had before are replaced.
void applyPadding(Gtk::Widget& widget, const BriselPadding& padding) {
  widget.set_margin_start(padding.left);
  widget.set_margin_top(padding.top);
  widget.set_margin_end(padding.right);
  widget.set_margin_bottom(padding.bottom);
}

BriselPanel::BriselPanel(const BriselTheme& theme, const BriselAccessibilityPreferences& prefs,
                         Gtk::Widget& child, BriselPadding padding, double radius,
                         std::optional<BriselColorRole> color)
    : role_(color.value_or(&BriselColorTokens::surface)),
      highContrast_(prefs.highContrast),
      radius_(radius),
      watch_(*this, [this](const BriselTheme& t) {
        // The application builds each theme from the desktop's contrast preference.
        highContrast_ = t.highContrast();
        restyle(t);
      }) {
  // The first contrast setting comes from prefs; after a theme change the theme's own flag
  // replaces it.
  restyle(theme);
  set_visible_window(false);
  applyPadding(child, padding);
  add(child);
}

void BriselPanel::restyle(const BriselTheme& theme) {
  color_ = role_.of(theme.tokens());
  outline_.reset();
  if (highContrast_) outline_ = theme.tokens().strongHairline;
}

bool BriselPanel::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  const BriselContinuousShape shape = BriselTokens::continuous(radius_);
  // The same path is filled and then used as the clip, so the child cannot paint over the corners.
  // Restoring the context drops that clip before the outline is stroked, which puts the outline
  // over the child.
  cr->save();
  shape.appendPath(cr, 0, 0, w, h);
  setSourceColor(cr, color_);
  cr->fill_preserve();
  cr->clip();
  Gtk::EventBox::on_draw(cr);
  cr->restore();
  if (outline_) strokeInsideOutline(cr, radius_, w, h, *outline_);
  return true;
}

BriselLargeTitle::BriselLargeTitle(const std::string& title) : Gtk::Label(title) {
  get_style_context()->add_class(BriselTheme::roleClass("display-medium"));
  set_xalign(0);
  set_line_wrap(true);
  set_margin_start(20);
  set_margin_top(12);
  set_margin_end(20);
  set_margin_bottom(8);
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(gobj())), ATK_ROLE_HEADING);
}

}  // namespace brisel

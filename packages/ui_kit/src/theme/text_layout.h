#pragma once

#include <gtkmm/widget.h>
#include <pangomm/layout.h>

#include <string>

#include "packages/ui_kit/src/theme/typography.h"

namespace brisel {

// A Pango layout of the text in the style: families, weight, size, letter spacing, line height
// and tabular figures. Size and spacing follow the widget's font resolution, as in the style
// sheet: the style's pixels at 96 DPI, half as large again at 144.
Glib::RefPtr<Pango::Layout> textLayout(Gtk::Widget& widget, const std::string& text,
                                       const BriselTextStyle& style);

// Paints the layout at (x, y) in the style's colour.
void paintText(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Layout>& layout,
               const BriselTextStyle& style, double x, double y);

}  // namespace brisel

#include "packages/ui_kit/src/theme/text_layout.h"

#include <pango/pangocairo.h>

#include <cmath>

#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace brisel {

Glib::RefPtr<Pango::Layout> textLayout(Gtk::Widget& widget, const std::string& text,
                                       const BriselTextStyle& style) {
  auto layout = widget.create_pango_layout(text);
  // The widget's context carries the desktop's font resolution; the style's pixels are those at
  // 96 DPI, so the text grows with the resolution as the style sheet's text does.
  double dpi = pango_cairo_context_get_resolution(layout->get_context()->gobj());
  if (dpi <= 0) dpi = 96;
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, style.fontFamilies().c_str());
  pango_font_description_set_weight(font, static_cast<PangoWeight>(style.weight));
  pango_font_description_set_size(font,
                                  static_cast<int>(std::lround(style.size * 0.75 * PANGO_SCALE)));
  pango_layout_set_font_description(layout->gobj(), font);
  pango_font_description_free(font);

  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(
                                    std::lround(style.letterSpacing * dpi / 96 * PANGO_SCALE))));
  // Pango splits a line height's extra space evenly above and below, as the type scale wants.
  pango_attr_list_insert(attrs, pango_attr_line_height_new(style.height));
  if (style.tabularFigures) pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
  pango_layout_set_attributes(layout->gobj(), attrs);
  pango_attr_list_unref(attrs);
  return layout;
}

void paintText(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Layout>& layout,
               const BriselTextStyle& style, double x, double y) {
  setSourceColor(cr, style.color);
  cr->move_to(x, y);
  layout->show_in_cairo_context(cr);
}

}  // namespace brisel

/*
 * Measures and paints a pill with a dot and a label. The size requests and on_draw each build the
 * text layout from the held theme, label and colours, so what is measured is what gets painted. A
 * theme change replaces the theme copy and the colours together; the variant and the label stay as
 * constructed.
 */
#include "packages/ui_kit/src/components/status_pill.h"

#include <atk/atk.h>

#include "packages/ui_kit/src/theme/shape_tokens.h"
#include "packages/ui_kit/src/theme/text_layout.h"

namespace brisel {
namespace {

constexpr int kPadX = 10;
constexpr int kPadY = 4;
constexpr int kDot = 6;
constexpr int kGap = 6;

}  // namespace

StatusPillColors statusPillColors(const BriselColorTokens& t, BriselStatusPillVariant variant) {
  switch (variant) {
    case BriselStatusPillVariant::success:
      return {t.accent, t.accentSoft()};
    case BriselStatusPillVariant::warning:
      return {t.warning, t.toneSoft(t.warning)};
    case BriselStatusPillVariant::danger:
      return {t.danger, t.toneSoft(t.danger)};
    case BriselStatusPillVariant::neutral:
      // Leaves the switch for the final return, which also gives a value outside the enum a usable
      // pair.
      break;
  }
  return {t.secondaryText, t.highSurface};
}

BriselStatusPill::BriselStatusPill(const BriselTheme& theme, std::string label,
                                   BriselStatusPillVariant variant)
    : theme_(theme),
      variant_(variant),
      label_(std::move(label)),
      colors_(statusPillColors(theme.tokens(), variant)),
      watch_(*this, [this](const BriselTheme& t) {
        // textStyle takes the font from theme_ and the colour from colors_, so the two have to
        // change together.
        theme_ = t;
        colors_ = statusPillColors(t.tokens(), variant_);
      }) {
  // One node: the label text; the dot and the text draw no nodes of their own.
  AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  atk_object_set_name(node, label_.c_str());
  atk_object_set_role(node, ATK_ROLE_LABEL);
}

BriselTextStyle BriselStatusPill::textStyle() const {
  return theme_.textTheme().labelMedium.withWeight(600).withColor(colors_.foreground);
}

Glib::RefPtr<Pango::Layout> BriselStatusPill::layout() const {
  // The size requests are const while textLayout takes a mutable widget, hence the cast.
  return textLayout(const_cast<BriselStatusPill&>(*this), label_, textStyle());
}

void BriselStatusPill::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int w = 0, h = 0;
  layout()->get_pixel_size(w, h);
  // A label 40 wide asks for 20 + 6 + 6 + 40 = 72. The minimum equals the natural width, so the
  // pill does not offer to cut its text.
  minimum = natural = kPadX * 2 + kDot + kGap + w;
}

void BriselStatusPill::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int w = 0, h = 0;
  layout()->get_pixel_size(w, h);
  // The dot sets a floor: text lower than 6 still gives a height of 14.
  minimum = natural = kPadY * 2 + std::max(h, kDot);
}

bool BriselStatusPill::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  auto stadium = [&cr](double x, double y, double w, double h) {
    // The first arc runs from the bottom over the left to the top, the second from the top over
    // the right to the bottom. Cairo joins them with the top edge, and closing the path adds the
    // bottom one.
    cr->arc(x + h / 2, y + h / 2, h / 2, M_PI / 2, 3 * M_PI / 2);
    cr->arc(x + w - h / 2, y + h / 2, h / 2, -M_PI / 2, M_PI / 2);
    cr->close_path();
  };
  setSourceColor(cr, colors_.background);
  stadium(0, 0, w, h);
  cr->fill();
  if (theme_.highContrast()) {
    // High contrast edges the pill as it does every surface.
    stadium(0.5, 0.5, w - 1, h - 1);
    setSourceColor(cr, theme_.tokens().strongHairline);
    cr->set_line_width(1);
    cr->stroke();
  }

  setSourceColor(cr, colors_.foreground);
  // The dot spans 10 to 16 from the left; the text starts at 22.
  cr->arc(kPadX + kDot / 2.0, h / 2, kDot / 2.0, 0, 2 * M_PI);
  cr->fill();

  auto text = layout();
  int tw = 0, th = 0;
  text->get_pixel_size(tw, th);
  paintText(cr, text, textStyle(), kPadX + kDot + kGap, (h - th) / 2);
  return true;
}

}  // namespace brisel

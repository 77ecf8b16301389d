/*
 * Assembles a server card from a leading tile, two stacked texts and an optional chevron, and
 * describes it to assistive technology in one record. Whether onTap holds a function decides the
 * chevron, the accessible role and whether the parts' nodes are exposed. On a theme change the
 * watch restyles the surface and refills the tile, while labels and chevron follow through their
 * own CSS rules.
 */
#include "packages/ui_kit/src/components/server_card.h"

#include <gtkmm/drawingarea.h>

#include <algorithm>
#include <cmath>

#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace brisel {
namespace {

// A globe in rounded strokes: outline, equator and one meridian. The icon theme has no globe
// of its own.
class GlobeIcon : public Gtk::DrawingArea {
 public:
  GlobeIcon(const BriselTheme& theme, int size)
      : color_(theme.tokens().secondaryText),
        watch_(*this, [this](const BriselTheme& t) { color_ = t.tokens().secondaryText; }) {
    set_size_request(size, size);
    hideFromAssistiveTechnology(*this);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double size = std::min(get_allocated_width(), get_allocated_height());
    // The radius leaves one full line width to the edge: at size 20 the line is about 1.67 and r
    // about 8.33, so the stroke's outer edge lies near 9.17 and stays within the half size of 10.
    const double line = size / 12;
    const double r = size / 2 - line;
    const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
    setSourceColor(cr, color_);
    cr->set_line_width(line);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->arc(cx, cy, r, 0, 2 * M_PI);
    cr->stroke();
    cr->move_to(cx - r, cy);
    cr->line_to(cx + r, cy);
    cr->stroke();
    // The scale covers only the building of the path, turning the circle into an ellipse 0.45 r to
    // each side. Restoring before the stroke keeps the line even; stroked under the scale, the
    // meridian's sides would be thinner than its ends.
    cr->save();
    cr->translate(cx, cy);
    cr->scale(0.45, 1);
    cr->arc(0, 0, r, 0, 2 * M_PI);
    cr->restore();
    cr->stroke();
    return true;
  }

 private:
  BriselColor color_;
  BriselThemeWatch watch_;
};

// Shared by the constructor and the theme watch, so both arrive at the same look. The outline
// exists only under high contrast.
TapSurfaceLook serverCardLook(const BriselTheme& theme) {
  const BriselColorTokens& t = theme.tokens();
  return {.radius = 16,
          .fill = t.surface,
          .outline = theme.highContrast() ? std::optional(t.strongHairline) : std::nullopt,
          .focusColor = t.accent};
}

}  // namespace

BriselServerCard::BriselServerCard(const BriselTheme& theme, std::string title,
                                   std::string subtitle, BriselCountryFlag* flag,
                                   std::function<void()> onTap)
    : Glib::ObjectBase(kSemanticsTypeName),
      BriselTapSurface(theme.tokens(), serverCardLook(theme)),
      tile_(38, 38, 10, theme.tokens().highSurface),
      watch_(*this, [this](const BriselTheme& t) {
        restyle(t.tokens(), serverCardLook(t));
        tile_.setFill(t.tokens().highSurface);
      }) {
  const BriselColorTokens& t = theme.tokens();
  // At least 64 high with the padding: the size request stays free for the caller.
  row_.set_size_request(-1, 64 - 24);
  row_.set_margin_start(14);
  row_.set_margin_end(14);
  row_.set_margin_top(12);
  row_.set_margin_bottom(12);

  Gtk::Widget* leading = flag;
  if (leading == nullptr) {
    leading = Gtk::make_managed<GlobeIcon>(theme, 20);
  }
  leading->set_halign(Gtk::ALIGN_CENTER);
  leading->set_valign(Gtk::ALIGN_CENTER);
  tile_.add(*leading);
  tile_.set_margin_end(14);
  row_.pack_start(tile_, Gtk::PACK_SHRINK);

  title_.set_text(title);
  title_.set_xalign(0);
  title_.get_style_context()->add_class(BriselTheme::roleClass("title-medium"));
  followWidgetCss(title_, theme,
                  [](const BriselColorTokens& c) { return "color: " + c.primaryText.css() + ";"; });
  subtitle_.set_text(subtitle);
  subtitle_.set_xalign(0);
  subtitle_.get_style_context()->add_class(BriselTheme::roleClass("body-small"));
  followWidgetCss(subtitle_, theme, [](const BriselColorTokens& c) {
    return "color: " + c.secondaryText.css() + ";";
  });
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);

  if (onTap) {
    chevron_ = makeSymbolicIcon("go-next-symbolic", 22, t.tertiaryText);
    followWidgetCss(*chevron_, theme, [](const BriselColorTokens& c) {
      return "color: " + c.tertiaryText.css() + ";";
    });
    chevron_->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*chevron_, Gtk::PACK_SHRINK);
  }
  add(row_);

  BriselSemantics semantics{.label = title, .value = subtitle};
  if (onTap) {
    semantics.role = ATK_ROLE_PUSH_BUTTON;
    // This move empties the parameter's role as a flag: nothing after it may test onTap.
    semantics.tap = std::move(onTap);
  } else {
    // Without a tap the role stays the default panel, and the labels remain reachable as nodes of
    // their own.
    semantics.keepChildren = true;
  }
  configure(std::move(semantics));
}

}  // namespace brisel

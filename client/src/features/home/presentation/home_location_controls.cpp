/*
 * Builds the GTK widgets for the home screen's location controls and applies new model data to
 * them. The update methods compare the new data with what is on screen, so an unchanged model does
 * not rebuild children. The server card and the chip bar store the newest callback before that
 * comparison, because their existing children look it up when pressed. Colours come from the theme
 * object, which the widgets hold by reference, so it must outlive them.
 */
#include "client/src/features/home/presentation/home_location_controls.h"

#include <glibmm/markup.h>
#include <gtkmm/drawingarea.h>

#include <cmath>
#include <cstdio>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::home {
namespace {

// Small drawn glyphs: the icon theme has neither a bolt nor a filled shield everywhere.
class Glyph : public Gtk::DrawingArea {
 public:
  enum class Shape { bolt, shield };
  // Drawn in the role's colour of the theme on screen when it paints.
  Glyph(Shape shape, int size, const brisel::BriselTheme& theme, brisel::BriselColorRole color)
      : shape_(shape), theme_(theme), color_(std::move(color)) {
    set_size_request(size, size);
    set_valign(Gtk::ALIGN_CENTER);
    brisel::hideFromAssistiveTechnology(*this);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // The path is given in fractions of the shorter side, so the glyph keeps its proportions: in
    // an 18 by 24 allocation s is 18 and the bolt starts at x = 0.58 * 18 = 10.44.
    const double s = std::min(get_allocated_width(), get_allocated_height());
    // The role is resolved at paint time, so a redraw after a theme change picks up the new colour
    // without rebuilding the glyph.
    const brisel::BriselColor color = color_.of(theme_.tokens());
    cr->set_source_rgba(color.red() / 255.0, color.green() / 255.0, color.blue() / 255.0,
                        color.alpha() / 255.0);
    if (shape_ == Shape::bolt) {
      cr->move_to(0.58 * s, 0.04 * s);
      cr->line_to(0.18 * s, 0.56 * s);
      cr->line_to(0.46 * s, 0.56 * s);
      cr->line_to(0.38 * s, 0.96 * s);
      cr->line_to(0.82 * s, 0.42 * s);
      cr->line_to(0.52 * s, 0.42 * s);
    } else {
      cr->move_to(0.5 * s, 0.04 * s);
      cr->line_to(0.88 * s, 0.18 * s);
      // The two curves mirror each other around x = 0.5 and meet at the lower tip, at 0.96 of the
      // height.
      cr->curve_to(0.88 * s, 0.62 * s, 0.72 * s, 0.84 * s, 0.5 * s, 0.96 * s);
      cr->curve_to(0.28 * s, 0.84 * s, 0.12 * s, 0.62 * s, 0.12 * s, 0.18 * s);
    }
    cr->close_path();
    cr->fill();
    return true;
  }

 private:
  Shape shape_;
  const brisel::BriselTheme& theme_;
  brisel::BriselColorRole color_;
};

brisel::TapSurfaceLook chipLook(const brisel::BriselColorTokens& t, bool current) {
  return {.radius = 18,
          .fill = current ? t.highSurface : t.surface,
          .outline = current ? t.accent : t.hairline,
          .focusColor = t.accent};
}

// Pango markup takes "#rrggbb".
std::string hexColor(brisel::BriselColor c) {
  // Room for "#", six hex digits and the terminating zero. Alpha is dropped because the format has
  // no place for it.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red(), c.green(), c.blue());
  return text;
}

}  // namespace

// ---- ServerCard

ServerCard::ServerCard(const brisel::BriselTheme& theme)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), theme_(theme) {}

void ServerCard::update(const HomeColumnServerCard& card, bool connecting,
                        std::function<void()> onTap) {
  // A missing action, a missing callback or a connection in progress makes the card inert. If a
  // tappable card is on screen when connecting starts, this value flips, the early return below is
  // skipped and an inert card takes its place.
  const bool tappable = card.action.has_value() && !connecting && static_cast<bool>(onTap);
  // Stored before the early return: a card that stays on screen reads onTap_ when pressed and so
  // runs the newest callback.
  onTap_ = std::move(onTap);
  // Compares just the parts the card displays. Whether an action exists is covered by tappable.
  const bool same = shown_ && shown_->countryName == card.countryName &&
                    shown_->cityName == card.cityName && shown_->flagCode == card.flagCode;
  if (same && tappable == tappable_ && card_) return;
  // The kit's card takes its texts once; a changed location makes a new one.
  if (card_) remove(*card_);
  brisel::BriselCountryFlag* flag = nullptr;
  // A code for which no emoji is found leaves the flag null, and the card is built without one.
  if (card.flagCode && brisel::BriselCountryFlag::emojiFor(*card.flagCode)) {
    flag = Gtk::make_managed<brisel::BriselCountryFlag>(theme_, *card.flagCode, 22);
  }
  std::function<void()> tap;
  if (tappable) {
    tap = [this] {
      // The local copy keeps the callback alive while it runs, even if it leads to an update that
      // replaces onTap_.
      if (auto action = onTap_) action();
    };
  }
  card_ = std::make_unique<brisel::BriselServerCard>(theme_, card.countryName, card.cityName, flag,
                                                     std::move(tap));
  pack_start(*card_, Gtk::PACK_SHRINK);
  card_->show_all();
  shown_ = card;
  tappable_ = tappable;
}

// ---- QuickLocationsBar

QuickLocationChip::QuickLocationChip(const brisel::BriselTheme& theme,
                                     const HomeQuickLocation& location, bool enabled,
                                     std::function<void()> onTap)
    : Glib::ObjectBase(kSemanticsTypeName),
      BriselTapSurface(theme.tokens(), chipLook(theme.tokens(), location.isCurrent)),
      location_(location),
      flag_(theme, location.countryCode, 15),
      watch_(*this, [this](const brisel::BriselTheme& t) {
        // Uses the chip's own copy of the location, since the constructor's argument may be gone
        // by the time the theme changes.
        restyle(t.tokens(), chipLook(t.tokens(), location_.isCurrent));
      }) {
  brisel::setWidgetKey(*this, "home.quickLocation." + location.countryCode);
  row_.set_margin_start(12);
  row_.set_margin_end(14);
  row_.set_margin_top(8);
  row_.set_margin_bottom(8);
  flag_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(flag_, Gtk::PACK_SHRINK);
  name_.set_text(location.label);
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  name_.set_max_width_chars(18);
  name_.get_style_context()->add_class(brisel::BriselTheme::roleClass("label-large"));
  brisel::followTextColor(name_, theme,
                          location.isCurrent ? &brisel::BriselColorTokens::primaryText
                                             : &brisel::BriselColorTokens::secondaryText,
                          location.isCurrent ? " font-weight: 600;" : "");
  row_.pack_start(name_, Gtk::PACK_SHRINK);
  add(row_);
  brisel::BriselSemantics s;
  s.role = ATK_ROLE_PUSH_BUTTON;
  s.label = location.label;
  s.enabled = enabled;
  s.selected = location.isCurrent;
  // A disabled chip gets no tap handler at all, besides being described as disabled.
  if (enabled) s.tap = std::move(onTap);
  configure(std::move(s));
  show_all();
}

QuickLocationsBar::QuickLocationsBar(const brisel::BriselTheme& theme) : theme_(theme) {
  brisel::setWidgetKey(*this, "home.quickLocations");
  // Scrolls sideways when the chips do not fit. Without vertical scrolling the height has to come
  // from the row, hence the natural height requested below.
  set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  set_propagate_natural_height(true);
  set_shadow_type(Gtk::SHADOW_NONE);
  add(row_);
}

void QuickLocationsBar::update(const std::vector<HomeQuickLocation>& locations, bool connecting,
                               std::function<void(std::string)> onSelect) {
  // Replaced even when the chips are kept, because their handlers read it at the moment of the
  // tap.
  onSelect_ = std::move(onSelect);
  // first_ makes the first call go through even when it brings an empty list that equals the
  // initial state.
  if (!first_ && locations == shown_ && connecting == connecting_) return;
  // The chips leave the row before clear() destroys them; the vector owns them, not the container.
  for (auto& chip : chips_) row_.remove(*chip);
  chips_.clear();
  for (const HomeQuickLocation& location : locations) {
    // The handler needs its own copy of the code, as the loop's reference does not outlive this
    // call.
    const std::string code = location.countryCode;
    auto chip = std::make_unique<QuickLocationChip>(theme_, location, !connecting, [this, code] {
      if (auto select = onSelect_) select(code);
    });
    row_.pack_start(*chip, Gtk::PACK_SHRINK);
    chips_.push_back(std::move(chip));
  }
  row_.show_all();
  shown_ = locations;
  connecting_ = connecting;
  first_ = false;
}

// ---- ActiveTransportBadge

ActiveTransportBadge::ActiveTransportBadge(const brisel::BriselTheme& theme)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), theme_(theme) {
  brisel::setWidgetKey(*this, "home.activeTransportBadge");
  set_halign(Gtk::ALIGN_CENTER);
  set_app_paintable(true);
  auto* shield = Gtk::make_managed<Glyph>(Glyph::Shape::shield, 14, theme_,
                                          &brisel::BriselColorTokens::success);
  shield->set_margin_start(12);
  pack_start(*shield, Gtk::PACK_SHRINK);
  label_.get_style_context()->add_class(brisel::BriselTheme::roleClass("label-medium"));
  brisel::followTextColor(label_, theme_, &brisel::BriselColorTokens::secondaryText);
  label_.set_margin_end(12);
  label_.set_margin_top(5);
  label_.set_margin_bottom(5);
  pack_start(label_, Gtk::PACK_SHRINK);
  // The status line already says how the tunnel runs.
  brisel::hideFromAssistiveTechnology(*this);
  brisel::hideFromAssistiveTechnology(label_);
}

void ActiveTransportBadge::update(const std::string& label) {
  // Skips setting an equal text, which would only cause needless layout work.
  if (label_.get_text() != label) label_.set_text(label);
}

bool ActiveTransportBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& t = theme_.tokens();
  // The radius is half the height, which gives fully round ends. At 100 by 28, r is 14 and the
  // arcs are centred at x = 86 and x = 14; cairo joins them with straight edges.
  const double w = get_allocated_width(), h = get_allocated_height(), r = h / 2;
  cr->begin_new_sub_path();
  cr->arc(w - r, r, r, -M_PI / 2, M_PI / 2);
  cr->arc(r, r, r, M_PI / 2, 3 * M_PI / 2);
  cr->close_path();
  const brisel::BriselColor fill = t.highSurface;
  cr->set_source_rgba(fill.red() / 255.0, fill.green() / 255.0, fill.blue() / 255.0,
                      fill.alpha() / 255.0);
  cr->fill();
  // Draws the shield and the label. It has to follow the fill, or the pill would cover them.
  return Gtk::Box::on_draw(cr);
}

// ---- BandLocationLine

BandLocationLine::BandLocationLine(const brisel::BriselTheme& theme)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), theme_(theme) {
  brisel::setWidgetKey(*this, "home.desktop.location");
  text_.set_ellipsize(Pango::ELLIPSIZE_END);
  text_.set_lines(1);
  text_.set_xalign(0.0f);
  text_.get_style_context()->add_class(brisel::BriselTheme::roleClass("body-medium"));
  brisel::followTextColor(text_, theme, &brisel::BriselColorTokens::tertiaryText);
  // Packed from the end, so a bolt or flag added later from the start still lands to the left of
  // the text.
  pack_end(text_, Gtk::PACK_EXPAND_WIDGET);
}

void BandLocationLine::update(const BandLocationLineModel& line) {
  if (shown_ == line) return;
  const auto& t = theme_.tokens();
  // Both icons are taken out first, since a line may change from automatic to a country or the
  // other way round, and at most one of them may show.
  if (bolt_) {
    remove(*bolt_);
    bolt_.reset();
  }
  if (flag_) {
    remove(*flag_);
    flag_.reset();
  }
  if (line.automatic) {
    bolt_ =
        std::make_unique<Glyph>(Glyph::Shape::bolt, 18, theme_, &brisel::BriselColorTokens::accent);
    pack_start(*bolt_, Gtk::PACK_SHRINK);
    bolt_->show();
  } else if (line.flagCode) {
    flag_ = std::make_unique<brisel::BriselCountryFlag>(theme_, *line.flagCode, 18);
    flag_->set_valign(Gtk::ALIGN_CENTER);
    pack_start(*flag_, Gtk::PACK_SHRINK);
    flag_->show();
  }
  // The span colours the primary part; the secondary part stays outside it and keeps the label's
  // tertiary colour. Both texts are escaped, since a name with "&" or "<" would otherwise break
  // the markup.
  std::string markup = "<span foreground=\"" + hexColor(t.primaryText) + "\">" +
                       Glib::Markup::escape_text(line.primary) + "</span>";
  if (line.secondary) markup += "  " + Glib::Markup::escape_text(*line.secondary);
  text_.set_markup(markup);
  shown_ = line;
}

}  // namespace clientcore::home

/*
 * Draws a location picker with gtkmm and keeps its widgets in step with a shared model. The
 * model's listener calls the sheet's render, which takes a view snapshot, stops if it equals the
 * last one shown, and otherwise hands its parts to the filter bar, the rows and the notice. Clicks
 * go the other way: callbacks call the model through weak pointers, and what they change comes
 * back as a new view. The child widgets are given the sheet's look, so it has to outlive them.
 * Building must come before the first render, which fills and hides widgets that must already
 * exist.
 */
#include "client/src/features/home/location/location_picker_sheet.h"

#include <atk/atk.h>
#include <gtkmm/separator.h>

#include <cmath>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/components/country_flag.h"
#include "packages/ui_kit/src/theme/theme_watch.h"
#include "packages/ui_kit/src/theme/typography.h"

namespace clientcore::home {

namespace {

// The leading column is wider than its widest content: the bolt badge asks for kFlagSize + 8,
// which is 32, and is centred in the 40.
constexpr int kLeadingWidth = 40;
constexpr int kRowMinHeight = 56;
constexpr int kFlagSize = 24;
// Durations are in microseconds, so 220'000 is 220 ms. Reduced motion shortens the check mark's
// change to 120 ms; the tint has no shorter length because render then switches it at once.
constexpr int64_t kCheckUs = 220'000;
constexpr int64_t kReducedCheckUs = 120'000;
constexpr int64_t kTintUs = 160'000;

void setRole(Gtk::Widget& widget, AtkRole role) {
  atk_object_set_role(gtk_widget_get_accessible(widget.gobj()), role);
}

// The name is written only when it differs, so a render that changes nothing about it sends no
// name change to assistive technology. ATK returns null for a name that was never set, and
// comparing a std::string with a null pointer is undefined, hence the null test first.
void setAccessible(Gtk::Widget& widget, const std::string& name, const std::string& description) {
  AtkObject* node = gtk_widget_get_accessible(widget.gobj());
  if (const char* old = atk_object_get_name(node); old == nullptr || name != old) {
    atk_object_set_name(node, name.c_str());
  }
  atk_object_set_description(node, description.c_str());
}

void roleText(Gtk::Label& label, const std::string& role) {
  label.get_style_context()->add_class(brisel::BriselTheme::roleClass(role));
}

// Colour channels run from 0 to 255 and cairo wants 0 to 1. The opacity multiplies the colour's
// own alpha instead of replacing it: alpha 51 with opacity 0.5 gives 0.2 * 0.5 = 0.1.
void setCairoColor(const Cairo::RefPtr<Cairo::Context>& cr, brisel::BriselColor c,
                   double opacity = 1.0) {
  cr->set_source_rgba(c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0,
                      c.alpha() / 255.0 * opacity);
}

// Adds a closed path and paints nothing, so the caller must fill or stroke it. The four arcs run
// clockwise from the top right corner, and cairo joins them with the straight edges.
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                 double r) {
  // A radius over half of the shorter side would make the corner arcs overlap, so it is cut down:
  // a 3 by 3.5 bar can have at most 1.5.
  r = std::min({r, w / 2, h / 2});
  // Without a new sub-path cairo would draw a line from the current point to the start of the
  // first arc.
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

// The "Automatic" row's round badge in the accent's soft tint with a bolt.
class BoltBadge : public Gtk::DrawingArea {
 public:
  // Keeps a reference to the theme, not a copy, so a theme changed in place shows at the next
  // draw. The theme must outlive the badge.
  explicit BoltBadge(const brisel::BriselTheme& theme) : theme_(theme) {
    set_size_request(kFlagSize + 8, kFlagSize + 8);
    set_valign(Gtk::ALIGN_CENTER);
    brisel::hideFromAssistiveTechnology(*this);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    const double d = std::min(w, h);
    setCairoColor(cr, theme_.tokens().accentSoft());
    cr->arc(w / 2, h / 2, d / 2, 0, 2 * M_PI);
    cr->fill();
    // The bolt's points are given on a 32-unit grid centred in the widget. At a diameter of 32 the
    // scale is 1; at 48 it is 1.5, and the first point moves from (18, 6) to (27, 9) inside the
    // circle.
    const double s = d / 32.0, x = w / 2 - 16 * s, y = h / 2 - 16 * s;
    setCairoColor(cr, theme_.tokens().accent);
    cr->move_to(x + 18 * s, y + 6 * s);
    cr->line_to(x + 10 * s, y + 18 * s);
    cr->line_to(x + 15 * s, y + 18 * s);
    cr->line_to(x + 13 * s, y + 26 * s);
    cr->line_to(x + 22 * s, y + 13 * s);
    cr->line_to(x + 17 * s, y + 13 * s);
    cr->close_path();
    cr->fill();
    return true;
  }

 private:
  const brisel::BriselTheme& theme_;  // the sheet's, which follows the theme on screen
};

}  // namespace

// ---- Signal meter

LocationSignalMeter::LocationSignalMeter(const HomeLocationLook& look,
                                         LocationSignalIndicator indicator)
    : theme_(look.theme), indicator_(indicator) {
  // Only the minimum size is fixed here; on_draw takes its bar sizes from the height and width
  // really allocated.
  set_size_request(18, 14);
  set_valign(Gtk::ALIGN_CENTER);
  brisel::hideFromAssistiveTechnology(*this);
}

// An unchanged indicator asks for no redraw, so a row can call this on each render.
void LocationSignalMeter::setIndicator(LocationSignalIndicator indicator) {
  if (indicator == indicator_) return;
  indicator_ = indicator;
  queue_draw();
}

bool LocationSignalMeter::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  // Four bars share the width left by three gaps. At the requested 18 by 14 each bar is (18 - 6) /
  // 4 = 3 wide, and the heights are 3.5, 7, 10.5 and 14.
  const double gap = 2, barWidth = (w - 3 * gap) / 4;
  // Success is the starting colour, so the success case below has nothing to assign.
  brisel::BriselColor lit = theme_.tokens().success;
  switch (indicator_.tone()) {
    case LocationSignalIndicator::Tone::danger:
      lit = theme_.tokens().danger;
      break;
    case LocationSignalIndicator::Tone::warning:
      lit = theme_.tokens().warning;
      break;
    case LocationSignalIndicator::Tone::success:
      break;
  }
  for (int i = 0; i < 4; ++i) {
    const double barHeight = h * (i + 1) / 4.0;
    // A bar is lit while its index is below the level: level 2 lights bars 0 and 1 and leaves the
    // other two in the hairline colour. Level 0 lights none, and 4 or more lights them all.
    setCairoColor(cr, i < indicator_.level ? lit : theme_.tokens().hairline);
    roundedRect(cr, i * (barWidth + gap), h - barHeight, barWidth, barHeight, 1);
    cr->fill();
  }
  return true;
}

// ---- Notice

brisel::BriselColor noticeTone(const brisel::BriselColorTokens& t, bool error, bool info) {
  // Error wins when both flags are set, and a notice with neither flag is a warning.
  if (error) return t.danger;
  return info ? t.accent : t.warning;
}

LocationNotice::LocationNotice(const HomeLocationLook& look)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10), look_(look) {
  // The widget paints its own rounded background in on_draw instead of relying on the toolkit's.
  set_app_paintable(true);
  icon_.set_text("i");
  icon_.set_valign(Gtk::ALIGN_START);
  icon_.set_size_request(18, 18);
  brisel::hideFromAssistiveTechnology(icon_);
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  text_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  roleText(text_, "body-small");
  pack_start(icon_, false, false);
  pack_start(text_, true, true);
  set_margin_top(4);
  set_margin_bottom(4);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&icon_, &text_}) {
    w->set_margin_top(10);
    w->set_margin_bottom(10);
  }
  icon_.set_margin_start(12);
  text_.set_margin_end(12);
}

// Stores the two flags as well as the text, because on_draw works out the background from them
// later. The text is set only when it changed, which spares the label a new layout.
void LocationNotice::render(const LocationNoticeView& notice) {
  if (text_.get_text() != notice.text) text_.set_text(notice.text);
  error_ = notice.error;
  info_ = notice.info;
  // Each render replaces the colours of the last; a theme change takes them again.
  const brisel::BriselColorRole tone(
      [error = error_, info = info_](const auto& t) { return noticeTone(t, error, info); });
  brisel::followTextColor(text_, look_.theme, tone);
  // The tone is captured by value, so a later theme change recolours the icon with the flags of
  // this render. A 9px radius on the 18 by 18 size turns the border into a circle.
  brisel::followWidgetCss(icon_, look_.theme, [tone](const brisel::BriselColorTokens& t) {
    const std::string c = tone.of(t).css();
    return "color: " + c + "; font-weight: 700; border: 1.5px solid " + c +
           "; border-radius: 9px; " + brisel::cssFontSize(11);
  });
  queue_draw();
}

brisel::BriselColor LocationNotice::tone() const {
  return noticeTone(look_.theme.tokens(), error_, info_);
}

// Takes the soft form of the tone from the current theme at each draw, so the background needs no
// colour stored by render.
bool LocationNotice::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const brisel::BriselColor tone = this->tone();
  Gtk::Allocation a = text_.get_allocation();
  Gtk::Allocation own = get_allocation();
  (void)a;
  setCairoColor(cr, look_.theme.tokens().toneSoft(tone));
  // The fill is inset by 4 at the top and bottom: with a height of 60 it covers 4 to 56. The
  // children's own margins of 10 keep the text inside it.
  roundedRect(cr, 0, 4, own.get_width(), own.get_height() - 8, 12);
  cr->fill();
  // The base class draws the icon and text, so it must run after the fill or the background would
  // cover them.
  return Gtk::Box::on_draw(cr);
}

// ---- Row

PickerRow::PickerRow(const HomeLocationLook& look, std::function<void()> onTap,
                     std::function<void(bool favorite)> onFavorite)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      look_(look),
      onTap_(std::move(onTap)),
      onFavorite_(std::move(onFavorite)),
      check_(look.reduceMotion() ? kReducedCheckUs : kCheckUs, brisel::kFastOutSlowIn, 0.0),
      tint_(kTintUs, brisel::kFastOutSlowIn, 0.0) {
  set_app_paintable(true);
  button_.set_relief(Gtk::RELIEF_NONE);
  button_.set_size_request(-1, kRowMinHeight);
  button_.set_hexpand(true);
  // The button has no background of its own, so the selection tint that on_draw paints beneath it
  // shows through.
  brisel::setWidgetCss(button_,
                       "background: none; border: none; box-shadow: none; border-radius: 0; "
                       "padding: 8px 12px;");
  // row_ is read at the time of the click, so this one handler follows whatever row was rendered
  // last. The callback may be empty, in which case the click does nothing.
  button_.signal_clicked().connect([this] {
    if (row_.tappable && onTap_) onTap_();
  });
  setRole(button_, ATK_ROLE_PUSH_BUTTON);

  leading_.set_size_request(kLeadingWidth, -1);
  leading_.set_valign(Gtk::ALIGN_CENTER);
  content_.set_spacing(12);
  content_.pack_start(leading_, false, false);

  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  title_.set_lines(3);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  // A maximum of one character keeps the label's natural width small, so a long title does not
  // widen the row. With the expand flag it still gets the free width and wraps there, up to three
  // lines before it is cut with an ellipsis.
  title_.set_max_width_chars(1);
  title_.set_hexpand(true);
  roleText(title_, "title-small");
  brisel::followTextColor(title_, look_.theme, &brisel::BriselColorTokens::primaryText);
  warningDot_.set_text("●");
  warningDot_.set_valign(Gtk::ALIGN_START);
  brisel::followTextColor(warningDot_, look_.theme, &brisel::BriselColorTokens::warning,
                          " " + brisel::cssFontSize(8));
  titleLine_.set_spacing(6);
  titleLine_.pack_start(title_, true, true);
  titleLine_.pack_start(warningDot_, false, false);

  subtitle_.set_xalign(0);
  subtitle_.set_line_wrap(true);
  subtitle_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  subtitle_.set_lines(2);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.set_max_width_chars(1);
  roleText(subtitle_, "body-small");
  brisel::followTextColor(subtitle_, look_.theme, &brisel::BriselColorTokens::secondaryText);

  details_.set_xalign(0);
  roleText(details_, "label-small");
  brisel::followTextColor(details_, look_.theme, &brisel::BriselColorTokens::tertiaryText);
  detailsLine_.set_spacing(6);
  detailsLine_.pack_start(details_, false, false);
  badges_.set_spacing(4);
  detailsLine_.pack_start(badges_, false, false);

  texts_.set_spacing(2);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(titleLine_, false, false);
  texts_.pack_start(subtitle_, false, false);
  texts_.pack_start(detailsLine_, false, false);
  content_.pack_start(texts_, true, true);

  check_mark_.set_size_request(20, 20);
  check_mark_.set_valign(Gtk::ALIGN_CENTER);
  // The mark is drawn from the transition's value at the time of the draw, so the tick callback
  // only has to ask for redraws. At 0 there is nothing to paint.
  check_mark_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double value = check_.value();
    if (value <= 0) return true;
    const double w = check_mark_.get_allocated_width(), h = check_mark_.get_allocated_height();
    // Under reduced motion the mark only fades.
    const double scale = look_.reduceMotion() ? 1.0 : 0.6 + 0.4 * value;
    // The origin moves to the centre before scaling, so the mark grows about its middle. At value
    // 0.5 the scale is 0.6 + 0.4 * 0.5 = 0.8, and the line width, set afterwards, shrinks with it.
    cr->translate(w / 2, h / 2);
    cr->scale(scale, scale);
    setCairoColor(cr, look_.theme.tokens().accent, value);
    cr->set_line_width(2.2);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    cr->move_to(-6, 0);
    cr->line_to(-2, 4);
    cr->line_to(6, -5);
    cr->stroke();
    return true;
  });
  content_.pack_start(check_mark_, false, false);
  button_.add(content_);
  pack_start(button_, true, true);

  favorite_.set_relief(Gtk::RELIEF_NONE);
  favorite_.set_valign(Gtk::ALIGN_CENTER);
  favorite_.set_margin_end(8);
  // Passes on the opposite of the rendered mark and leaves the star as it is; it changes when a
  // row with the new mark is rendered.
  favorite_.signal_clicked().connect([this] {
    if (row_.favorite && row_.favorite->enabled && onFavorite_) onFavorite_(!row_.favorite->marked);
  });
  pack_start(favorite_, false, false);

  // These parts are hidden from assistive technology because render puts their meaning into the
  // button's name and description; exposing both would have it read twice.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&title_, &warningDot_, &subtitle_,
                                                            &details_, &check_mark_, &leading_}) {
    brisel::hideFromAssistiveTechnology(*w);
  }
  // Makes all the children visible once. Render later hides those its row lacks, so calling
  // show_all again after a render would bring them back.
  show_all();
}

// The tick callback captures this, so it must not stay registered once the row is gone. An id of 0
// means that none is registered.
PickerRow::~PickerRow() {
  if (tickId_ != 0) remove_tick_callback(tickId_);
}

double PickerRow::checkOpacity() const { return check_.value(); }

double PickerRow::tintShare() const { return tint_.value(); }

// The clock is also kept in the row, because render builds new transitions and has to hand them
// the same clock. Set it before the first render if that render should use it.
void PickerRow::setTransitionClock(brisel::TransitionClock clock) {
  clock_ = std::move(clock);
  check_.setClock(clock_);
  tint_.setClock(clock_);
}

// Brings the child widgets in line with one row and starts the transitions for its selection. An
// equal row is skipped, so a change outside the row data does not get through here by itself.
void PickerRow::render(const LocationPickerRowView& row) {
  if (rendered_ && row == row_) return;
  const bool firstRender = !rendered_;
  rendered_ = true;
  row_ = row;

  // Leading: the flag of the code, or the badge of "Automatic".
  const std::string leadingCode = row.automatic ? std::string("\x01auto") : row.code;
  // The badge is known by a marker that starts with a control character, which a plain country
  // code does not. The widget is replaced only when this key changes, and the old one leaves its
  // box before the assignment destroys it.
  if (!leadingWidget_ || leadingCode != leadingCode_) {
    if (leadingWidget_) leading_.remove(*leadingWidget_);
    if (row.automatic) {
      leadingWidget_ = std::make_unique<BoltBadge>(look_.theme);
    } else {
      leadingWidget_ =
          std::make_unique<brisel::BriselCountryFlag>(look_.theme, row.code, kFlagSize);
    }
    leadingWidget_->set_halign(Gtk::ALIGN_CENTER);
    leading_.pack_start(*leadingWidget_, true, true);
    leadingWidget_->show();
    leadingCode_ = leadingCode;
  }

  if (title_.get_text() != row.title) title_.set_text(row.title);
  warningDot_.set_visible(row.warningDot);
  subtitle_.set_text(row.subtitle.value_or(""));
  subtitle_.set_visible(row.subtitle.has_value());

  // The meter exists only while the row has a signal. It is created after the details and badges
  // were packed, so it is moved to position 0 to stand in front of them.
  if (row.signal) {
    if (!meter_) {
      meter_ = std::make_unique<LocationSignalMeter>(look_, *row.signal);
      detailsLine_.pack_start(*meter_, false, false);
      detailsLine_.reorder_child(*meter_, 0);
    }
    meter_->setIndicator(*row.signal);
    brisel::setWidgetKey(*meter_, row.signalKey);
    meter_->show();
  } else if (meter_) {
    // Taken out of the line before it is destroyed, and reset so that a later signal creates a new
    // one.
    detailsLine_.remove(*meter_);
    meter_.reset();
  }
  details_.set_text(row.details.value_or(""));
  details_.set_visible(row.details.has_value());
  // Badges are rebuilt on each render that gets this far. The labels belong to badgeLabels_, so
  // they leave the box before clear() destroys them.
  for (auto& label : badgeLabels_) badges_.remove(*label);
  badgeLabels_.clear();
  for (const auto& badge : row.badges) {
    auto label = std::make_unique<Gtk::Label>(badge);
    roleText(*label, "label-small");
    brisel::followWidgetCss(*label, look_.theme, [](const brisel::BriselColorTokens& c) {
      return "color: " + c.accent.css() + "; background-color: " + c.accentSoft().css() +
             "; border-radius: 6px; padding: 0 6px;";
    });
    brisel::hideFromAssistiveTechnology(*label);
    badges_.pack_start(*label, false, false);
    label->show();
    badgeLabels_.push_back(std::move(label));
  }
  // The line is shown if at least one of signal, details or badges is present; otherwise it is
  // hidden and takes no height or spacing.
  detailsLine_.set_visible(row.signal.has_value() || row.details.has_value() ||
                           !row.badges.empty());

  // The opacity applies to the whole row, star included, and is independent of whether the row can
  // be tapped.
  set_opacity(row.dimmed ? 0.45 : 1.0);
  button_.set_sensitive(row.tappable);
  if (!row.key.empty()) brisel::setWidgetKey(button_, row.key);

  AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(button_.gobj()));
  // The name falls back to the title. The description falls back first to the subtitle and then to
  // an empty string, which also clears the text left by an earlier row.
  setAccessible(button_, row.semanticLabel.value_or(row.title),
                row.semanticValue.value_or(row.subtitle.value_or("")));
  atk_object_notify_state_change(node, ATK_STATE_SELECTED, row.selected);

  if (row.favorite) {
    const auto& fav = *row.favorite;
    favorite_.set_label(fav.marked ? "★" : "☆");
    brisel::followTextColor(favorite_, look_.theme,
                            fav.marked ? &brisel::BriselColorTokens::warning
                                       : &brisel::BriselColorTokens::secondaryText,
                            " " + brisel::cssFontSize(18) + " padding: 4px 8px;");
    // The tooltip doubles as the accessible name below, since the button's visible label is only a
    // star character.
    favorite_.set_tooltip_text(fav.tooltip);
    favorite_.set_sensitive(fav.enabled);
    brisel::setWidgetKey(favorite_, fav.key);
    setAccessible(favorite_, fav.tooltip, "");
    atk_object_notify_state_change(gtk_widget_get_accessible(GTK_WIDGET(favorite_.gobj())),
                                   ATK_STATE_CHECKED, fav.marked);
    atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(favorite_.gobj())),
                        ATK_ROLE_PUSH_BUTTON);
    favorite_.show();
  } else {
    // A row without a star keeps no nameless button for assistive technology to find.
    brisel::hideFromAssistiveTechnology(favorite_);
    favorite_.hide();
  }

  const double target = row.selected ? 1.0 : 0.0;
  const int64_t checkUs = look_.reduceMotion() ? kReducedCheckUs : kCheckUs;
  if (firstRender) {
    // The first look is drawn as it is, without a transition.
    check_ = brisel::Transition(checkUs, brisel::kFastOutSlowIn, target, clock_);
    tint_ = brisel::Transition(kTintUs, brisel::kFastOutSlowIn, target, clock_);
  } else {
    // Later changes of selection move from the value now on screen to the new target, so they are
    // animated, unlike the first render.
    check_.setTarget(target);
    if (look_.reduceMotion()) {
      // Under reduced motion the background changes at once.
      tint_ = brisel::Transition(kTintUs, brisel::kFastOutSlowIn, target, clock_);
    } else {
      tint_.setTarget(target);
    }
  }
  // One callback serves both transitions. The id check prevents a second one when the selection
  // changes again while the first is still running.
  if ((check_.animating() || tint_.animating()) && tickId_ == 0) {
    tickId_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) { return tick(); });
  }
  queue_draw();
  check_mark_.queue_draw();
}

// Runs once per frame. The redraw is requested before the check for the end, so the final value is
// painted too. At the end the id is cleared, which lets render register again and keeps the
// destructor from removing a callback that GTK drops on the false result.
bool PickerRow::tick() {
  queue_draw();
  check_mark_.queue_draw();
  if (check_.animating() || tint_.animating()) return true;
  tickId_ = 0;
  return false;
}

// The tint fades through its opacity and must be painted before the base class draws the children,
// or it would lie over the text.
bool PickerRow::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double tint = tint_.value();
  if (tint > 0) {
    setCairoColor(cr, look_.theme.tokens().accentSoft(), tint);
    cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
    cr->fill();
  }
  return Gtk::Box::on_draw(cr);
}

// ---- Filter bar

class LocationPickerSheet::FilterBar : public Gtk::Box {
 public:
  // The look is held by reference and must outlive the bar. Either callback may be empty.
  FilterBar(const HomeLocationLook& look, std::function<void(LocationFilter)> onChoose,
            std::function<void()> onClear)
      : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
        look_(look),
        onChoose_(std::move(onChoose)),
        onClear_(std::move(onClear)) {
    clear_.set_label("✕");
    clear_.set_relief(Gtk::RELIEF_NONE);
    clear_.signal_clicked().connect([this] {
      if (onClear_) onClear_();
    });
    pack_end(clear_, false, false);
  }

  void render(const LocationPickerView& view) {
    std::vector<LocationFilter> filters;
    for (const auto& chip : view.filters) filters.push_back(chip.filter);
    // Buttons are rebuilt only when the list of filters or its order changes. A new label,
    // selection or enabled state goes to the existing buttons in the loop below.
    if (filters != shown_) {
      for (auto& chip : chips_) remove(*chip);
      chips_.clear();
      for (const auto& chip : view.filters) {
        auto button = std::make_unique<Gtk::ToggleButton>();
        const LocationFilter filter = chip.filter;
        button->signal_clicked().connect([this, filter] {
          // set_active in the loop below also emits clicked when the state changes. Without this
          // guard a render would report the model's own choice back to it as if the user had made
          // it.
          if (rendering_) return;
          if (onChoose_) onChoose_(filter);
        });
        brisel::setWidgetKey(*button, chip.key);
        pack_start(*button, false, false);
        button->show();
        chips_.push_back(std::move(button));
      }
      shown_ = filters;
    }
    rendering_ = true;
    // The index is valid for both lists: chips_ was built from the same filters in the same order,
    // or rebuilt just above.
    for (size_t i = 0; i < chips_.size(); ++i) {
      const auto& chip = view.filters[i];
      chips_[i]->set_label(chip.label);
      chips_[i]->set_active(chip.selected);
      chips_[i]->set_sensitive(chip.enabled);
      const bool selected = chip.selected;
      // The selection is captured by value because the style function can run again on a theme
      // change, after the view it came from is gone.
      brisel::followWidgetCss(*chips_[i], look_.theme,
                              [selected](const brisel::BriselColorTokens& c) {
                                return selected ? "background-color: " + c.accentSoft().css() +
                                                      "; color: " + c.accent.css() + ";"
                                                : std::string("background-color: transparent;");
                              });
    }
    rendering_ = false;
    clear_.set_visible(view.showClear);
    clear_.set_sensitive(view.clearEnabled);
    clear_.set_tooltip_text(view.clearTooltip);
    setAccessible(clear_, view.clearTooltip, "");
    // Without filters the whole bar goes away, and the clear button with it, whatever showClear
    // says.
    set_visible(!view.filters.empty());
  }

  const std::vector<std::unique_ptr<Gtk::ToggleButton>>& chips() const { return chips_; }

 private:
  const HomeLocationLook& look_;
  std::function<void(LocationFilter)> onChoose_;
  std::function<void()> onClear_;
  std::vector<LocationFilter> shown_;
  std::vector<std::unique_ptr<Gtk::ToggleButton>> chips_;
  Gtk::Button clear_;
  bool rendering_ = false;
};

// ---- Sheet

LocationPickerSheet::LocationPickerSheet(std::shared_ptr<LocationPickerSheetModel> model,
                                         HomeLocationLook look)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      model_(std::move(model)),
      look_(std::move(look)),
      // The rows, the notice and what they draw read the sheet's look, so it follows the theme.
      watch_(*this, [this](const brisel::BriselTheme& t) { look_.theme = t; }) {
  // Render uses the widgets that build creates, and build ends by showing them all, so render must
  // come second to hide what the view leaves out.
  build();
  std::weak_ptr<LocationPickerSheetModel> weak = model_;
  listener_ = model_->addListener([this] { render(); });
  render();
}

// The model is shared and can outlive the sheet, while its listener holds a plain this pointer, so
// the listener has to be removed here.
LocationPickerSheet::~LocationPickerSheet() { model_->removeListener(listener_); }

void LocationPickerSheet::build() {
  // The layout is chosen once from this flag, but the height methods read it from the model again.
  // It must therefore stay the same for the life of the sheet.
  const bool embedded = model_->inputs().embedded;
  title_.set_xalign(0);
  roleText(title_, "title-medium");
  if (embedded) setRole(title_, ATK_ROLE_HEADING);

  // The callbacks hold the model weakly, so they do not keep it alive; if it is gone, a click does
  // nothing.
  std::weak_ptr<LocationPickerSheetModel> weak = model_;
  filters_ = std::make_unique<FilterBar>(
      look_,
      [weak](LocationFilter filter) {
        if (auto m = weak.lock()) m->chooseFilter(filter);
      },
      [weak] {
        if (auto m = weak.lock()) m->reloadShortcuts(true);
      });

  reload_ = std::make_unique<Gtk::Button>();
  reload_->set_image_from_icon_name("view-refresh-symbolic");
  reload_->set_always_show_image(true);
  reload_->set_halign(Gtk::ALIGN_START);
  reload_->signal_clicked().connect([weak] {
    if (auto m = weak.lock()) m->reloadShortcuts(false);
  });

  // The automatic row gets no favourite callback; the row tests for an empty one before calling
  // it.
  automatic_ = std::make_unique<PickerRow>(
      look_,
      [weak] {
        if (auto m = weak.lock()) m->selectAuto();
      },
      nullptr);
  automaticBox_.pack_start(*automatic_, false, false);
  automaticPanel_ = std::make_unique<brisel::BriselPanel>(look_.theme, look_.prefs, automaticBox_,
                                                          brisel::BriselPadding{});
  countriesPanel_ = std::make_unique<brisel::BriselPanel>(look_.theme, look_.prefs, countriesBox_,
                                                          brisel::BriselPadding{});
  list_.set_spacing(12);
  list_.pack_start(*automaticPanel_, false, false);
  list_.pack_start(*countriesPanel_, false, false);

  notice_ = std::make_unique<LocationNotice>(look_);
  noticeRegion_ = std::make_unique<brisel::BriselLiveRegion<std::string>>(*notice_, "", "", "");

  // The chips scroll sideways rather than widen the sheet past a narrow window.
  filtersScroll_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  filtersScroll_.set_propagate_natural_width(true);
  filtersScroll_.add(*filters_);

  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  if (embedded) {
    // The notice stands above the list; only the list scrolls.
    pack_start(title_, false, false);
    pack_start(filtersScroll_, false, false);
    pack_start(*noticeRegion_, false, false);
    // Only the list goes into the scroller, and it takes the spare height, so the title, filters
    // and notice keep their places.
    scroll_.add(list_);
    scroll_.set_vexpand(true);
    pack_start(scroll_, true, true);
  } else {
    // Title, filters and list scroll together; the notice stays below them.
    scrolled_.set_spacing(12);
    scrolled_.pack_start(title_, false, false);
    scrolled_.pack_start(filtersScroll_, false, false);
    scrolled_.pack_start(*reload_, false, false);
    scrolled_.pack_start(list_, false, false);
    scroll_.add(scrolled_);
    // Lets the scroller ask for its content's full height, so a short list does not get cut to the
    // scroller's small minimum.
    scroll_.set_propagate_natural_height(true);
    pack_start(scroll_, true, true);
    pack_start(*noticeRegion_, false, false);
  }
  show_all();
}

// An embedded picker ignores the limit. A value of 0 or below means no limit, as the height
// calculation applies only positive ones.
void LocationPickerSheet::setMaxHeight(int height) {
  if (model_->inputs().embedded || height == maxHeight_) return;
  maxHeight_ = height;
  queue_resize();
}

// Titles, subtitles and the notice wrap, so the height needed depends on the width given.
Gtk::SizeRequestMode LocationPickerSheet::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

// Measures the scrolled content itself rather than its scroller. For example, content of 700 and a
// notice of 48 plus the spacing of 12 make 760; a limit of 600 brings that down to 600, and the
// list scrolls.
void LocationPickerSheet::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                               int& natural) const {
  Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
  if (model_->inputs().embedded) return;
  int contentMinimum = 0, content = 0;
  scrolled_.get_preferred_height_for_width(width, contentMinimum, content);
  int noticeHeight = 0;
  if (noticeRegion_->get_visible()) {
    int noticeMinimum = 0;
    noticeRegion_->get_preferred_height_for_width(width, noticeMinimum, noticeHeight);
    // The box puts its spacing between the scroller and the notice only when the notice is
    // visible, so it is added only then.
    noticeHeight += get_spacing();
  }
  natural = content + noticeHeight;
  // Title, filters and list scroll beyond the limit; the notice stays in view.
  if (maxHeight_ > 0) natural = std::min(natural, maxHeight_);
  // GTK requires the minimum not to exceed the natural height, which the limit may have pushed
  // below it.
  minimum = std::min(minimum, natural);
}

// Only the localizations are taken from the new look. The theme arrives through watch_ instead,
// and the remaining fields stay as they were at construction.
void LocationPickerSheet::updateLook(HomeLocationLook look) {
  look_.l10n = look.l10n;
  model_->updateLocalizations(look_.l10n);
}

// Follows shownOrder_ because rows_ is a map sorted by key, not by position on screen. The
// pointers stay owned by the sheet and are good only until a render drops the row.
std::vector<PickerRow*> LocationPickerSheet::countryRows() const {
  std::vector<PickerRow*> rows;
  for (const auto& key : shownOrder_) rows.push_back(rows_.at(key).get());
  return rows;
}

bool LocationPickerSheet::noticeShown() const { return noticeRegion_->get_visible(); }

std::vector<Gtk::ToggleButton*> LocationPickerSheet::filterChips() const {
  std::vector<Gtk::ToggleButton*> chips;
  for (const auto& chip : filters_->chips()) chips.push_back(chip.get());
  return chips;
}

// The view is compared as a whole with the last one shown, so repeated notifications without a
// visible change cost only the comparison.
void LocationPickerSheet::render() {
  LocationPickerView view = model_->view();
  if (shownView_ && *shownView_ == view) return;

  if (title_.get_text() != view.title) title_.set_text(view.title);
  filters_->render(view);
  reload_->set_label(view.reloadLabel);
  reload_->set_sensitive(view.reloadEnabled);
  reload_->set_visible(view.showReload);

  automatic_->render(view.automaticRow);

  // Rows are kept by code and moved, never rebuilt, when the order changes.
  std::vector<std::string> order;
  std::map<std::string, int> seen;
  for (const auto& row : view.countryRows) {
    // Repeated codes get a numbered key so that each row keeps its own widget: DE, FR, DE becomes
    // DE, FR, DE#1.
    const int n = seen[row.code]++;
    order.push_back(n == 0 ? row.code : row.code + "#" + std::to_string(n));
  }
  std::weak_ptr<LocationPickerSheetModel> weak = model_;
  for (size_t i = 0; i < order.size(); ++i) {
    auto& slot = rows_[order[i]];
    if (!slot) {
      // The callbacks use the plain code and not the key, so the row DE#1 still acts on DE. It is
      // copied because the view does not live as long as the row.
      const std::string code = view.countryRows[i].code;
      slot = std::make_unique<PickerRow>(
          look_,
          [weak, code] {
            auto m = weak.lock();
            if (!m) return;
            // The location is looked up at the time of the click, in the model's current inputs.
            // The first one whose normalized code matches is selected; if none matches, nothing
            // happens.
            for (const auto& location : m->inputs().locations) {
              if (normalizePickerCountryCode(location.countryCode) == code) {
                m->selectLocation(location);
                return;
              }
            }
          },
          [weak, code](bool favorite) {
            if (auto m = weak.lock()) m->setFavorite(code, favorite);
          });
    }
    slot->render(view.countryRows[i]);
  }
  if (order != shownOrder_) {
    // Removing a child from the box does not destroy it: the rows belong to rows_ and the
    // separators to hairlines_, which is cleared only once they are out of the box.
    for (auto* child : countriesBox_.get_children()) countriesBox_.remove(*child);
    hairlines_.clear();
    for (size_t i = 0; i < order.size(); ++i) {
      // Lines stand only between rows, so three rows get two lines.
      if (i > 0) {
        auto line = std::make_unique<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
        countriesBox_.pack_start(*line, false, false);
        line->show();
        hairlines_.push_back(std::move(line));
      }
      countriesBox_.pack_start(*rows_[order[i]], false, false);
      rows_[order[i]]->show();
    }
    // Rows whose key is gone are destroyed last, when they are already out of the box and have not
    // been packed again. The kept ones retain their state, such as a running transition.
    std::erase_if(rows_, [&](const auto& entry) {
      return std::find(order.begin(), order.end(), entry.first) == order.end();
    });
    shownOrder_ = order;
  }
  countriesPanel_->set_visible(!order.empty());

  if (view.notice) {
    notice_->render(*view.notice);
    noticeRegion_->update(view.notice->text, view.notice->text, "");
    noticeRegion_->show();
  } else {
    noticeRegion_->update("", "", "");
    noticeRegion_->hide();
  }
  // Stored at the end because the view is moved from here and must not be read afterwards.
  shownView_ = std::move(view);
}

}  // namespace clientcore::home

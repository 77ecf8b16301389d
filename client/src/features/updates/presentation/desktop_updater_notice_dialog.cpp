/*
 * Builds the update notice's widget tree once in the constructor, then changes it in place from
 * render, which compares the new model and language with the last ones drawn and returns early
 * when both match. Text, visibility and section reveals are set from the model on a render that
 * goes through; the phase colour goes through setAccent, the title through showTitle and the bar
 * through moveBar. The bar has two moving parts that must not run together: a GLib timer for the
 * indeterminate pulse and a frame tick for a slide to a known fraction. Their ids, pulse_ and
 * barTick_, are zero when idle, and the destructor relies on that.
 */
#include "client/src/features/updates/presentation/desktop_updater_notice_dialog.h"

#include <atk/atk.h>
#include <glibmm/main.h>

#include <algorithm>
#include <cmath>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::updates {

using brisel::BriselColor;
using brisel::BriselColorTokens;
using settings::DesktopUpdaterPhase;

namespace {

// Shared by the section slides and the bar's move to a new fraction; the cross-fades and css
// transitions use the shorter time below.
constexpr int kSizeMotionMs = 220;
constexpr int kFadeMotionMs = 160;
constexpr int kEmblemSize = 44;
constexpr int kSectionGap = 14;
constexpr int kPulseMs = 120;

constexpr char kBrandMarkKey[] = "brand_mark";
constexpr char kDeltaBadgeKey[] = "updater.notice.deltaBadge";
constexpr char kProgressBytesKey[] = "updater.notice.progressBytes";
constexpr char kProgressBarKey[] = "updater.notice.progressBar";

// WRAP_WORD_CHAR breaks inside a word when the word alone is wider than the line, so a long path
// or unspaced text cannot force the dialog wider.
void styleText(Gtk::Label& label, const std::string& role) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.get_style_context()->add_class(brisel::BriselTheme::roleClass(role));
}

// Gives a full css declaration with its semicolon, so callers append it last. With motion allowed
// it reads "transition: all 160ms ease-out;".
std::string transitionCss(bool reduceMotion) {
  return reduceMotion ? "transition: none;"
                      : "transition: all " + std::to_string(kFadeMotionMs) + "ms ease-out;";
}

bool isBusy(DesktopUpdaterPhase phase) {
  return phase == DesktopUpdaterPhase::downloading || phase == DesktopUpdaterPhase::verifying ||
         phase == DesktopUpdaterPhase::installing;
}

// The tile's icon for the presented phase.
std::string headerIconFor(DesktopUpdaterPhase phase) {
  // Downloading, verifying and installing share the download icon through the default case. render
  // does not ask for an icon in updateAvailable, as the brand mark is on show then.
  switch (phase) {
    case DesktopUpdaterPhase::restartReady:
    case DesktopUpdaterPhase::installed:
      return "emblem-ok-symbolic";
    case DesktopUpdaterPhase::error:
      return "dialog-warning-symbolic";
    default:
      return isBusy(phase) ? "folder-download-symbolic" : "software-update-available-symbolic";
  }
}

// The phase colour: success when ready, danger in error, warning for a required update, else
// the accent.
BriselColor BriselColorTokens::*accentFor(const DesktopUpdaterNoticeModel& model) {
  // The required notice counts in the default case alone, so a required update that has failed is
  // still shown in danger, and one ready to restart in success.
  switch (model.phase) {
    case DesktopUpdaterPhase::restartReady:
    case DesktopUpdaterPhase::installed:
      return &BriselColorTokens::success;
    case DesktopUpdaterPhase::error:
      return &BriselColorTokens::danger;
    default:
      return model.requiredNotice ? &BriselColorTokens::warning : &BriselColorTokens::accent;
  }
}

void setIcon(Gtk::Image& image, const std::string& name, int size) {
  brisel::showSymbolicIcon(image, name, size);
}

// render passes its labels through here for every changed model, so a step in the byte count
// leaves the labels whose text stayed the same untouched.
void setTextIfChanged(Gtk::Label& label, const std::string& text) {
  if (label.get_text() != text) label.set_text(text);
}

}  // namespace

DesktopUpdaterProgressChip::DesktopUpdaterProgressChip(const brisel::BriselTheme& theme,
                                                       bool reduceMotion)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), theme_(theme), reduceMotion_(reduceMotion) {
  set_hexpand(true);
  // The chips split one row between them, so a label too long for its share is cut with an
  // ellipsis rather than wrapped, which keeps the chips one line high.
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_single_line_mode(true);
  label_.set_xalign(0);
  label_.get_style_context()->add_class(brisel::BriselTheme::roleClass("label-medium"));
  brisel::hideFromAssistiveTechnology(icon_);
  pack_start(icon_, false, false);
  pack_start(label_, true, true);
  show_all();
}

void DesktopUpdaterProgressChip::render(const DesktopUpdaterProgressRow& row) {
  // shown_ is empty before the first call, so the first row is always drawn. After that an equal
  // row returns here and no css is set again.
  if (shown_ && *shown_ == row) return;
  shown_ = row;
  setTextIfChanged(label_, row.label);
  // Done in the success colour, the running step in the accent, a waiting one quiet.
  BriselColor BriselColorTokens::*tone = row.done     ? &BriselColorTokens::success
                                         : row.active ? &BriselColorTokens::accent
                                                      : &BriselColorTokens::tertiaryText;
  // done is tested before active, here and for the tone, so a row with both flags set looks done.
  iconName_ = row.done     ? "emblem-ok-symbolic"
              : row.active ? "folder-download-symbolic"
                           : "alarm-symbolic";
  setIcon(icon_, iconName_, 16);
  // The lambda keeps which token to use, not a colour, so the css is worked out from whatever
  // tokens it is handed.
  brisel::followWidgetCss(icon_, theme_, [tone](const BriselColorTokens& t) {
    return "color: " + (t.*tone).css() + ";";
  });
  const bool lit = row.done || row.active;
  brisel::followTextColor(label_, theme_,
                          lit ? &BriselColorTokens::primaryText : &BriselColorTokens::tertiaryText,
                          lit ? "font-weight: 600;" : "font-weight: 400;");
  const std::string motion = transitionCss(reduceMotion_);
  brisel::followWidgetCss(*this, theme_, [tone, lit, motion](const BriselColorTokens& t) {
    const BriselColor fill = lit ? t.toneSoft(t.*tone) : BriselColor{};
    const BriselColor edge = lit ? (t.*tone).withAlpha(90) : t.hairline;
    return "background-color: " + fill.css() + "; border: 1px solid " + edge.css() +
           "; border-radius: 10px; padding: 6px 8px; " + motion;
  });
}

// Does the work that does not depend on a model: creates, packs and styles the widgets and
// connects the buttons. The order of the pack_start calls is the order on screen. Sections start
// closed, and the phase colours, texts and button labels are missing until the first render.
DesktopUpdaterNoticeDialog::DesktopUpdaterNoticeDialog(const brisel::BriselTheme& theme,
                                                       brisel::BriselAccessibilityPreferences prefs,
                                                       DesktopUpdaterNoticeDialogActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      theme_(theme),
      prefs_(prefs),
      actions_(std::move(actions)),
      brandMark_(kEmblemSize, theme.tokens()),
      barMotion_(static_cast<std::int64_t>(kSizeMotionMs) * 1000, brisel::kFastOutSlowIn, 0) {
  // A duration of 0 makes both stacks swap at once, so the rest of the code need not treat reduced
  // motion as a separate case for them.
  const int fadeMs = prefs_.reduceMotion ? 0 : kFadeMotionMs;

  // Header: the emblem, the title over the version line or delta badge, the version chip.
  brisel::setWidgetKey(brandMark_, kBrandMarkKey);
  // The tile has the same 44 pixel size request as the brand mark, so swapping one for the other
  // does not shift the title beside it.
  iconTile_.set_size_request(kEmblemSize, kEmblemSize);
  headerImage_.set_hexpand(true);
  headerImage_.set_vexpand(true);
  brisel::hideFromAssistiveTechnology(headerImage_);
  iconTile_.pack_start(headerImage_, true, true);
  emblem_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  emblem_.set_transition_duration(fadeMs);
  emblem_.add(brandMark_, "brand");
  emblem_.add(iconTile_, "tile");
  emblem_.set_valign(Gtk::ALIGN_START);
  header_.pack_start(emblem_, false, false);

  // Both labels get the same style and heading role, because showTitle swaps between them and
  // either one can be the visible title.
  for (Gtk::Label* t : titles_) {
    styleText(*t, "title-large");
    atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(t->gobj())), ATK_ROLE_HEADING);
  }
  titleStack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  titleStack_.set_transition_duration(fadeMs);
  // Lets the stack take the height of the visible title. Otherwise a long title in the hidden
  // label would keep its extra lines as empty space.
  titleStack_.set_homogeneous(false);
  titleStack_.add(titleA_, "a");
  titleStack_.add(titleB_, "b");
  titleColumn_.pack_start(titleStack_, false, false);
  brisel::setWidgetKey(deltaBadge_, kDeltaBadgeKey);
  deltaBadge_.set_halign(Gtk::ALIGN_START);
  deltaBadge_.set_ellipsize(Pango::ELLIPSIZE_END);
  deltaBadge_.get_style_context()->add_class(brisel::BriselTheme::roleClass("label-small"));
  brisel::followWidgetCss(deltaBadge_, theme_, [](const BriselColorTokens& t) {
    return "color: " + t.accent.css() + "; background-color: " + t.accentSoft().css() +
           "; border-radius: 8px; padding: 2px 8px;";
  });
  titleColumn_.pack_start(deltaBadge_, false, false);
  styleText(versionLine_, "body-small");
  brisel::followTextColor(versionLine_, theme_, &BriselColorTokens::secondaryText);
  titleColumn_.pack_start(versionLine_, false, false);
  header_.pack_start(titleColumn_, true, true);
  versionChip_.set_valign(Gtk::ALIGN_START);
  versionChip_.set_single_line_mode(true);
  versionChip_.get_style_context()->add_class(brisel::BriselTheme::roleClass("data-mono-small"));
  header_.pack_end(versionChip_, false, false);
  pack_start(header_, false, false);

  styleText(message_, "body-medium");
  brisel::followTextColor(message_, theme_, &BriselColorTokens::secondaryText);
  pack_start(section(bodySection_, message_), false, false);

  // The required notice: a shield and the text in the warning colour.
  setIcon(requiredIcon_, "security-high-symbolic", 18);
  brisel::hideFromAssistiveTechnology(requiredIcon_);
  brisel::followWidgetCss(requiredIcon_, theme_, [](const BriselColorTokens& t) {
    return "color: " + t.warning.css() + ";";
  });
  styleText(required_, "body-medium");
  brisel::followTextColor(required_, theme_, &BriselColorTokens::warning, "font-weight: 600;");
  requiredTile_.pack_start(requiredIcon_, false, false);
  requiredTile_.pack_start(required_, true, true);
  brisel::followWidgetCss(requiredTile_, theme_, [](const BriselColorTokens& t) {
    return "background-color: " + t.toneSoft(t.warning).css() +
           "; border-radius: 12px; padding: 10px 12px;";
  });
  pack_start(section(requiredSection_, requiredTile_), false, false);

  // The progress block: the body in bold beside the bytes, the bar, the step chips.
  styleText(progressBody_, "body-medium");
  brisel::followTextColor(progressBody_, theme_, &BriselColorTokens::primaryText,
                          "font-weight: 700;");
  progressHead_.pack_start(progressBody_, true, true);
  brisel::setWidgetKey(progressBytes_, kProgressBytesKey);
  progressBytes_.set_single_line_mode(true);
  progressBytes_.set_valign(Gtk::ALIGN_START);
  progressBytes_.get_style_context()->add_class(brisel::BriselTheme::roleClass("data-mono-small"));
  brisel::followTextColor(progressBytes_, theme_, &BriselColorTokens::secondaryText);
  progressHead_.pack_end(progressBytes_, false, false);
  progress_.pack_start(progressHead_, false, false);
  brisel::setWidgetKey(progressBar_, kProgressBarKey);
  // Each pulse moves the block a tenth of the bar. At one pulse per 120 ms, one crossing takes
  // about 10 x 120 = 1200 ms.
  progressBar_.set_pulse_step(0.1);
  brisel::followWidgetCss(progressBar_, theme_, [](const BriselColorTokens&) {
    return std::string("min-height: 6px; border-radius: 3px;");
  });
  progress_.pack_start(progressBar_, false, false);
  // Hidden children do not count in a Gtk::Box, so two visible chips take half the row each and
  // three take a third.
  chipRow_.set_homogeneous(true);
  for (auto& chip : chips_) {
    // The chip keeps a reference to its theme, so it is given the dialog's own copy and not the
    // constructor argument. theme_ is declared before chips_, so it is destroyed after them.
    chip = std::make_unique<DesktopUpdaterProgressChip>(theme_, prefs_.reduceMotion);
    chipRow_.pack_start(*chip, true, true);
  }
  progress_.pack_start(chipRow_, false, false);
  pack_start(section(progressSection_, progress_), false, false);

  // Release notes: a bar of the phase colour, the heading and the notes, selectable.
  notesBar_.set_size_request(3, -1);
  notesPanel_.pack_start(notesBar_, false, false);
  styleText(notesHeading_, "title-small");
  brisel::followTextColor(notesHeading_, theme_, &BriselColorTokens::primaryText);
  notesColumn_.pack_start(notesHeading_, false, false);
  styleText(notes_, "body-small");
  notes_.set_selectable(true);
  // Selectable by pointer without taking the focus, which would select the whole text on show.
  notes_.set_can_focus(false);
  brisel::followTextColor(notes_, theme_, &BriselColorTokens::secondaryText);
  notesColumn_.pack_start(notes_, false, false);
  notesPanel_.pack_start(notesColumn_, true, true);
  brisel::followWidgetCss(notesPanel_, theme_, [](const BriselColorTokens& t) {
    return "background-color: " + t.surface.css() + "; border-radius: 12px; padding: 10px;";
  });
  pack_start(section(notesSection_, notesPanel_), false, false);

  // The error text stays folded until asked for.
  styleText(detail_, "data-mono-small");
  detail_.set_selectable(true);
  detail_.set_can_focus(false);
  brisel::followTextColor(detail_, theme_, &BriselColorTokens::secondaryText);
  details_.add(detail_);
  details_.set_expanded(false);
  pack_start(section(detailsSection_, details_), false, false);

  // Buttons: the secondary ones that apply, then the primary one filling the rest.
  buttons_.set_margin_top(20);
  // render hides the ones that do not apply. A hidden button takes no room, and the primary one,
  // packed to expand, grows into the space.
  for (Gtk::Button* button : {&remindLater_, &downloadManually_, &close_}) {
    buttons_.pack_start(*button, false, false);
  }
  // The button holds a label of its own so that long text can be cut with an ellipsis and the text
  // colour can be set on it directly.
  primaryLabel_.set_single_line_mode(true);
  primaryLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
  primary_.add(primaryLabel_);
  primary_.get_style_context()->add_class("suggested-action");
  buttons_.pack_start(primary_, true, true);
  pack_start(buttons_, false, false);

  // Connected once; error_ is read at the moment of the click, so the button follows the last
  // render. In error with no onRetry set the click does nothing and does not fall back to
  // onPrimary. The actions are tested first because calling an empty std::function throws.
  primary_.signal_clicked().connect([this] {
    // In error the primary button retries.
    if (error_) {
      if (actions_.onRetry) actions_.onRetry();
    } else if (actions_.onPrimary) {
      actions_.onPrimary();
    }
  });
  remindLater_.signal_clicked().connect([this] {
    if (actions_.onRemindLater) actions_.onRemindLater();
  });
  downloadManually_.signal_clicked().connect([this] {
    if (actions_.onDownloadManually) actions_.onDownloadManually();
  });
  close_.signal_clicked().connect([this] {
    if (actions_.onClose) actions_.onClose();
  });
  // Must come before render, which hides single widgets again with set_visible. It also makes the
  // children of both stacks visible, and a Gtk::Stack switches only to a visible child.
  show_all();
}

DesktopUpdaterNoticeDialog::~DesktopUpdaterNoticeDialog() {
  // Both callbacks hold a plain pointer to this dialog. The pulse timer belongs to the main loop
  // and would go on calling into a destroyed object if it were left running.
  if (barTick_ != 0) progressBar_.remove_tick_callback(barTick_);
  if (pulse_ != 0) g_source_remove(pulse_);
}

// Prepares a closed revealer around the child and returns the same revealer, so the caller can
// pack it in one expression.
Gtk::Revealer& DesktopUpdaterNoticeDialog::section(Gtk::Revealer& revealer, Gtk::Widget& child) {
  // The gap lives inside the revealer, so a hidden section takes no room at all.
  child.set_margin_top(kSectionGap);
  revealer.add(child);
  revealer.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  revealer.set_transition_duration(prefs_.reduceMotion ? 0 : kSizeMotionMs);
  revealer.set_reveal_child(false);
  return revealer;
}

void DesktopUpdaterNoticeDialog::setAccent(BriselColor BriselColorTokens::*accent) {
  // accent_ starts null and accentFor returns a real token in each case, so the first render
  // always gets past this test. Later calls do work only when the phase colour changes.
  if (accent_ == accent) return;
  accent_ = accent;
  brisel::followWidgetCss(iconTile_, theme_, [accent](const BriselColorTokens& t) {
    return "background-color: " + t.toneSoft(t.*accent).css() + "; border-radius: 12px;";
  });
  brisel::followWidgetCss(headerImage_, theme_, [accent](const BriselColorTokens& t) {
    return "color: " + (t.*accent).css() + ";";
  });
  brisel::followWidgetCss(versionChip_, theme_, [accent](const BriselColorTokens& t) {
    return "color: " + (t.*accent).css() + "; background-color: " + t.toneSoft(t.*accent).css() +
           "; border-radius: 8px; padding: 2px 8px;";
  });
  brisel::followWidgetCss(notesBar_, theme_, [accent](const BriselColorTokens& t) {
    return "background-color: " + (t.*accent).css() + "; border-radius: 2px;";
  });
  const std::string motion = transitionCss(prefs_.reduceMotion);
  brisel::followWidgetCss(primary_, theme_, [accent, motion](const BriselColorTokens& t) {
    return "background-image: none; background-color: " + (t.*accent).css() +
           "; color: " + t.onAccent.css() + "; " + motion;
  });
  brisel::followTextColor(primaryLabel_, theme_, &BriselColorTokens::onAccent);
  // The glow: a soft halo of the phase colour around the emblem.
  brisel::followWidgetCss(emblem_, theme_, [accent, motion](const BriselColorTokens& t) {
    return "border-radius: 12px; box-shadow: 0 4px 22px " + (t.*accent).withAlpha(90).css() + "; " +
           motion;
  });
}

void DesktopUpdaterNoticeDialog::showTitle(const std::string& text) {
  if (title().get_text() == text) return;
  // The new text goes into the hidden label before the stack switches, so the old title stays
  // readable while it fades. With shownTitle_ at 0, 1 - 0 picks titleB_, and the next change picks
  // titleA_ again. Writing to the visible label would replace the text with no fade.
  shownTitle_ = 1 - shownTitle_;
  title().set_text(text);
  titleStack_.set_visible_child(title());
}

// No fraction means the indeterminate pulse; a fraction means a jump or a slide to that value.
// Each side stops the other's callback first, because pulse() puts a Gtk::ProgressBar into
// activity mode and set_fraction() takes it out.
void DesktopUpdaterNoticeDialog::moveBar(std::optional<double> fraction) {
  if (!fraction) {
    // Passes when the bar had a target or no timer is running. With the timer already going, a
    // further call without a fraction changes nothing, so the pulse keeps its rhythm and no second
    // timer is added.
    if (barTarget_ || pulse_ == 0) {
      barTarget_.reset();
      if (barTick_ != 0) progressBar_.remove_tick_callback(barTick_);
      barTick_ = 0;
      // Shows the moving block at once instead of after the first 120 ms.
      progressBar_.pulse();
      // Reduced motion keeps the block still.
      if (!prefs_.reduceMotion && pulse_ == 0) {
        pulse_ = g_timeout_add(
            kPulseMs,
            [](gpointer self) -> gboolean {
              static_cast<DesktopUpdaterNoticeDialog*>(self)->progressBar_.pulse();
              return G_SOURCE_CONTINUE;
            },
            this);
      }
    }
    return;
  }
  if (pulse_ != 0) {
    g_source_remove(pulse_);
    pulse_ = 0;
  }
  // Keeps the target in the range the bar accepts: 1.2 becomes 1.0 and -0.1 becomes 0.0.
  const double target = std::clamp(*fraction, 0.0, 1.0);
  // Has to be read before barTarget_ is set on the next line, as an empty barTarget_ is what marks
  // the indeterminate state.
  const bool wasIndeterminate = !barTarget_;
  barTarget_ = target;
  // After a pulse there is no earlier fraction to slide from, so the bar jumps. The transition is
  // rebuilt at the target to give the next move its start: a first 0.3 is shown at once, then 0.5
  // slides from 0.3 over 220 ms.
  if (prefs_.reduceMotion || wasIndeterminate) {
    barMotion_ = brisel::Transition(static_cast<std::int64_t>(kSizeMotionMs) * 1000,
                                    brisel::kFastOutSlowIn, target);
    progressBar_.set_fraction(target);
    return;
  }
  barMotion_.setTarget(target);
  // A tick that is still running picks up the new target by itself, so there is at most one
  // callback at a time.
  if (barTick_ == 0) {
    barTick_ = progressBar_.add_tick_callback(
        [this](const Glib::RefPtr<Gdk::FrameClock>&) { return onBarTick(); });
  }
}

bool DesktopUpdaterNoticeDialog::onBarTick() {
  // Written before the animating test, so the value of the last frame is drawn too.
  progressBar_.set_fraction(barMotion_.value());
  if (barMotion_.animating()) return true;
  // Returning false makes GTK drop the callback, so the id is cleared here. A stale id would stop
  // moveBar from adding a new tick and make the destructor remove one that is gone.
  barTick_ = 0;
  return false;
}

void DesktopUpdaterNoticeDialog::render(const DesktopUpdaterNoticeModel& model,
                                        const l10n::AppLocalizations& l10n) {
  const bool ru = l10n.isRussian();
  // The language is compared apart from the model because some texts, such as the button labels
  // and headings, are chosen here and not carried by the model.
  if (shown_ && *shown_ == model && shownRussian_ == ru) return;
  shown_ = model;
  shownRussian_ = ru;
  error_ = model.isError;
  setAccent(accentFor(model));

  // Header.
  const bool available = model.phase == DesktopUpdaterPhase::updateAvailable;
  // While an update is merely available the tile is left alone, so it keeps its last icon as it
  // fades out and headerIcon_ keeps that name.
  if (!available) {
    const std::string icon = headerIconFor(model.phase);
    if (icon != headerIcon_) setIcon(headerImage_, icon, 24);
    headerIcon_ = icon;
  }
  // The cast gives both branches the common type Gtk::Widget&, since the brand mark and the tile
  // are different classes.
  emblem_.set_visible_child(available ? static_cast<Gtk::Widget&>(brandMark_) : iconTile_);
  showTitle(model.title);
  // The badge takes the place of the version line during a delta download. The version chip does
  // not depend on it and stays whenever a target version is known.
  const bool delta = model.isDeltaUpdate && model.phase == DesktopUpdaterPhase::downloading;
  setTextIfChanged(deltaBadge_, ru ? "Быстрое дельта-обновление" : "Fast delta update");
  deltaBadge_.set_visible(delta);
  setTextIfChanged(versionLine_, model.targetVersion ? "Vantorell v" + *model.targetVersion : "");
  versionLine_.set_visible(!delta && model.targetVersion.has_value());
  setTextIfChanged(versionChip_, model.targetVersion ? "v" + *model.targetVersion : "");
  versionChip_.set_visible(model.targetVersion.has_value());

  // The progress block, or else the body.
  const std::optional<std::string> bytes = model.progressBytesLabel();
  const std::optional<double> fraction = model.progressFraction();
  const bool downloading = model.phase == DesktopUpdaterPhase::downloading;
  // fraction is tested for presence, so 0.0 still shows the bar. Bytes without a fraction show it
  // too, and moveBar then makes it pulse.
  const bool bar = downloading && (fraction || bytes);
  // Step rows open the block in any phase, with the bar hidden unless downloading. The block shows
  // the body itself, so the plain body section stays closed beside it.
  const bool block = bar || !model.progressRows.empty();
  setTextIfChanged(message_, model.body);
  bodySection_.set_reveal_child(!block && !available && !model.body.empty());

  setTextIfChanged(required_, model.requiredNotice.value_or(""));
  requiredSection_.set_reveal_child(model.requiredNotice.has_value());

  setTextIfChanged(progressBody_, model.body);
  setTextIfChanged(progressBytes_, bytes.value_or(""));
  progressBytes_.set_visible(bytes.has_value());
  progressBar_.set_visible(bar);
  // moveBar is called only for a visible bar. When the bar goes away its timer is stopped here, so
  // it does not keep waking the main loop for a hidden widget.
  if (bar) {
    moveBar(fraction);
  } else if (pulse_ != 0) {
    g_source_remove(pulse_);
    pulse_ = 0;
  }
  // There are three chips, so of five rows the first three are shown and the rest are left out.
  // The limit also keeps the index below within both arrays.
  chipsShown_ = std::min(model.progressRows.size(), chips_.size());
  for (size_t i = 0; i < chips_.size(); ++i) {
    if (i < chipsShown_) chips_[i]->render(model.progressRows[i]);
    chips_[i]->set_visible(i < chipsShown_);
  }
  chipRow_.set_visible(chipsShown_ > 0);
  progressSection_.set_reveal_child(block);

  setTextIfChanged(notesHeading_, ru ? "Что нового" : "What’s new");
  setTextIfChanged(notes_, model.releaseNotes.value_or(""));
  notesSection_.set_reveal_child(model.releaseNotes.has_value());

  // Only the label and the text are updated; whether the details are folded stays as the user left
  // it.
  details_.set_label(ru ? "Подробности" : "Details");
  setTextIfChanged(detail_, model.errorDetails.value_or(""));
  detailsSection_.set_reveal_child(model.errorDetails.has_value());

  // Buttons.
  setTextIfChanged(primaryLabel_, model.primaryActionLabel);
  // An insensitive button emits no click, so neither onPrimary nor onRetry can run while the model
  // disables the action.
  primary_.set_sensitive(model.primaryActionEnabled);
  remindLater_.set_label(ru ? "Напомнить позже" : "Remind me later");
  remindLater_.set_visible(model.canRemindLater);
  downloadManually_.set_label(ru ? "Скачать вручную" : "Download manually");
  downloadManually_.set_visible(model.canDownloadManually);
  close_.set_label(ru ? "Закрыть" : "Close");
  close_.set_visible(model.canClose);
}

}  // namespace clientcore::updates

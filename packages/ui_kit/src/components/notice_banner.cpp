/*
 * Builds and draws a notice: the tone picks colours, a default icon and its spoken name, and the
 * constructor fills the parts from the inputs. Which optional buttons exist is settled once, at
 * construction, and padding, packing and focus order all follow from that. A theme change runs
 * restyle() again, which recomputes the colours, reloads the banner's own style sheet and sets the
 * outline that on_draw() paints under the children.
 */
#include "packages/ui_kit/src/components/notice_banner.h"

#include <atk/atk.h>

#include <algorithm>
#include <vector>

#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace brisel {

// Info leaves the switch and takes the last return, as would a value outside the enum. It is the
// one tone whose action colour differs from its icon colour: accent against secondary text.
NoticeBannerLook noticeBannerLook(const BriselColorTokens& t, BriselNoticeTone tone) {
  switch (tone) {
    case BriselNoticeTone::info:
      break;
    case BriselNoticeTone::success:
      return {t.success, t.toneSoft(t.success), t.success, "emblem-ok-symbolic", "Success"};
    case BriselNoticeTone::warning:
      return {t.warning, t.toneSoft(t.warning), t.warning, "dialog-warning-symbolic", "Warning"};
    case BriselNoticeTone::danger:
      return {t.danger, t.toneSoft(t.danger), t.danger, "dialog-error-symbolic", "Error"};
  }
  return {t.secondaryText, t.surface, t.accent, "dialog-information-symbolic", "Information"};
}

// The constructor asks whether a label was given, not what it holds, so an empty string still
// counts as a label.
bool noticeActionShown(bool hasActionLabel, bool hasAction) { return hasActionLabel && hasAction; }

// The buttons are at least 48 px wide and high and bring blank space of their own, so the side
// they stand on gets less padding. With both buttons the right is 2 and the bottom 4; with neither
// they are 14 and 12.
BannerPadding noticeBannerPadding(bool hasDismiss, bool actionShown) {
  return {14, 12, hasDismiss ? 2 : 14, actionShown ? 4 : 12};
}

// Overrides whatever tone and announce flag the caller set; message, icon and callbacks pass
// through unchanged.
BriselNoticeInputs briselErrorBanner(BriselNoticeInputs inputs) {
  inputs.tone = BriselNoticeTone::danger;
  inputs.announce = true;
  return inputs;
}

BriselNoticeBanner::BriselNoticeBanner(const BriselTheme& theme, BriselNoticeInputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10),
      inputs_(std::move(inputs)),
      look_(noticeBannerLook(theme.tokens(), inputs_.tone)),
      actionShown_(
          noticeActionShown(inputs_.actionLabel.has_value(), static_cast<bool>(inputs_.action))),
      css_(Gtk::CssProvider::create()),
      watch_(*this, [this](const BriselTheme& t) { restyle(t); }) {
  const BannerPadding pad = noticeBannerPadding(static_cast<bool>(inputs_.dismiss), actionShown_);
  set_valign(Gtk::ALIGN_START);
  // Fills css_ before the parts below attach it. look_ already holds the same tone's look, so the
  // icon name and label read later agree with these colours.
  restyle(theme);
  // The provider is added to each part's own style context, where it reaches that widget alone, so
  // banners of different tones can share class names. The priority one above the application's
  // lets these rules win over a sheet added at application level.
  auto style = [this](Gtk::Widget& w, const char* cls) {
    w.get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    w.get_style_context()->add_class(cls);
  };

  showSymbolicIcon(icon_, inputs_.iconName.value_or(look_.iconName), 20);
  icon_.set_valign(Gtk::ALIGN_START);
  icon_.set_margin_top(pad.top + 1);
  icon_.set_margin_start(pad.left);
  style(icon_, "brisel-notice-icon");
  // Named by its tone for every tone, whatever glyph the icon theme has.
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(icon_.gobj())), look_.iconLabel);
  pack_start(icon_, Gtk::PACK_SHRINK);

  message_.set_text(inputs_.message);
  message_.set_xalign(0);
  message_.set_line_wrap(true);
  message_.get_style_context()->add_class(BriselTheme::roleClass("body-medium"));
  style(message_, "brisel-notice-message");
  // The name is a copy of the text taken here, so code that changes the text through message() has
  // to set the name again.
  if (inputs_.announce) {
    AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(message_.gobj()));
    atk_object_set_role(node, ATK_ROLE_NOTIFICATION);
    atk_object_set_name(node, inputs_.message.c_str());
  }
  column_.set_margin_top(pad.top);
  column_.set_margin_bottom(pad.bottom);
  column_.pack_start(message_, Gtk::PACK_SHRINK);
  if (actionShown_) {
    action_.set_label(*inputs_.actionLabel);
    action_.set_relief(Gtk::RELIEF_NONE);
    action_.set_halign(Gtk::ALIGN_START);
    action_.get_style_context()->add_class("flat");
    action_.get_style_context()->add_class(BriselTheme::roleClass("label-large"));
    style(action_, "brisel-notice-action");
    // Calling the function without a check is sound here, as actionShown_ is true only when an
    // action was given.
    action_.signal_clicked().connect([this] { inputs_.action(); });
    column_.pack_start(action_, Gtk::PACK_SHRINK);
  }
  pack_start(column_, Gtk::PACK_EXPAND_WIDGET);

  if (inputs_.dismiss) {
    auto* close = Gtk::make_managed<Gtk::Image>();
    showSymbolicIcon(*close, "window-close-symbolic", 18);
    dismiss_.add(*close);
    dismiss_.set_relief(Gtk::RELIEF_NONE);
    dismiss_.set_valign(Gtk::ALIGN_START);
    dismiss_.get_style_context()->add_class("flat");
    // The toolkit's own translation of its close button, also the button's name.
    const char* closeLabel = g_dgettext("gtk30", "Close");
    dismiss_.set_tooltip_text(closeLabel);
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(dismiss_.gobj())), closeLabel);
    hideFromAssistiveTechnology(*close);
    style(dismiss_, "brisel-notice-dismiss");
    dismiss_.signal_clicked().connect([this] { inputs_.dismiss(); });
    pack_start(dismiss_, Gtk::PACK_SHRINK);
  }
  // The right padding goes to whichever part stands last in the row: 2 on the dismiss button, or
  // 14 on the text column.
  if (inputs_.dismiss) {
    dismiss_.set_margin_end(pad.right);
  } else {
    column_.set_margin_end(pad.right);
  }
}

void BriselNoticeBanner::restyle(const BriselTheme& theme) {
  const BriselColorTokens& t = theme.tokens();
  look_ = noticeBannerLook(t, inputs_.tone);
  // Cleared first, so leaving high contrast also drops the outline.
  outline_.reset();
  if (theme.highContrast()) outline_ = t.strongHairline;
  // The tone's colours go to this banner's own parts only.
  css_->load_from_data(".brisel-notice-icon { color: " + look_.tone.css() +
                       "; }\n.brisel-notice-action { color: " + look_.action.css() +
                       "; padding: 0; min-height: 48px; min-width: 48px; border-radius: 0; }\n"
                       ".brisel-notice-dismiss { color: " +
                       t.tertiaryText.css() +
                       "; padding: 0; min-height: 48px; min-width: 48px; }\n"
                       ".brisel-notice-message { color: " +
                       t.primaryText.css() + "; }\n");
}

bool BriselNoticeBanner::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  // The box paints its own rounded background, so this has to come before the base class draws the
  // children, or it would cover them.
  BriselTokens::continuous(12).appendPath(cr, 0, 0, w, h);
  setSourceColor(cr, look_.background);
  cr->fill();
  if (outline_) strokeInsideOutline(cr, 12, w, h, *outline_);
  return Gtk::Box::on_draw(cr);
}

bool BriselNoticeBanner::on_focus(Gtk::DirectionType direction) {
  // GTK orders focus by position, which puts the dismiss button at the top right before the
  // action under the message; the banner reads message, action, dismiss.
  if (direction != Gtk::DIR_TAB_FORWARD && direction != Gtk::DIR_TAB_BACKWARD) {
    return Gtk::Box::on_focus(direction);
  }
  std::vector<Gtk::Widget*> order;
  if (actionShown_) order.push_back(&action_);
  if (inputs_.dismiss) order.push_back(&dismiss_);
  if (direction == Gtk::DIR_TAB_BACKWARD) std::reverse(order.begin(), order.end());
  // Starts after the focused button, or at the first one when focus comes from outside. Going
  // forward from the action, next is 1 and the dismiss button is tried; from the dismiss button
  // next is 2, the loop is skipped, and returning false lets focus leave the banner.
  std::size_t next = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i]->is_focus()) next = i + 1;
  }
  for (; next < order.size(); ++next) {
    if (order[next]->child_focus(direction)) return true;
  }
  return false;
}

}  // namespace brisel

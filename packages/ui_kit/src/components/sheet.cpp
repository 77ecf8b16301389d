/*
 * Builds and paints the frame of a bottom sheet. The constructor packs the content, directly or
 * inside a scrolled window, and lowers it by the space the handle takes; on_draw paints the
 * surface, then the handle, and lets the box draw its child on top. Both colours sit in members
 * that the theme watch replaces, and drawing reads them from there.
 */
#include "packages/ui_kit/src/components/sheet.h"

#include <atk/atk.h>

#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace brisel {
namespace {

constexpr int kHandleWidth = 36;
constexpr int kHandleHeight = 5;
constexpr int kHandleTop = 8;
constexpr int kHandleBelow = 14;

BriselColor sheetBackground(const BriselColorTokens& t) { return t.raisedSurface; }
BriselColor sheetHandle(const BriselColorTokens& t) { return t.tertiaryText.withAlpha(110); }

}  // namespace

BriselSheet::BriselSheet(const BriselTheme& theme, Gtk::Widget& content,
                         BriselPadding contentPadding, bool scrollable,
                         const std::string& accessibleLabel)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      background_(sheetBackground(theme.tokens())),
      handle_(sheetHandle(theme.tokens())),
      watch_(*this, [this](const BriselTheme& t) {
        background_ = sheetBackground(t.tokens());
        handle_ = sheetHandle(t.tokens());
      }) {
  AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  atk_object_set_role(node, ATK_ROLE_DIALOG);
  if (!accessibleLabel.empty()) atk_object_set_name(node, accessibleLabel.c_str());

  applyPadding(content, contentPadding);
  // The margin goes on whatever is packed: 8 + 5 + 14 = 27 more than it had. On the scroller
  // rather than the content, it keeps the handle's strip clear while the content scrolls.
  Gtk::Widget* body = &content;
  if (scrollable) {
    scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // Without this the scroller asks only for its own small height, and a short sheet would not
    // grow to fit its content.
    scroll_.set_propagate_natural_height(true);
    scroll_.add(content);
    body = &scroll_;
  }
  // Room for the handle that on_draw paints above the content.
  body->set_margin_top(body->get_margin_top() + kHandleTop + kHandleHeight + kHandleBelow);
  pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
}

bool BriselSheet::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  BriselContinuousShape shape = BriselTokens::continuous(24);
  shape.squareBottom = true;
  shape.appendPath(cr, 0, 0, get_allocated_width(), get_allocated_height());
  setSourceColor(cr, background_);
  cr->fill();
  // The grab handle: a 36 x 5 stadium, centred, 8 below the top.
  const double x = (get_allocated_width() - kHandleWidth) / 2.0;
  // In a sheet 360 wide, x is 162 and the handle spans 162 to 198.
  BriselTokens::continuous(kHandleHeight / 2.0)
      .appendPath(cr, x, kHandleTop, kHandleWidth, kHandleHeight);
  setSourceColor(cr, handle_);
  cr->fill();
  return Gtk::Box::on_draw(cr);
}

}  // namespace brisel

#include "packages/ui_kit/src/components/sheet.h"

#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace brisel {

BriselSheet::BriselSheet(const BriselTheme& theme, Gtk::Widget& content,
                         BriselPadding contentPadding, bool scrollable)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      background_(theme.tokens().canvas),
      handle_(theme.tokens().tertiaryText.withAlpha(110)) {
  grab_.set_size_request(36, 5);
  grab_.set_halign(Gtk::ALIGN_CENTER);
  grab_.set_margin_top(8);
  grab_.set_margin_bottom(14);
  grab_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    BriselTokens::continuous(1000).appendPath(cr, 0, 0, grab_.get_allocated_width(),
                                              grab_.get_allocated_height());
    setSourceColor(cr, handle_);
    cr->fill();
    return true;
  });
  pack_start(grab_, Gtk::PACK_SHRINK);

  applyPadding(content, contentPadding);
  if (scrollable) {
    scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll_.set_propagate_natural_height(true);
    scroll_.add(content);
    pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
  } else {
    pack_start(content, Gtk::PACK_EXPAND_WIDGET);
  }
}

bool BriselSheet::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  BriselContinuousShape shape = BriselTokens::continuous(24);
  shape.squareBottom = true;
  shape.appendPath(cr, 0, 0, get_allocated_width(), get_allocated_height());
  setSourceColor(cr, background_);
  cr->fill();
  return Gtk::Box::on_draw(cr);
}

}  // namespace brisel

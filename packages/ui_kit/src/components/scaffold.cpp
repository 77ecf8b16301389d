/*
 * Lays a page out as a vertical column inside an overlay and paints the canvas colour beneath it.
 * The constructor settles the layout once; a later theme change only replaces the stored colour
 * that the draw handler reads.
 */
#include "packages/ui_kit/src/components/scaffold.h"

#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace brisel {

BriselScaffold::BriselScaffold(const BriselTheme& theme, Gtk::Widget& body, BriselScaffoldMode mode,
                               Gtk::Widget* bottomBar, std::optional<std::string> largeTitle,
                               bool extendBody)
    : mode_(mode),
      canvas_(theme.tokens().canvas),
      watch_(*this, [this](const BriselTheme& t) { canvas_ = t.tokens().canvas; }) {
  if (largeTitle) {
    title_ = std::make_unique<BriselLargeTitle>(*largeTitle);
    column_.pack_start(*title_, Gtk::PACK_SHRINK);
  }
  column_.pack_start(body, Gtk::PACK_EXPAND_WIDGET);
  add(column_);
  if (bottomBar == nullptr) return;
  if (extendBody) {
    // The body runs on under the bar, which lies over its bottom edge.
    bottomBar->set_valign(Gtk::ALIGN_END);
    add_overlay(*bottomBar);
  } else {
    column_.pack_end(*bottomBar, Gtk::PACK_SHRINK);
  }
}

bool BriselScaffold::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  setSourceColor(cr, canvas_);
  cr->paint();
  // The base handler draws the children, so the canvas has to be painted before this call or it
  // would cover them.
  return Gtk::Overlay::on_draw(cr);
}

}  // namespace brisel

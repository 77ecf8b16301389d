/*
 * Draws an optional fill behind one part. The constructor fixes the requested size, setFill swaps
 * the colour and queues a redraw, and on_draw paints the fill before the base class draws.
 */
#include "packages/ui_kit/src/components/tile.h"

#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace brisel {

BriselTile::BriselTile(int width, int height, double radius, std::optional<BriselColor> fill)
    : Glib::ObjectBase(kSemanticsTypeName),
      BriselSemanticsBox({.role = ATK_ROLE_REDUNDANT_OBJECT}),
      radius_(radius),
      fill_(fill) {
  set_size_request(width, height);
  // A size request is only a minimum: without centring, the tile could be stretched, and the fill
  // follows the allocated size.
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

void BriselTile::setFill(std::optional<BriselColor> fill) {
  fill_ = fill;
  queue_draw();
}

bool BriselTile::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (fill_) {
    BriselTokens::continuous(radius_).appendPath(cr, 0, 0, get_allocated_width(),
                                                 get_allocated_height());
    setSourceColor(cr, *fill_);
    cr->fill();
  }
  return BriselSemanticsBox::on_draw(cr);
}

}  // namespace brisel

#pragma once

#include <optional>

#include "packages/ui_kit/src/components/semantics_box.h"
#include "packages/ui_kit/src/theme/color_tokens.h"

namespace brisel {

// A fixed-size square or stadium with continuous corners that holds one part centred: the icon
// tile of a settings row, the flag tile of a server card, the indicator of a navigation item.
// It is decoration: one redundant node for assistive technology, without the part's.
class BriselTile : public BriselSemanticsBox {
 public:
  BriselTile(int width, int height, double radius, std::optional<BriselColor> fill);

  void setFill(std::optional<BriselColor> fill);
  std::optional<BriselColor> fill() const { return fill_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double radius_;
  std::optional<BriselColor> fill_;
};

}  // namespace brisel

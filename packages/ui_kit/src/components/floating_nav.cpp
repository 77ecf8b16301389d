#include "packages/ui_kit/src/components/floating_nav.h"

namespace brisel {

double floatingNavContentClearance(NavBarLook look, double bottomPadding) {
  if (look == NavBarLook::anchored) return bottomPadding + 68 + 16;
  return 62 + (bottomPadding > 0 ? bottomPadding : 12) + 16;
}

}  // namespace brisel

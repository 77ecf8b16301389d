#pragma once

namespace brisel {

enum class NavBarLook { capsule, anchored };

// The desktop is never iOS or macOS, so the bar is always the anchored one here; the capsule
// look is kept for the clearance rule alone.
inline constexpr NavBarLook kDesktopNavBarLook = NavBarLook::anchored;

// The bottom space scrolling content leaves free so the navigation does not cover it.
double floatingNavContentClearance(NavBarLook look, double bottomPadding);

}  // namespace brisel

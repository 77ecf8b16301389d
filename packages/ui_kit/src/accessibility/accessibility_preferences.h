#pragma once

#include <gtk/gtk.h>

namespace brisel {

// The desktop's accessibility choices the kit follows.
struct BriselAccessibilityPreferences {
  bool reduceMotion = false;
  bool highContrast = false;
  bool accessibleNavigation = false;

  // Read from the desktop's settings; all false when there are none. The desktop has no
  // accessible-navigation switch, so that flag stays false here.
  static BriselAccessibilityPreferences of(GtkSettings* settings);
};

}  // namespace brisel

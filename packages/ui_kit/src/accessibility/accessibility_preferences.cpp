#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"

#include <string_view>

namespace brisel {

BriselAccessibilityPreferences BriselAccessibilityPreferences::of(GtkSettings* settings) {
  BriselAccessibilityPreferences prefs;
  if (settings == nullptr) return prefs;
  gboolean animations = TRUE;
  gchar* themeName = nullptr;
  g_object_get(settings, "gtk-enable-animations", &animations, "gtk-theme-name", &themeName,
               nullptr);
  prefs.reduceMotion = !animations;
  // The desktop selects high contrast by switching to a theme of that name.
  prefs.highContrast = themeName != nullptr &&
                       std::string_view(themeName).find("HighContrast") != std::string_view::npos;
  g_free(themeName);
  return prefs;
}

}  // namespace brisel

/*
 * Reads two desktop settings from GtkSettings on demand and wakes listeners when either one
 * changes. Nothing is cached and the notification carries no value, so a listener has to call the
 * getters again.
 */
#include "engine/accessibility_settings.h"

#include <glib.h>

namespace engine {

AccessibilitySettings::AccessibilitySettings(GtkSettings* settings)
    : settings_(settings),
      animations_(settings, "notify::gtk-enable-animations",
                  G_CALLBACK(&AccessibilitySettings::onChanged), this),
      theme_(settings, "notify::gtk-theme-name", G_CALLBACK(&AccessibilitySettings::onChanged),
             this) {}

void AccessibilitySettings::onChanged(GObject*, GParamSpec*, gpointer self) {
  static_cast<AccessibilitySettings*>(self)->listeners_.notify();
}

bool AccessibilitySettings::animationsDisabled() const {
  // Has to be a gboolean: g_object_get writes an int-sized value here, which a C++ bool could not
  // hold.
  gboolean enabled = TRUE;
  g_object_get(settings_, "gtk-enable-animations", &enabled, nullptr);
  return !enabled;
}

bool AccessibilitySettings::highContrast() const {
  g_autofree gchar* theme = nullptr;
  // g_object_get hands over a new copy of the string, which g_autofree releases on both returns.
  g_object_get(settings_, "gtk-theme-name", &theme, nullptr);
  if (theme == nullptr) {
    return false;
  }
  // The desktop's high-contrast themes are "HighContrast" and "HighContrastInverse".
  g_autofree gchar* folded = g_ascii_strdown(theme, -1);
  return g_str_has_prefix(folded, "highcontrast");
}

}  // namespace engine

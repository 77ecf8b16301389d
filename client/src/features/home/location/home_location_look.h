#pragma once

// What the home's location and update widgets draw with: the string table, the theme and the
// desktop's accessibility choices.

#include <memory>

#include "client/l10n/app_localizations.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::home {

struct HomeLocationLook {
  std::shared_ptr<const l10n::AppLocalizations> l10n;
  brisel::BriselTheme theme;
  brisel::BriselAccessibilityPreferences prefs;

  bool russian() const { return l10n->isRussian(); }
  // Reduced motion and accessible navigation both ask for the short, plain transitions.
  bool reduceMotion() const { return prefs.reduceMotion || prefs.accessibleNavigation; }
};

}  // namespace clientcore::home

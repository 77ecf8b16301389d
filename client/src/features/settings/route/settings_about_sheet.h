#pragma once

// The About sheet: brand, version, build and the update box, drawn again for each verdict. It
// reads the verdict and runs the check through its inputs, so it can be shown without the
// application around it.

#include <gtkmm/box.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/future.h"
#include "client/l10n/app_localizations.h"
#include "client/src/features/settings/route/settings_route_controller.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/components/sheet.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::settings {

struct SettingsAboutSheetInputs {
  std::shared_ptr<const l10n::AppLocalizations> l10n;
  // The update controller's current verdict, if any.
  std::function<std::optional<updates::UpdateRequirementState>()> verdict;
  // A forced evaluation; completes with the verdict it published.
  std::function<base::async::Future<updates::UpdateRequirementState>()> evaluate;
  // The sheet closes and the home offers the update.
  std::function<void()> onUpdate;
};

class SettingsAboutSheet final : public Gtk::Box {
 public:
  SettingsAboutSheet(const brisel::BriselTheme& theme, brisel::BriselAccessibilityPreferences prefs,
                     SettingsAboutSheetInputs inputs);
  ~SettingsAboutSheet() override;

  // Draws the current verdict again.
  void render();
  AboutDisplayState state() const;
  // The action button with the verdict of the last drawing.
  void handleUpdateAction(std::optional<updates::UpdateRequirementState> last);

 private:
  void add(std::unique_ptr<Gtk::Widget> w);
  std::optional<updates::UpdateRequirementState> verdict() const;

  const brisel::BriselTheme& theme_;
  brisel::BriselAccessibilityPreferences prefs_;
  SettingsAboutSheetInputs inputs_;
  bool checking_ = false;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 10};
  std::vector<std::unique_ptr<Gtk::Widget>> parts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace clientcore::settings

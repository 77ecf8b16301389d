#pragma once

// The Settings tab's widget: the desktop frame around a loading indicator or the scrolling list
// of sections, with the error banner on top and the version footer below. Built once; render()
// updates texts, switches and visibility in place from the controller's view.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <map>
#include <memory>
#include <vector>

#include "client/src/features/settings/presentation/settings_screen_model.h"
#include "client/src/features/shell/desktop_shell_scaffold.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/components/notice_banner.h"
#include "packages/ui_kit/src/components/row_value.h"
#include "packages/ui_kit/src/components/settings_row.h"
#include "packages/ui_kit/src/components/toggle_switch.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::settings {

class SettingsScreen : public Gtk::Box {
 public:
  SettingsScreen(const brisel::BriselTheme& theme, brisel::BriselAccessibilityPreferences prefs,
                 shell::DesktopShellScaffoldInputs frame,
                 std::shared_ptr<SettingsScreenController> controller);
  ~SettingsScreen() override;

  void render(const SettingsScreenView& view);
  shell::DesktopShellScaffold& frame() { return *frame_; }
  // The row's widget, for tests.
  brisel::BriselSettingsRow* row(SettingsRowId id);
  brisel::BriselToggleSwitch* toggle(SettingsRowId id);
  Gtk::Label* value(SettingsRowId id);
  bool bannerShown() const { return banner_ && banner_->get_visible(); }
  std::string bannerText();

 private:
  struct Row;
  void build(const SettingsScreenView& view);

  const brisel::BriselTheme& theme_;
  brisel::BriselAccessibilityPreferences prefs_;
  std::shared_ptr<SettingsScreenController> controller_;
  Gtk::Stack body_;
  Gtk::Box loading_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Spinner spinner_;
  Gtk::Label loadingLabel_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 24};
  // The list is taller than the narrowest window, most of all at large text.
  Gtk::ScrolledWindow listScroll_;
  std::unique_ptr<brisel::BriselNoticeBanner> banner_;
  Gtk::Label footer_;
  std::vector<std::unique_ptr<Gtk::Widget>> owned_;
  std::map<SettingsRowId, std::unique_ptr<Row>> rows_;
  std::unique_ptr<shell::DesktopShellScaffold> frame_;
  std::optional<SettingsScreenView> shown_;
};

}  // namespace clientcore::settings

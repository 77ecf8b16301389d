#pragma once

// The per-app VPN sheet: three mode cards, the selection with its presets, the installed apps
// with a search, the ids typed by hand, the warnings and Save. It draws its model; only other
// platforms open it (this Linux client has no app inventory and no per-app rules).

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "client/src/features/settings/presentation/app_split_tunnel_sheet_model.h"
#include "client/src/features/shell/modal_presenter.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::settings {

// A tappable mode card: icon, title, description and a radio mark; announced as one of a group
// of exclusive choices.
class ModeOption : public Gtk::RadioButton {
 public:
  ModeOption(const brisel::BriselTheme& theme, const std::string& icon, const std::string& title,
             const std::string& description, bool selected);

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
};

// One installed app: a round avatar with the label's first character, the label, the id and a
// check box.
class AppRow : public Gtk::Box {
 public:
  AppRow(const brisel::BriselTheme& theme, const InstalledAppInfo& app, bool selected,
         std::function<void(bool)> changed);
  Gtk::CheckButton& check() { return check_; }

 private:
  Gtk::CheckButton check_;
};

// A bordered, rounded box with a shield icon and a text.
class InfoCallout : public Gtk::Box {
 public:
  InfoCallout(const brisel::BriselTheme& theme, const std::string& icon, const std::string& text);
};

// The avatar's letter: the first grapheme of the trimmed label in upper case, "?" for none.
std::string appAvatarLetter(const std::string& label);

class AppSplitTunnelSheet : public Gtk::Box {
 public:
  AppSplitTunnelSheet(const brisel::BriselTheme& theme, bool russian,
                      brisel::BriselAccessibilityPreferences prefs,
                      runtime::AppSplitTunnelConfig initialConfig,
                      std::vector<InstalledAppInfo> installedApps, bool lockdownEnabled,
                      std::function<void(std::optional<runtime::AppSplitTunnelConfig>)> close);

  const AppSplitTunnelSheetModel& model() const { return model_; }
  Gtk::TextView& packagesField() { return packages_; }
  Gtk::Entry& searchField() { return search_; }

 private:
  void render();
  void syncPackagesField();

  const brisel::BriselTheme& theme_;
  bool russian_;
  brisel::BriselAccessibilityPreferences prefs_;
  AppSplitTunnelSheetModel model_;
  std::function<void(std::optional<runtime::AppSplitTunnelConfig>)> close_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box dynamic_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box apps_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box appRows_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Entry search_;
  Gtk::Expander manual_;
  Gtk::Box manualBody_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::TextView packages_;
  Gtk::Label hint_;
  Gtk::Box footer_{Gtk::ORIENTATION_VERTICAL, 12};
  bool syncing_ = false;
};

// Shows the sheet over the stored rules (normalised for Android first); completes with the
// edited rules on Save, or with none when it was cancelled or dismissed.
base::async::Future<std::optional<runtime::AppSplitTunnelConfig>> showAppSplitTunnelSheet(
    shell::ModalPresenter& modal, const brisel::BriselTheme& theme, bool russian,
    brisel::BriselAccessibilityPreferences prefs, const runtime::AppSplitTunnelConfig& stored,
    std::vector<InstalledAppInfo> installedApps, bool lockdownEnabled);

}  // namespace clientcore::settings

#pragma once

// What the per-app VPN sheet holds without a display: the mode, the text of the id field (the
// one source of the selection) and the search text; every list, count, warning and the draft
// rules are derived from these three. The sheet edits Android package ids; this Linux client
// never shows it, but its rules are the same everywhere.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/src/core/runtime/app_split_tunnel_config.h"
#include "client/src/features/settings/data/app_presets.h"

namespace clientcore::settings {

namespace app_split_tunnel_texts {
std::string title(bool ru);
std::string subtitle(bool ru);
std::string modeTitle(runtime::AppSplitTunnelMode mode, bool ru);
std::string modeDescription(runtime::AppSplitTunnelMode mode, bool ru);
// "settings.app_split_tunnel.mode." and the member name.
std::string modeKey(runtime::AppSplitTunnelMode mode);
std::string lockdownWarning(bool ru);
std::string clear(bool ru);
// The label of a category chip; Russian when no language is known.
std::string categoryPresetLabel(const std::string& presetId, std::optional<bool> ru);
std::string installedApps(bool ru);
std::string searchHint(bool ru);
std::string nothingFound(bool ru);
std::string addManually(bool ru);
std::string appIds(bool ru);
std::string appIdsHelp(bool ru);
std::string appIdsHint();
std::string reconnectNote(bool ru);
std::string cancel(bool ru);
std::string save(bool ru);
}  // namespace app_split_tunnel_texts

class AppSplitTunnelSheetModel {
 public:
  // `initialConfig` is the stored rules already normalised for Android.
  AppSplitTunnelSheetModel(runtime::AppSplitTunnelConfig initialConfig,
                           std::vector<InstalledAppInfo> installedApps, bool lockdownEnabled);

  runtime::AppSplitTunnelMode mode() const { return mode_; }
  const std::string& packagesText() const { return packagesText_; }
  const std::string& searchText() const { return searchText_; }
  const std::vector<InstalledAppInfo>& installedApps() const { return installedApps_; }
  bool lockdownEnabled() const { return lockdownEnabled_; }

  // The ids of the text: split at line breaks and commas, trimmed, the first spelling of each
  // case-insensitive id kept.
  std::vector<std::string> selectedPackageIds() const;
  std::set<std::string> selectedPackageKeys() const;
  bool isSelected(const InstalledAppInfo& app) const;
  runtime::AppSplitTunnelConfig draftConfig() const;
  std::vector<InstalledAppInfo> filteredInstalledApps() const;
  std::vector<std::string> domesticPresetPackages() const;
  // Chips only while the selected apps skip the VPN.
  bool offersPresets() const { return mode_ == runtime::AppSplitTunnelMode::excludeOnly; }
  // "Selected apps: 2" or "Nothing selected".
  std::string selectionLine(bool ru) const;
  // "Russian apps without VPN · 3".
  std::string domesticPresetLabel(bool ru) const;
  std::vector<std::string> validationMessages(bool ru) const;
  bool canSave() const;
  // The manual section starts open when there is no app list.
  bool manualOpenAtStart() const { return installedApps_.empty(); }

  void setMode(runtime::AppSplitTunnelMode mode) { mode_ = mode; }
  // The person typed in the id field.
  void setPackagesText(std::string text);
  void setSearchText(std::string text) { searchText_ = std::move(text); }
  void setPackageSelected(const std::string& packageId, bool selected);
  void clearSelection();
  void applyDomesticPreset();
  void applyCategoryPreset(const DomesticAppCategoryPreset& preset);
  // The rules the sheet closes with on Save.
  runtime::AppSplitTunnelConfig save() const;

 private:
  void setPackageList(const std::vector<std::string>& ids);

  std::vector<InstalledAppInfo> installedApps_;
  bool lockdownEnabled_;
  runtime::AppSplitTunnelMode mode_ = runtime::AppSplitTunnelMode::none;
  std::string packagesText_;
  std::string searchText_;
};

}  // namespace clientcore::settings

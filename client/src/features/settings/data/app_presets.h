#pragma once

// The installed-app list for per-app rules and the domestic app presets that pick installed
// apps to bypass the tunnel. Both matter only where the host is Android; this desktop client has
// no inventory host, so the list is always empty here.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "packages/tunnel_api/tunnel_api.h"

namespace clientcore::settings {

struct InstalledAppInfo {
  std::string packageId;
  std::string label;

  // None for a missing record or one whose package id, trimmed, is not an Android package id;
  // otherwise the trimmed id with the cleaned label.
  static std::optional<InstalledAppInfo> fromHostRecord(
      const std::optional<tunnel_api::LaunchableAppInfo>& record);

  bool operator==(const InstalledAppInfo&) const = default;
};

// The host's label made fit for a list: control, zero-width and direction marks become spaces,
// white space runs become one space, ends are trimmed, at most 80 UTF-16 units are kept; an empty
// result gives the package id.
std::string _normalizeLaunchableAppLabel(std::string_view label, std::string_view packageId);

class AppInventoryService {
 public:
  // Sorted by label; never fails for a missing or failing host. Empty unless the platform is
  // "android", and empty there too while no inventory host answers.
  base::async::Future<std::vector<InstalledAppInfo>> listLaunchableApps(
      std::optional<std::string> platform = std::nullopt) const;
};

extern const base::state::Provider<std::shared_ptr<const AppInventoryService>>
    appInventoryServiceProvider;

// Lower-case Android package ids of domestic apps (banks, payments, government services, shops,
// transport, telecom, media).
const std::set<std::string>& domesticAppPresetPackageIds();

// One built-in category of domestic apps: its id, its icon, the ids it holds and the few key ids
// offered when none of them is installed.
struct DomesticAppCategoryPreset {
  std::string id;
  // "creditCard", "verifiedUser" or "taxi".
  std::string icon;
  std::set<std::string> packageIds;
  std::vector<std::string> keyPackageIds;
};

// "banks_and_pay", "gov_and_tax" and "daily_and_taxi", in this order; their ids are drawn from
// the domestic table.
const std::vector<DomesticAppCategoryPreset>& domesticAppCategoryPresets();

// The installed ids whose trimmed, lower-cased form is in the preset, unchanged (repeats kept),
// in ascending order.
std::vector<std::string> installedPackagesMatchingPreset(const std::vector<std::string>& installed,
                                                         const std::set<std::string>& preset);
std::vector<std::string> installedDomesticPresetPackages(const std::vector<std::string>& installed);

// The installed members of a category preset; when none is installed, the preset's whole list
// in its own order.
std::vector<std::string> resolveDomesticCategoryPresetPackages(
    const std::vector<std::string>& presetPackages, const std::vector<std::string>& installed,
    const std::set<std::string>& presetIds);

}  // namespace clientcore::settings

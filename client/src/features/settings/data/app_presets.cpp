/*
 * Turns host app records into a package id with a displayable label, and picks the installed
 * packages that belong to a preset. A record's id is trimmed and validated before its label is
 * cleaned, with the id as the fallback label. Preset lookups share one matching helper, which
 * ignores ASCII case and outer spaces but returns the installed ids as they were given. The
 * patterns and tables are built on first use and then kept.
 */
#include "client/src/features/settings/data/app_presets.h"

#include <algorithm>

#include "base/text/text.h"
#include "client/src/core/runtime/app_split_tunnel_config.h"
#include "client/src/core/text/js_regex.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::settings {

namespace {

// Counted in UTF-16 units, so a character outside the basic plane, such as most emoji, uses two of
// the 80.
constexpr size_t kAppLabelMaxUnits = 80;

// Control characters and invisible Unicode formatting marks, including those that change text
// direction; left in, they could make a label look blank or display out of order.
const text::JsRegex& appLabelControlChars() {
  static const text::JsRegex kPattern(
      "[\\x00-\\x1F\\x7F\\x{200B}-\\x{200F}\\x{202A}-\\x{202E}\\x{2060}-\\x{206F}]");
  return kPattern;
}

const text::JsRegex& appLabelWhitespace() {
  static const text::JsRegex kPattern("\\s+");
  return kPattern;
}

}  // namespace

// Gives nothing without a record or with an invalid id. A bad label never rejects the app.
std::optional<InstalledAppInfo> InstalledAppInfo::fromHostRecord(
    const std::optional<tunnel_api::LaunchableAppInfo>& record) {
  if (!record) return std::nullopt;
  std::string packageId(base::text::trimSpace(record->packageId));
  if (!runtime::AppSplitTunnelConfig::isValidAndroidPackageId(packageId)) return std::nullopt;
  // Must run before packageId is moved into the result, as it reads the id.
  std::string label = _normalizeLaunchableAppLabel(record->label, packageId);
  return InstalledAppInfo{std::move(packageId), std::move(label)};
}

std::string _normalizeLaunchableAppLabel(std::string_view label, std::string_view packageId) {
  // Replaced by a space, not removed, so that the words around it stay apart. The next step joins
  // runs: a tab and a zero-width space between "My" and "App" become two spaces, then one.
  std::string cleaned = appLabelControlChars().replaceAll(label, " ");
  cleaned = appLabelWhitespace().replaceAll(cleaned, " ");
  std::string_view trimmed = base::text::trimSpace(cleaned);
  if (trimmed.empty()) return std::string(packageId);
  if (text::utf16Length(trimmed) > kAppLabelMaxUnits) {
    // The cut can end on a space, so it is trimmed again: 79 letters, a space and more text give
    // 79 units, not 80.
    trimmed = base::text::trimSpace(text::utf16Prefix(trimmed, kAppLabelMaxUnits));
  }
  return std::string(trimmed);
}

base::async::Future<std::vector<InstalledAppInfo>> AppInventoryService::listLaunchableApps(
    std::optional<std::string> platform) const {
  // No host channel offers the inventory in this client: off Android nothing is asked, and on
  // Android a missing host answers the empty list as well.
  (void)platform;
  return base::async::Future<std::vector<InstalledAppInfo>>::ready({});
}

const base::state::Provider<std::shared_ptr<const AppInventoryService>> appInventoryServiceProvider(
    "appInventoryServiceProvider", [](base::state::Ref&) {
      static const auto kService = std::make_shared<const AppInventoryService>();
      return kService;
    });

// The ids must be lower case, since an installed id is lowered before the lookup and an entry with
// a capital would never match.
const std::set<std::string>& domesticAppPresetPackageIds() {
  // The desktop client never applies these; the table holds the examples the presets are known
  // by, which is all the matching needs to be exercised here.
  static const std::set<std::string> kIds = {
      "ru.sberbankmobile",   "com.idamob.tinkoff.android",
      "ru.nspk.mirpay",      "com.ifellow.gosuslugi.pgu",
      "ru.fns.lkfl",         "ru.mos.app",
      "ru.ozon.app.android", "com.wildberries.ru",
      "ru.yandex.taxi",      "ru.rzd.pass",
      "ru.mts.mymts",        "com.vkontakte.android",
      "ru.rutube.app",
  };
  return kIds;
}

const std::vector<DomesticAppCategoryPreset>& domesticAppCategoryPresets() {
  static const std::vector<DomesticAppCategoryPreset> kPresets = {
      {"banks_and_pay",
       "creditCard",
       {"ru.sberbankmobile", "com.idamob.tinkoff.android", "ru.nspk.mirpay"},
       {"ru.sberbankmobile", "com.idamob.tinkoff.android", "ru.nspk.mirpay"}},
      {"gov_and_tax",
       "verifiedUser",
       {"com.ifellow.gosuslugi.pgu", "ru.fns.lkfl", "ru.mos.app"},
       {"com.ifellow.gosuslugi.pgu", "ru.fns.lkfl"}},
      {"daily_and_taxi",
       "taxi",
       {"ru.ozon.app.android", "com.wildberries.ru", "ru.yandex.taxi", "ru.rzd.pass"},
       {"ru.yandex.taxi", "ru.ozon.app.android", "com.wildberries.ru"}},
  };
  return kPresets;
}

std::vector<std::string> installedPackagesMatchingPreset(const std::vector<std::string>& installed,
                                                         const std::set<std::string>& preset) {
  std::vector<std::string> matching;
  for (const std::string& id : installed) {
    // Only the lookup uses the trimmed, lowered form. Duplicates in the installed list are kept.
    if (preset.contains(base::text::asciiLower(base::text::trimSpace(id)))) matching.push_back(id);
  }
  std::sort(matching.begin(), matching.end());
  return matching;
}

std::vector<std::string> installedDomesticPresetPackages(
    const std::vector<std::string>& installed) {
  return installedPackagesMatchingPreset(installed, domesticAppPresetPackageIds());
}

// Falls back to presetPackages unfiltered when nothing matches, so the result may then name
// packages that are not installed. With one match, only that one is returned.
std::vector<std::string> resolveDomesticCategoryPresetPackages(
    const std::vector<std::string>& presetPackages, const std::vector<std::string>& installed,
    const std::set<std::string>& presetIds) {
  std::vector<std::string> matching = installedPackagesMatchingPreset(installed, presetIds);
  return matching.empty() ? presetPackages : matching;
}

}  // namespace clientcore::settings

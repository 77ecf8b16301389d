/*
 * Turns the id text into per-app rules and back. Selection queries parse the text afresh, and ids
 * are matched by one lower-case key, so typed lines, ticked rows and presets agree on what counts
 * as the same app. Edits by row or preset read the current ids, change the list and write it back
 * one per line, while typed text is stored as it is. The draft passes through the Android
 * normaliser, whose error codes become the warnings and whose active state decides whether Save is
 * allowed. Off bypasses those checks and saves a fixed value.
 */
#include "client/src/features/settings/presentation/app_split_tunnel_sheet_model.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "base/text/text.h"

namespace clientcore::settings {

using runtime::AppSplitTunnelConfig;
using runtime::AppSplitTunnelMode;

namespace app_split_tunnel_texts {
std::string title(bool ru) { return ru ? "VPN для приложений" : "Per-app VPN"; }
std::string subtitle(bool ru) {
  return ru ? "Выберите, какие приложения работают без VPN или только через него"
            : "Choose which apps skip the VPN or use only it";
}
std::string modeTitle(AppSplitTunnelMode mode, bool ru) {
  switch (mode) {
    case AppSplitTunnelMode::none:
      return ru ? "Выключено" : "Off";
    case AppSplitTunnelMode::excludeOnly:
      return ru ? "Без VPN" : "Without VPN";
    case AppSplitTunnelMode::includeOnly:
      return ru ? "Только через VPN" : "VPN only";
  }
  // Serves a value that matches no case. With no default label, a compiler that checks enum
  // switches can point out a mode added later.
  return "";
}
std::string modeDescription(AppSplitTunnelMode mode, bool ru) {
  switch (mode) {
    case AppSplitTunnelMode::none:
      return ru ? "Без правил — автоматический режим" : "No app rules — automatic mode";
    case AppSplitTunnelMode::excludeOnly:
      return ru ? "Выбранные приложения работают без VPN, остальные — в автоматическом режиме."
                : "Selected apps skip the VPN. Others work automatically.";
    case AppSplitTunnelMode::includeOnly:
      return ru ? "Через VPN работают только выбранные приложения. Остальной трафик идёт "
                  "напрямую, без защиты."
                : "Only selected apps use the VPN. Everything else goes direct, unprotected.";
  }
  return "";
}
std::string modeKey(AppSplitTunnelMode mode) {
  switch (mode) {
    case AppSplitTunnelMode::none:
      return "settings.app_split_tunnel.mode.none";
    case AppSplitTunnelMode::excludeOnly:
      return "settings.app_split_tunnel.mode.excludeOnly";
    case AppSplitTunnelMode::includeOnly:
      return "settings.app_split_tunnel.mode.includeOnly";
  }
  return "";
}
std::string lockdownWarning(bool ru) {
  return ru ? "В Android включена блокировка без VPN, поэтому исключённые приложения работать "
              "не будут."
            : "Android blocks traffic outside the VPN, so excluded apps won’t work.";
}
std::string clear(bool ru) { return ru ? "Очистить" : "Clear"; }
std::string categoryPresetLabel(const std::string& presetId, std::optional<bool> ru) {
  const bool russian = ru.value_or(true);
  if (presetId == "banks_and_pay") return russian ? "Банки и Mir Pay" : "Banks & Mir Pay";
  if (presetId == "gov_and_tax") return russian ? "Госуслуги и ФНС" : "Gosuslugi & tax";
  if (presetId == "daily_and_taxi") return russian ? "Такси и маркетплейсы" : "Taxi & marketplaces";
  // An id without a text above comes back unchanged, so a new preset gets a raw label rather than
  // an empty one.
  return presetId;
}
std::string installedApps(bool ru) { return ru ? "Установленные приложения" : "Installed apps"; }
std::string searchHint(bool ru) { return ru ? "Поиск приложений" : "Search apps"; }
std::string nothingFound(bool ru) { return ru ? "Ничего не найдено" : "Nothing found"; }
std::string addManually(bool ru) { return ru ? "Добавить вручную" : "Add manually"; }
std::string appIds(bool ru) { return ru ? "ID приложений" : "App IDs"; }
std::string appIdsHelp(bool ru) {
  return ru ? "По одному в строке, например com.example.app" : "One per line, e.g. com.example.app";
}
std::string appIdsHint() { return "com.telegram.messenger\norg.mozilla.firefox"; }
std::string reconnectNote(bool ru) {
  return ru ? "Изменения применятся после переподключения." : "Changes apply after you reconnect.";
}
std::string cancel(bool ru) { return ru ? "Отмена" : "Cancel"; }
std::string save(bool ru) { return ru ? "Сохранить" : "Save"; }
}  // namespace app_split_tunnel_texts

namespace {

// Compare ids only through this key: " Org.Mozilla.Firefox" and "org.mozilla.firefox" must count
// as one app, and a raw comparison would keep both.
std::string packageKey(std::string_view id) {
  return base::text::asciiLower(base::text::trimSpace(id));
}

// Trimmed, empty ones dropped, the first of each key kept.
std::vector<std::string> dedupePackages(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& id : ids) {
    std::string trimmed(base::text::trimSpace(id));
    // The empty check runs first, which makes blank lines and trailing separators vanish. insert()
    // tells in `second` whether the key was new, so one call both tests and records it.
    if (trimmed.empty() || !seen.insert(packageKey(trimmed)).second) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

std::string joinLines(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    // The break goes only between ids, so an empty list gives "" and there is no trailing blank
    // line.
    if (i > 0) out += "\n";
    out += ids[i];
  }
  return out;
}

// Lower case for search across scripts: app labels are often Cyrillic.
std::string unicodeLower(std::string_view text) {
  // g_utf8_strdown needs valid UTF-8. Other bytes fall back to ASCII lowering, so their Latin
  // letters still match.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return base::text::asciiLower(text);
  }
  // GLib allocates the result, so it is copied and then released with g_free.
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

bool hasCode(const AppSplitTunnelConfig& config, const char* code) {
  // Compares a std::string with the literal, thus by content and not by pointer.
  return std::find(config.validationErrors.begin(), config.validationErrors.end(), code) !=
         config.validationErrors.end();
}

}  // namespace

AppSplitTunnelSheetModel::AppSplitTunnelSheetModel(AppSplitTunnelConfig initialConfig,
                                                   std::vector<InstalledAppInfo> installedApps,
                                                   bool lockdownEnabled)
    : installedApps_(std::move(installedApps)), lockdownEnabled_(lockdownEnabled) {
  std::vector<std::string> prefill;
  // Reads installedApps_, which the initialiser list has already filled. An explicit Off counts as
  // configured and is not prefilled; an empty default without domestic apps ends in the else
  // branch below.
  if (!initialConfig.isConfigured()) prefill = domesticPresetPackages();
  if (!prefill.empty()) {
    mode_ = AppSplitTunnelMode::excludeOnly;
    packagesText_ = joinLines(prefill);
  } else {
    mode_ = initialConfig.mode;
    packagesText_ = joinLines(initialConfig.packages);
  }
}

std::vector<std::string> AppSplitTunnelSheetModel::selectedPackageIds() const {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The bound is inclusive, so empty text still gives one empty piece. For "a," the pieces are "a"
  // and, with start equal to the size 2, an empty one; substr allows that position.
  while (start <= packagesText_.size()) {
    size_t end = packagesText_.find_first_of("\n\r,", start);
    // Without this replacement, end + 1 would wrap from npos to 0 and the loop would start over
    // forever.
    if (end == std::string::npos) end = packagesText_.size();
    pieces.push_back(packagesText_.substr(start, end - start));
    start = end + 1;
  }
  return dedupePackages(pieces);
}

std::set<std::string> AppSplitTunnelSheetModel::selectedPackageKeys() const {
  std::set<std::string> keys;
  for (const auto& id : selectedPackageIds()) keys.insert(packageKey(id));
  return keys;
}

bool AppSplitTunnelSheetModel::isSelected(const InstalledAppInfo& app) const {
  // Parses the whole text on each call, so the answer follows an edit at once.
  return selectedPackageKeys().contains(packageKey(app.packageId));
}

AppSplitTunnelConfig AppSplitTunnelSheetModel::draftConfig() const {
  AppSplitTunnelConfig draft;
  draft.mode = mode_;
  draft.packages = selectedPackageIds();
  // Normalising shortens the draft and leaves the text alone: with 130 valid ids the draft holds
  // 128 while the field keeps all 130.
  return draft.normalizedForAndroid();
}

std::vector<InstalledAppInfo> AppSplitTunnelSheetModel::filteredInstalledApps() const {
  // Trimmed first, so a query of spaces alone lists every app. Query, labels and ids are lowered
  // by the same function, or they would not meet.
  const std::string query = unicodeLower(base::text::trimSpace(searchText_));
  if (query.empty()) return installedApps_;
  std::vector<InstalledAppInfo> out;
  for (const auto& app : installedApps_) {
    if (unicodeLower(app.label).find(query) != std::string::npos ||
        unicodeLower(app.packageId).find(query) != std::string::npos) {
      out.push_back(app);
    }
  }
  return out;
}

std::vector<std::string> AppSplitTunnelSheetModel::domesticPresetPackages() const {
  std::vector<std::string> ids;
  for (const auto& app : installedApps_) ids.push_back(app.packageId);
  return installedDomesticPresetPackages(ids);
}

std::string AppSplitTunnelSheetModel::selectionLine(bool ru) const {
  // Counts the draft and not the lines, so malformed ids and the app's own id are left out of the
  // number.
  const size_t count = draftConfig().packages.size();
  if (count == 0) return ru ? "Ничего не выбрано" : "Nothing selected";
  return (ru ? "Выбрано приложений: " : "Selected apps: ") + std::to_string(count);
}

std::string AppSplitTunnelSheetModel::domesticPresetLabel(bool ru) const {
  return (ru ? "Российские приложения без VPN · " : "Russian apps without VPN · ") +
         std::to_string(domesticPresetPackages().size());
}

std::vector<std::string> AppSplitTunnelSheetModel::validationMessages(bool ru) const {
  if (mode_ == AppSplitTunnelMode::none) return {};
  const AppSplitTunnelConfig draft = draftConfig();
  std::vector<std::string> out;
  // No early return here: text with only malformed lines gets this message and the format one. The
  // order of the checks is the order shown.
  if (!draft.isActive()) {
    out.push_back(ru ? "Добавьте хотя бы один ID приложения." : "Add at least one app ID.");
  }
  if (hasCode(draft, "app_split_tunnel_invalid_android_package_id")) {
    out.push_back(ru ? "Строки в неверном формате будут пропущены."
                     : "Lines in the wrong format will be skipped.");
  }
  if (hasCode(draft, "app_split_tunnel_own_package_ignored")) {
    out.push_back(ru ? "Vantorell добавить нельзя." : "Vantorell can’t be added.");
  }
  if (hasCode(draft, "app_split_tunnel_package_limit_exceeded")) {
    out.push_back(ru ? "Максимум приложений: 128." : "Up to 128 apps.");
  }
  return out;
}

bool AppSplitTunnelSheetModel::canSave() const {
  // Mirrors the first message above: only a draft that is not active blocks Save, while the other
  // warnings let it through.
  return mode_ == AppSplitTunnelMode::none || draftConfig().isActive();
}

void AppSplitTunnelSheetModel::setPackagesText(std::string text) {
  packagesText_ = std::move(text);
  // Runs after the text is stored, because selectedPackageIds reads the member. Separators alone,
  // as in "  ,\n", leave the mode Off, and "VPN only" is not changed by typing.
  if (mode_ == AppSplitTunnelMode::none && !selectedPackageIds().empty()) {
    mode_ = AppSplitTunnelMode::excludeOnly;
  }
}

void AppSplitTunnelSheetModel::setPackageList(const std::vector<std::string>& ids) {
  // Drops blanks and duplicates but keeps malformed ids, so they stay visible in the field.
  packagesText_ = joinLines(dedupePackages(ids));
}

// Removes the id in whatever spelling and then appends it when selected, so ticking "a" in "a, b"
// gives "b" and then "a". Unticking does not touch the mode, even when the list becomes empty.
void AppSplitTunnelSheetModel::setPackageSelected(const std::string& packageId, bool selected) {
  if (selected && mode_ == AppSplitTunnelMode::none) mode_ = AppSplitTunnelMode::excludeOnly;
  const std::string key = packageKey(packageId);
  std::vector<std::string> ids;
  for (auto& id : selectedPackageIds()) {
    if (packageKey(id) != key) ids.push_back(std::move(id));
  }
  std::string trimmed(base::text::trimSpace(packageId));
  if (selected && !trimmed.empty()) ids.push_back(std::move(trimmed));
  setPackageList(ids);
}

void AppSplitTunnelSheetModel::clearSelection() { setPackageList({}); }

void AppSplitTunnelSheetModel::applyDomesticPreset() {
  // The preset names apps that should skip the VPN. Adding them in this mode would send them
  // through it instead.
  if (mode_ == AppSplitTunnelMode::includeOnly) return;
  mode_ = AppSplitTunnelMode::excludeOnly;
  auto ids = selectedPackageIds();
  // Appended after the current ids, so the existing order and spelling win and a second tap adds
  // nothing.
  for (auto& id : domesticPresetPackages()) ids.push_back(std::move(id));
  setPackageList(ids);
}

void AppSplitTunnelSheetModel::applyCategoryPreset(const DomesticAppCategoryPreset& preset) {
  if (mode_ == AppSplitTunnelMode::includeOnly) return;
  if (mode_ == AppSplitTunnelMode::none) mode_ = AppSplitTunnelMode::excludeOnly;
  std::vector<std::string> installed;
  for (const auto& app : installedApps_) installed.push_back(app.packageId);
  auto ids = selectedPackageIds();
  // The result depends on the app list: in the model test the banks preset adds one id when one of
  // its apps is installed, and three when the list is empty.
  for (auto& id :
       resolveDomesticCategoryPresetPackages(preset.keyPackageIds, installed, preset.packageIds)) {
    ids.push_back(std::move(id));
  }
  setPackageList(ids);
}

AppSplitTunnelConfig AppSplitTunnelSheetModel::save() const {
  // Not the plain empty default: the constructor takes that as unconfigured and would prefill the
  // domestic apps on the next opening.
  if (mode_ == AppSplitTunnelMode::none) return AppSplitTunnelConfig::userNoRules();
  AppSplitTunnelConfig::CopyWith changes;
  changes.clearPlatformSupportLevel = true;
  changes.clearRuleSource = true;
  // The codes describe lines the draft has already dropped, so they are not stored with the
  // remaining ids. Ask canSave first, as nothing here rejects an inactive draft.
  changes.validationErrors = std::vector<std::string>{};
  return draftConfig().copyWith(changes);
}

}  // namespace clientcore::settings

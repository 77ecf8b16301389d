/*
 * Exercises the sheet's model without a display. Most tests are tables: each row builds a fresh
 * model, applies its edits through the public setters and compares the mode, the text and the
 * derived draft or messages. Expected texts are compared whole, so they fix the order and spelling
 * of the ids as well as their presence. Several expectations rest on the shared app list,
 * including its order, and on the preset data defined outside this test.
 */
#include "client/src/features/settings/presentation/app_split_tunnel_sheet_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clientcore::settings {
namespace {

using runtime::AppSplitTunnelConfig;
using M = runtime::AppSplitTunnelMode;

// Order matters: one test takes Firefox by its index 1, and the search test expects matches in
// this order. Three of the five count as domestic, which gives the 3 in the preset label.
const std::vector<InstalledAppInfo> kApps = {
    {"ru.sberbankmobile", "СберБанк"}, {"org.mozilla.firefox", "Firefox"},
    {"ru.yandex.taxi", "Яндекс Go"},   {"com.telegram.messenger", "Telegram"},
    {"ru.ozon.app.android", "Ozon"},
};

// Normalises the rules because the model's constructor expects them so. A source of "user" on an
// empty Off marks it as a deliberate choice, which keeps the prefill away.
AppSplitTunnelConfig stored(M mode, std::vector<std::string> packages,
                            std::optional<std::string> source = std::nullopt) {
  AppSplitTunnelConfig c;
  c.mode = mode;
  c.packages = std::move(packages);
  c.ruleSource = std::move(source);
  return c.normalizedForAndroid();
}

std::string lines(const std::vector<std::string>& ids) {
  std::string out;
  // Both literals decay to const char*, and adding ids[i] makes a std::string, so no pointers are
  // added together.
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? "\n" : "") + ids[i];
  return out;
}

TEST(AppSplitTunnelSheetModel, StartPrefillsTheDomesticAppsOnlyForTheEmptyDefault) {
  struct Case {
    const char* name;
    AppSplitTunnelConfig initial;
    std::vector<InstalledAppInfo> apps;
    M mode;
    std::string text;
  };
  // The prefilled ids come in the order the preset helper returns, which differs from the order of
  // kApps.
  const Case cases[] = {
      {"empty default, three domestic apps installed", AppSplitTunnelConfig::empty(), kApps,
       M::excludeOnly, "ru.ozon.app.android\nru.sberbankmobile\nru.yandex.taxi"},
      {"empty default, no domestic app",
       AppSplitTunnelConfig::empty(),
       {{"org.mozilla.firefox", "Firefox"}},
       M::none,
       ""},
      {"explicit Off", stored(M::none, {}, "user"), kApps, M::none, ""},
      {"stored rules", stored(M::includeOnly, {"org.mozilla.firefox", "com.telegram.messenger"}),
       kApps, M::includeOnly, "org.mozilla.firefox\ncom.telegram.messenger"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSplitTunnelSheetModel model(c.initial, c.apps, false);
    EXPECT_EQ(model.mode(), c.mode);
    EXPECT_EQ(model.packagesText(), c.text);
    EXPECT_TRUE(model.searchText().empty());
  }
}

TEST(AppSplitTunnelSheetModel, TheIdTextIsDeduplicatedAndWrittenBackOnePerLine) {
  AppSplitTunnelSheetModel model(stored(M::excludeOnly, {"org.example.x"}), kApps, false);
  // The comma splits two spellings of one key and the first is kept. The blank line and the gap
  // between \r and \n give empty pieces, which leaves two ids.
  model.setPackagesText(
      "Org.Mozilla.Firefox, org.mozilla.firefox\n\n  com.telegram.messenger  \r\n");
  EXPECT_EQ(model.selectedPackageIds(),
            (std::vector<std::string>{"Org.Mozilla.Firefox", "com.telegram.messenger"}));
  EXPECT_EQ(model.selectionLine(false), "Selected apps: 2");
  EXPECT_EQ(model.selectionLine(true), "Выбрано приложений: 2");
  EXPECT_TRUE(model.isSelected(kApps[1])) << "checked whatever the case";
  // A tick rewrites the whole field: the comma, the duplicate and the padding disappear and the
  // new id goes last.
  model.setPackageSelected("ru.ozon.app.android", true);
  EXPECT_EQ(model.packagesText(),
            "Org.Mozilla.Firefox\ncom.telegram.messenger\nru.ozon.app.android");
  // The lower-case id removes the entry typed with capitals, since both have the same key.
  model.setPackageSelected("org.mozilla.firefox", false);
  EXPECT_EQ(model.packagesText(), "com.telegram.messenger\nru.ozon.app.android");
  model.clearSelection();
  EXPECT_EQ(model.packagesText(), "");
  EXPECT_EQ(model.mode(), M::excludeOnly) << "Clear keeps the mode";
  EXPECT_EQ(model.selectionLine(false), "Nothing selected");
}

TEST(AppSplitTunnelSheetModel, ValidationAndSaveByTheDraft) {
  std::vector<std::string> many;
  // Two more than the limit of 128, so the draft must be cut while Save stays possible.
  for (int i = 0; i < 130; ++i) many.push_back("com.example.app" + std::to_string(i));
  struct Case {
    const char* name;
    M mode;
    std::string text;
    std::vector<std::string> english;
    std::vector<std::string> russian;
    bool canSave;
    size_t drafted;
  };
  // The message lists are compared as whole vectors, so each row also fixes their order and that
  // no other warning appears.
  const Case cases[] = {
      {"one valid id", M::excludeOnly, "org.mozilla.firefox", {}, {}, true, 1},
      {"own id beside a valid one",
       M::excludeOnly,
       "app.vantorell.android\norg.mozilla.firefox",
       {"Vantorell can’t be added."},
       {"Vantorell добавить нельзя."},
       true,
       1},
      {"130 valid ids",
       M::includeOnly,
       lines(many),
       {"Up to 128 apps."},
       {"Максимум приложений: 128."},
       true,
       128},
      {"only malformed lines",
       M::excludeOnly,
       "not an id\n..\ncom.",
       {"Add at least one app ID.", "Lines in the wrong format will be skipped."},
       {"Добавьте хотя бы один ID приложения.", "Строки в неверном формате будут пропущены."},
       false,
       0},
      {"empty",
       M::includeOnly,
       "",
       {"Add at least one app ID."},
       {"Добавьте хотя бы один ID приложения."},
       false,
       0},
      {"Off whatever the text holds", M::none, "not an id", {}, {}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Configured rules keep the constructor from prefilling, and the empty app list leaves the
    // typed text as the only source of ids.
    AppSplitTunnelSheetModel model(stored(M::excludeOnly, {"org.example.x"}), {}, false);
    model.setPackagesText(c.text);
    // Set last, so that typing cannot change the mode the row asks for.
    model.setMode(c.mode);
    EXPECT_EQ(model.validationMessages(false), c.english);
    EXPECT_EQ(model.validationMessages(true), c.russian);
    EXPECT_EQ(model.canSave(), c.canSave);
    EXPECT_EQ(model.draftConfig().packages.size(), c.drafted);
    if (!c.canSave) continue;  // Save is disabled
    const AppSplitTunnelConfig saved = model.save();
    if (c.mode == M::none) {
      // The row typed "not an id" in Off; equality with the fixed value proves that none of it is
      // saved.
      EXPECT_EQ(saved, AppSplitTunnelConfig::userNoRules());
      continue;
    }
    EXPECT_EQ(saved.mode, c.mode);
    EXPECT_EQ(saved.packages, model.draftConfig().packages);
    // Rows with a warning and an open Save, such as the one with 130 ids, had codes in the draft,
    // so this shows that saving clears them.
    EXPECT_TRUE(saved.validationErrors.empty());
    EXPECT_FALSE(saved.ruleSource.has_value());
    EXPECT_FALSE(saved.platformSupportLevel.has_value());
  }
}

TEST(AppSplitTunnelSheetModel, ModeSwitchesByTypingCheckingAndPresets) {
  AppSplitTunnelSheetModel typed(stored(M::none, {}, "user"), kApps, false);
  // Only separators and spaces: text that holds no id must not switch Off.
  typed.setPackagesText("  ,\n");
  EXPECT_EQ(typed.mode(), M::none) << "no id yet";
  typed.setPackagesText("org.mozilla.firefox");
  EXPECT_EQ(typed.mode(), M::excludeOnly);

  AppSplitTunnelSheetModel checked(stored(M::none, {}, "user"), kApps, false);
  // The id was not selected, so this also covers removing one that is absent.
  checked.setPackageSelected("com.telegram.messenger", false);
  EXPECT_EQ(checked.mode(), M::none) << "unchecking switches nothing";
  checked.setPackageSelected("com.telegram.messenger", true);
  EXPECT_EQ(checked.mode(), M::excludeOnly);

  const auto& presets = domesticAppCategoryPresets();
  struct Case {
    const char* name;
    M mode;
    std::vector<InstalledAppInfo> apps;
    bool domestic;  // the domestic chip, else the banks preset
    M after;
    std::string text;
  };
  // The id already present stays first in each expected text, which shows that presets append. In
  // "VPN only" both the mode and the text must stay as they were.
  const Case cases[] = {
      {"domestic in Off", M::none, kApps, true, M::excludeOnly,
       "org.mozilla.firefox\nru.ozon.app.android\nru.sberbankmobile\nru.yandex.taxi"},
      {"banks with one installed", M::none, kApps, false, M::excludeOnly,
       "org.mozilla.firefox\nru.sberbankmobile"},
      {"banks with none installed",
       M::excludeOnly,
       {},
       false,
       M::excludeOnly,
       "org.mozilla.firefox\nru.sberbankmobile\ncom.idamob.tinkoff.android\nru.nspk.mirpay"},
      {"domestic in VPN only", M::includeOnly, kApps, true, M::includeOnly, "org.mozilla.firefox"},
      {"banks in VPN only", M::includeOnly, kApps, false, M::includeOnly, "org.mozilla.firefox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from configured rules to avoid the prefill; setMode then changes the mode and leaves
    // the id in the text.
    AppSplitTunnelSheetModel model(stored(M::includeOnly, {"org.mozilla.firefox"}), c.apps, false);
    model.setMode(c.mode);
    EXPECT_EQ(model.offersPresets(), c.mode == M::excludeOnly);
    // Relies on the banks preset being first in the list; reordering the presets would break these
    // rows.
    c.domestic ? model.applyDomesticPreset() : model.applyCategoryPreset(presets[0]);
    EXPECT_EQ(model.mode(), c.after);
    EXPECT_EQ(model.packagesText(), c.text);
  }
}

TEST(AppSplitTunnelSheetModel, SearchFiltersByLabelOrIdInAnyCase) {
  AppSplitTunnelSheetModel model(AppSplitTunnelConfig::empty(), kApps, false);
  EXPECT_EQ(model.domesticPresetLabel(false), "Russian apps without VPN · 3");
  // Captures the model by reference, so each call sees the latest search text.
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& app : model.filteredInstalledApps()) out.push_back(app.packageId);
    return out;
  };
  EXPECT_EQ(ids().size(), kApps.size());
  // Covers trimming and case at once: the query becomes "fire" and matches the label and the id.
  model.setSearchText("  FIRE ");
  EXPECT_EQ(ids(), std::vector<std::string>{"org.mozilla.firefox"});
  // The label starts with a capital Cyrillic letter, so lowering ASCII alone would find nothing.
  model.setSearchText("яндекс");
  EXPECT_EQ(ids(), std::vector<std::string>{"ru.yandex.taxi"});
  // Matches through the ids, as no label contains it, and keeps the order of kApps.
  model.setSearchText("ru.");
  EXPECT_EQ(ids(), (std::vector<std::string>{"ru.sberbankmobile", "ru.yandex.taxi",
                                             "ru.ozon.app.android"}));
  model.setSearchText("nothing like it");
  EXPECT_TRUE(ids().empty());
}

TEST(AppSplitTunnelSheetModel, TextsAndCategoryLabels) {
  using namespace app_split_tunnel_texts;
  EXPECT_EQ(categoryPresetLabel("banks_and_pay", false), "Banks & Mir Pay");
  // With no language given the label is Russian.
  EXPECT_EQ(categoryPresetLabel("gov_and_tax", std::nullopt), "Госуслуги и ФНС");
  EXPECT_EQ(categoryPresetLabel("daily_and_taxi", true), "Такси и маркетплейсы");
  EXPECT_EQ(modeKey(M::excludeOnly), "settings.app_split_tunnel.mode.excludeOnly");
  EXPECT_EQ(modeTitle(M::includeOnly, false), "VPN only");
}

}  // namespace
}  // namespace clientcore::settings

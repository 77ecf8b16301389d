/*
 * Covers label cleaning, host record checks, preset matching and the built-in category tables,
 * mostly by calling the functions directly with literal input. The label and record tests run
 * through tables of cases, and each row's name is traced so that a failure tells which row broke.
 * The inventory test instead takes the service from a provider container and runs a fake event
 * loop before it reads the future. The last test compares the built-in tables with one another.
 */
#include "client/src/features/settings/data/app_presets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "base/state/provider_container.h"

namespace clientcore::settings {
namespace {

// Matching works on the trimmed, lower-cased form, but the result holds the installed texts as
// they came in.
TEST(AppPresetsTest, MatchingKeepsInstalledIdsUnchangedAndSorted) {
  std::vector<std::string> installed = {"org.example.notes", " RU.SBERBANKMOBILE ",
                                        "com.wildberries.ru", "ru.mos.app", "ru.mos.app"};
  // The padded id comes first because a space sorts before letters, and the repeated id stays in
  // twice.
  EXPECT_EQ(installedDomesticPresetPackages(installed),
            (std::vector<std::string>{" RU.SBERBANKMOBILE ", "com.wildberries.ru", "ru.mos.app",
                                      "ru.mos.app"}));
  EXPECT_TRUE(installedDomesticPresetPackages({"org.example.notes"}).empty());
}

// The two calls cover both branches: the fallback when nothing matches, and the filtered list
// otherwise.
TEST(AppPresetsTest, CategoryPresetResolution) {
  const std::vector<std::string> bankList = {"ru.sberbankmobile", "com.idamob.tinkoff.android",
                                             "ru.nspk.mirpay"};
  const std::set<std::string> bankIds(bankList.begin(), bankList.end());
  EXPECT_EQ(resolveDomesticCategoryPresetPackages(bankList, {"org.example.notes"}, bankIds),
            bankList)
      << "nothing installed: the whole list in its own order";
  // The order here is ascending, not that of bankList: "ru.nspk.mirpay" comes before
  // "ru.sberbankmobile" although the list names it last.
  EXPECT_EQ(resolveDomesticCategoryPresetPackages(
                bankList, {"ru.sberbankmobile", "org.example.notes", "ru.nspk.mirpay"}, bankIds),
            (std::vector<std::string>{"ru.nspk.mirpay", "ru.sberbankmobile"}));
}

// The limit counts UTF-16 units, not bytes or characters, so letters outside the basic plane cost
// two.
TEST(AppPresetsTest, LaunchableAppLabelsAreCleaned) {
  const std::string hundred(100, 'a');
  // 79 letters then a character outside the basic plane: two UTF-16 units, so it does not fit.
  const std::string astral = std::string(79, 'b') + "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string label;
    std::string want;
  };
  // The control character row passes its length of 10 because the text holds NUL bytes, at which a
  // plain literal would end. In the cut row, the first 80 units are 79 letters and a space, and
  // the space then goes, which leaves 79.
  const std::vector<Case> cases = {
      {"plain", "Notes", "Notes"},
      {"runs of white space and ends", "  My\t\tBank \n App  ", "My Bank App"},
      {"unicode white space", "Map\xC2\xA0\xE3\x80\x80Guide", "Map Guide"},
      {"control characters", std::string("Pay\x01\x7FNow\0", 10), "Pay Now"},
      {"zero-width and direction marks", "Sh\xE2\x80\x8Bop\xE2\x80\xAEX\xE2\x81\xA0", "Sh op X"},
      {"only invisible characters", "\xE2\x80\x8B\xE2\x80\x8F\x01 \xE2\x81\xAF",
       "org.example.notes"},
      {"empty", "", "org.example.notes"},
      {"100 letters", hundred, std::string(80, 'a')},
      {"cut, then trimmed again", std::string(79, 'c') + " tail", std::string(79, 'c')},
      {"a surrogate pair is not split", astral, std::string(79, 'b')},
      {"80 units exactly", std::string(78, 'd') + "\xF0\x9F\x98\x80",
       std::string(78, 'd') + "\xF0\x9F\x98\x80"},
      {"malformed bytes pass", "Bad\xFF\xFEName", "Bad\xFF\xFEName"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_normalizeLaunchableAppLabel(c.label, "org.example.notes"), c.want);
  }
}

// The id decides whether a record is kept; a blank label does not reject it but falls back to the
// id after trimming.
TEST(AppPresetsTest, HostRecordsNeedAnAndroidPackageId) {
  using tunnel_api::LaunchableAppInfo;
  struct Case {
    const char* name;
    std::optional<LaunchableAppInfo> record;
    std::optional<InstalledAppInfo> want;
  };
  const std::vector<Case> cases = {
      {"no record", std::nullopt, std::nullopt},
      {"valid", LaunchableAppInfo{"ru.mos.app", "Moscow"},
       InstalledAppInfo{"ru.mos.app", "Moscow"}},
      {"id trimmed", LaunchableAppInfo{"  ru.mos.app\n", " Moscow "},
       InstalledAppInfo{"ru.mos.app", "Moscow"}},
      {"blank label gives the trimmed id", LaunchableAppInfo{" ru.mos.app ", "\xE2\x80\x8B"},
       InstalledAppInfo{"ru.mos.app", "ru.mos.app"}},
      {"no dot", LaunchableAppInfo{"notes", "Notes"}, std::nullopt},
      {"empty id", LaunchableAppInfo{"", "Notes"}, std::nullopt},
      {"segment starting with a digit", LaunchableAppInfo{"org.1example", "Notes"}, std::nullopt},
      {"shell text", LaunchableAppInfo{"org.example;rm -rf", "Notes"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InstalledAppInfo::fromHostRecord(c.record), c.want);
  }
}

// Even "android" gives an empty list without an error, as no host answers here.
TEST(AppPresetsTest, InventoryIsEmptyOnThisClient) {
  base::async::FakeEventLoop loop;
  base::state::ProviderContainer container;
  auto service = container.read(appInventoryServiceProvider);
  for (std::optional<std::string> platform :
       {std::optional<std::string>(), std::optional<std::string>("linux"),
        std::optional<std::string>("android")}) {
    auto apps = service->listLaunchableApps(platform);
    // The future can only be finished after the loop has run its pending work, so this comes
    // before the checks.
    loop.runUntilIdle();
    // ASSERT ends the test here if the future is not done, since the checks below read its
    // outcome.
    ASSERT_TRUE(apps.isDone());
    EXPECT_FALSE(apps.hasError());
    EXPECT_TRUE(apps.value().empty());
  }
}

}  // namespace
}  // namespace clientcore::settings

namespace clientcore::settings {
namespace {

// Key ids must lie within their category and category ids within the domestic table, so an id
// added to a category has to be added to that table as well.
TEST(AppPresetsTest, CategoryPresetsAreThreeInOrderDrawnFromTheDomesticTable) {
  const auto& presets = domesticAppCategoryPresets();
  std::vector<std::string> ids, icons;
  for (const auto& preset : presets) {
    ids.push_back(preset.id);
    icons.push_back(preset.icon);
    EXPECT_FALSE(preset.keyPackageIds.empty()) << preset.id;
    for (const auto& id : preset.packageIds) {
      EXPECT_TRUE(domesticAppPresetPackageIds().contains(id)) << id;
    }
    for (const auto& id : preset.keyPackageIds) {
      EXPECT_TRUE(preset.packageIds.contains(id)) << id;
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"banks_and_pay", "gov_and_tax", "daily_and_taxi"}));
  EXPECT_EQ(icons, (std::vector<std::string>{"creditCard", "verifiedUser", "taxi"}));
  // No app sits in two categories.
  for (size_t i = 0; i < presets.size(); ++i) {
    // Starting at i + 1 compares each pair of categories once and never a category with itself.
    for (size_t j = i + 1; j < presets.size(); ++j) {
      for (const auto& id : presets[i].packageIds) EXPECT_FALSE(presets[j].packageIds.contains(id));
    }
  }
}

}  // namespace
}  // namespace clientcore::settings

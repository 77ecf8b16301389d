#include "client/src/features/settings/data/app_presets.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "base/state/provider_container.h"

namespace clientcore::settings {
namespace {

TEST(AppPresetsTest, MatchingKeepsInstalledIdsUnchangedAndSorted) {
  std::vector<std::string> installed = {"org.example.notes", " RU.SBERBANKMOBILE ",
                                        "com.wildberries.ru", "ru.mos.app", "ru.mos.app"};
  EXPECT_EQ(installedDomesticPresetPackages(installed),
            (std::vector<std::string>{" RU.SBERBANKMOBILE ", "com.wildberries.ru", "ru.mos.app",
                                      "ru.mos.app"}));
  EXPECT_TRUE(installedDomesticPresetPackages({"org.example.notes"}).empty());
}

TEST(AppPresetsTest, CategoryPresetResolution) {
  const std::vector<std::string> bankList = {"ru.sberbankmobile", "com.idamob.tinkoff.android",
                                             "ru.nspk.mirpay"};
  const std::set<std::string> bankIds(bankList.begin(), bankList.end());
  EXPECT_EQ(resolveDomesticCategoryPresetPackages(bankList, {"org.example.notes"}, bankIds),
            bankList)
      << "nothing installed: the whole list in its own order";
  EXPECT_EQ(resolveDomesticCategoryPresetPackages(
                bankList, {"ru.sberbankmobile", "org.example.notes", "ru.nspk.mirpay"}, bankIds),
            (std::vector<std::string>{"ru.nspk.mirpay", "ru.sberbankmobile"}));
}

TEST(AppPresetsTest, InventoryIsEmptyOnThisClient) {
  base::async::FakeEventLoop loop;
  base::state::ProviderContainer container;
  auto service = container.read(appInventoryServiceProvider);
  for (std::optional<std::string> platform :
       {std::optional<std::string>(), std::optional<std::string>("linux"),
        std::optional<std::string>("android")}) {
    auto apps = service->listLaunchableApps(platform);
    loop.runUntilIdle();
    ASSERT_TRUE(apps.isDone());
    EXPECT_FALSE(apps.hasError());
    EXPECT_TRUE(apps.value().empty());
  }
}

}  // namespace
}  // namespace clientcore::settings

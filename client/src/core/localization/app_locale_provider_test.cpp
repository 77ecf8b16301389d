/*
 * Exercises the language choice and its updates with a fake platform source, put in place of the
 * real one by overriding platformLocalesProvider. One test compares preference lists with the
 * chosen tag; the other follows a live subscription through a change and the container's disposal,
 * watching the fake's observer map for registrations left behind.
 */
#include "client/src/core/localization/app_locale_provider.h"

#include <gtest/gtest.h>

#include <map>

#include "base/async/fake_event_loop.h"

namespace clientcore::localization {
namespace {

class FakePlatformLocales final : public PlatformLocales {
 public:
  std::vector<l10n::Locale> locales;
  std::map<uint64_t, std::function<void()>> observers;
  uint64_t next = 1;

  std::vector<l10n::Locale> preferredLocales() const override { return locales; }
  uint64_t addObserver(std::function<void()> f) override {
    observers.emplace(next, std::move(f));
    return next++;
  }
  void removeObserver(uint64_t id) override { observers.erase(id); }
  void change(std::vector<std::string> tags) {
    locales.clear();
    for (const auto& t : tags) locales.push_back(l10n::Locale::parse(t));
    // Runs over a copy because a callback may register or remove observers, which would upset a
    // loop over the live map.
    auto copy = observers;
    for (auto& [id, f] : copy) f();
  }
};

TEST(AppLocaleProviderTest, ResolvesAgainstEnglishAndRussian) {
  struct Case {
    std::vector<std::string> preferred;
    std::string want;
  };
  // In the third row de is not supported and ru_UA comes before en, so ru wins; an empty list
  // falls back to en.
  const Case cases[] = {
      {{"de-DE"}, "en"}, {{"ru-RU"}, "ru"},       {{"de", "ru_UA", "en"}, "ru"},
      {{}, "en"},        {{"en-GB", "ru"}, "en"},
  };
  base::async::FakeEventLoop loop;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred.empty() ? "none" : c.preferred.front());
    auto platform = std::make_shared<FakePlatformLocales>();
    platform->change(c.preferred);
    base::state::ProviderContainer container({platformLocalesProvider.overrideWithValue(platform)});
    EXPECT_EQ(container.read(appLocaleProvider), c.want);
  }
}

TEST(AppLocaleProviderTest, FollowsPlatformChangesAndUnregistersOnDispose) {
  base::async::FakeEventLoop loop;
  auto platform = std::make_shared<FakePlatformLocales>();
  platform->change({"de"});
  {
    base::state::ProviderContainer container({platformLocalesProvider.overrideWithValue(platform)});
    std::vector<std::string> seen;
    auto sub = container.listen(
        appLocaleProvider,
        [&](const std::optional<std::string>&, const std::string& v) { seen.push_back(v); });
    EXPECT_EQ(platform->observers.size(), 1u);
    platform->change({"ru-RU"});
    loop.runUntilIdle();
    // The initial en, resolved from de, does not reach the listener; only the change does.
    EXPECT_EQ(seen, std::vector<std::string>{"ru"});
    EXPECT_EQ(platform->observers.size(), 1u) << "the old observer went with the old state";
  }
  // The container's end ran the provider's dispose step, which removed the last observer.
  EXPECT_TRUE(platform->observers.empty());
}

}  // namespace
}  // namespace clientcore::localization

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/state/providers.h"
#include "client/l10n/app_localizations.h"

namespace clientcore::localization {

// The platform's preferred locales and a notice when they change.
class PlatformLocales {
 public:
  virtual ~PlatformLocales() = default;
  virtual std::vector<l10n::Locale> preferredLocales() const = 0;
  virtual uint64_t addObserver(std::function<void()> onChange) = 0;
  virtual void removeObserver(uint64_t id) = 0;
};

// The desktop's locales from the process environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); the
// environment does not change while the client runs, so observers are never called.
class EnvironmentPlatformLocales final : public PlatformLocales {
 public:
  std::vector<l10n::Locale> preferredLocales() const override;
  uint64_t addObserver(std::function<void()>) override { return 0; }
  void removeObserver(uint64_t) override {}
};

extern const base::state::Provider<std::shared_ptr<PlatformLocales>> platformLocalesProvider;

// The supported locale the toolkit's default resolution picks: the first preferred locale whose
// language is English or Russian (neither has a region table of its own), else English.
l10n::Locale resolveSupportedLocale(const std::vector<l10n::Locale>& preferred);

// The language tag of the resolved locale, "en" or "ru"; computed afresh after a locale change.
extern const base::state::Provider<std::string> appLocaleProvider;

}  // namespace clientcore::localization

/*
 * Turns the desktop's ordered language list into the one supported language tag the client uses.
 * The provider reads the platform source through another provider, so an override can replace it,
 * and recomputes when that source reports a change.
 */
#include "client/src/core/localization/app_locale_provider.h"

#include <glib.h>

namespace clientcore::localization {

std::vector<l10n::Locale> EnvironmentPlatformLocales::preferredLocales() const {
  std::vector<l10n::Locale> out;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    l10n::Locale l = l10n::Locale::parse(*name);
    if (l.languageCode.empty()) continue;
    // GLib lists variants of one locale with and without the encoding; after parsing, en_US.UTF-8
    // and en_US share the tag en-US, and the first keeps its place.
    bool seen = false;
    for (const auto& o : out) seen = seen || o.languageTag() == l.languageTag();
    if (!seen) out.push_back(l);
  }
  return out;
}

const base::state::Provider<std::shared_ptr<PlatformLocales>> platformLocalesProvider(
    "platformLocalesProvider", [](base::state::Ref&) -> std::shared_ptr<PlatformLocales> {
      return std::make_shared<EnvironmentPlatformLocales>();
    });

l10n::Locale resolveSupportedLocale(const std::vector<l10n::Locale>& preferred) {
  // The outer loop runs over the preferences, so their order decides, not the order of
  // kSupportedLocales.
  for (const auto& l : preferred) {
    for (const auto& supported : l10n::kSupportedLocales) {
      if (l.languageCode == supported) return l10n::Locale{supported, "", ""};
    }
  }
  return l10n::Locale{l10n::kSupportedLocales.front(), "", ""};
}

const base::state::Provider<std::string> appLocaleProvider(
    "appLocaleProvider", [](base::state::Ref& ref) {
      auto platform = ref.watch(platformLocalesProvider);
      uint64_t id = platform->addObserver([&ref] { ref.invalidateSelf(); });
      // Each computation registers its own observer; without this removal, repeated changes would
      // pile up callbacks.
      ref.onDispose([platform, id] { platform->removeObserver(id); });
      return resolveSupportedLocale(platform->preferredLocales()).languageTag();
    });

}  // namespace clientcore::localization

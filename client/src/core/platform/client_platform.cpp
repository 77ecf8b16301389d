/*
 * Supplies the fixed facts about this client build: a constant platform name, and a TV-mode switch
 * that the notifier reads from the compiled setting when it is built.
 */
#include "client/src/core/platform/client_platform.h"

#include "base/text/text.h"
#include "client/src/core/config/build_settings.h"

namespace clientcore {

const base::state::Provider<std::string> clientPlatformProvider("clientPlatformProvider",
                                                                [](base::state::Ref&) {
                                                                  return std::string("linux");
                                                                });

const base::state::NotifierProvider<TvModeNotifier> tvModeProvider("tvModeProvider");

bool TvModeNotifier::build(base::state::Ref&) { return parseTvModeDefine(build_settings::kTvMode); }

bool parseTvModeDefine(std::string_view setting) {
  std::string v = base::text::asciiLower(base::text::trimSpace(setting));
  // Compares the whole word, so "enabled" or "2" leaves TV mode off.
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

namespace public_claims {

// The second parameter is unnamed because the scope has no effect on the text.
ClientPublicClaim resolveClientPublicClaim(std::string_view label, std::string_view) {
  return ClientPublicClaim{std::string(label)};
}

}  // namespace public_claims

}  // namespace clientcore

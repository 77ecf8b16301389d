#pragma once

#include <string>
#include <string_view>

#include "base/state/providers.h"

namespace clientcore {

// The client platform's name, sent to the service and branched on: always "linux" here.
extern const base::state::Provider<std::string> clientPlatformProvider;

// Whether the client runs in TV mode (screens adapt to a remote control); fixed per build.
class TvModeNotifier : public base::state::Notifier<bool> {
 public:
  bool build(base::state::Ref& ref) override;
};
extern const base::state::NotifierProvider<TvModeNotifier> tvModeProvider;

// The build's TV-mode setting read as a switch: "1", "true", "yes" or "on" in any case, with
// blanks around, is on; anything else (an empty setting too) is off.
bool parseTvModeDefine(std::string_view setting);

namespace public_claims {

// A claim as shown to the user.
struct ClientPublicClaim {
  std::string text;
};

// The claim for a label in a scope: the label itself, whatever the scope.
ClientPublicClaim resolveClientPublicClaim(std::string_view label, std::string_view scope);

}  // namespace public_claims

}  // namespace clientcore

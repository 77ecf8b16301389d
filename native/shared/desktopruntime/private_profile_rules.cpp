#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime {

// The private-profile reader and its rules are not built yet; until they are, no private profile
// may reach an engine, so every one is refused.
base::Status validatePrivateProfile(const RuntimeConfig&, std::string_view) {
  return base::Error("private_profile_invalid");
}

}  // namespace desktopruntime

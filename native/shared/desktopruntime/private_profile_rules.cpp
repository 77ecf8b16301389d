#include "native/shared/desktopruntime/private_profile.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime {

// The engine validations hand a private profile to the private-profile rules as a whole.
base::Status validatePrivateProfile(const RuntimeConfig& cfg, std::string_view protocol) {
  return validatePrivateProfileRules(cfg, protocol);
}

}  // namespace desktopruntime

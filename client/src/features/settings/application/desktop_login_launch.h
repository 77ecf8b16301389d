#pragma once

#include "base/state/providers.h"

namespace clientcore::settings {

// Whether the client was started by the desktop session's login launch; start-up overrides it
// from the entry arguments. Nothing in the client acts on it yet.
extern const base::state::Provider<bool> desktopLoginLaunchProvider;

}  // namespace clientcore::settings

#pragma once

// The connection coordinator marks the first real connection through its own interface; this
// gives that interface the onboarding repository. Start-up adds the override to its container.

#include "base/state/providers.h"

namespace clientcore::onboarding {

// Overrides the coordinator's first-connect mark with one that writes through
// clientOnboardingStateRepositoryProvider (watched, so a new vault gives a new mark).
base::state::Override onboardingFirstConnectMarkOverride();

}  // namespace clientcore::onboarding

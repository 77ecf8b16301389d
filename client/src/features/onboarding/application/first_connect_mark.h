#pragma once

// The connection coordinator marks the first real connection through its own interface; this
// gives that interface the onboarding repository, and defines the provider vpn declares for it.

#include <memory>

#include "base/state/providers.h"
#include "client/src/features/vpn/application/auto_connect_hooks.h"

namespace clientcore::onboarding {

// A mark that writes through clientOnboardingStateRepositoryProvider (watched, so a new vault
// gives a new mark). The coordinator's first-connect provider is built from it.
std::shared_ptr<vpn::OnboardingFirstConnectMark> repositoryFirstConnectMark(base::state::Ref& ref);

}  // namespace clientcore::onboarding

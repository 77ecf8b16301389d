#pragma once

// The user's invitation to show on the account page.

#include <optional>

#include "base/state/providers.h"
#include "client/src/core/network/client_referral.h"

namespace clientcore::account {

// None when there is no referral to show: no signed-in token, or the service gave none.
extern const base::state::FutureProvider<std::optional<ClientReferral>> clientReferralProvider;

}  // namespace clientcore::account

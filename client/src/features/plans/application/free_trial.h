#pragma once

// The service's free trial for the signed-in account: its offer, kept in a provider that asks
// again after every session change, and switching it on with one request.

#include <memory>
#include <string>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "base/state/providers.h"
#include "client/src/core/network/client_trial.h"
#include "client/src/features/plans/application/plan_flow_host.h"

namespace clientcore::plans {

// Never fails: without a signed-in token, or when the read fails (logged as
// "[TRIAL] offer unavailable: " and the error's type), the offer is the unavailable one.
extern const base::state::FutureProvider<ClientTrialOffer> clientTrialOfferProvider;

// Whether the trial was switched on. The container outlives the call.
base::async::Future<bool> startFreeTrial(std::shared_ptr<PlanFlowHost> host,
                                         base::state::ProviderContainer* container);

// A forced subscription refresh for the current session, tagged with source; nothing without a
// signed-in session.
base::async::Future<void> _refreshAccess(base::state::ProviderContainer* container,
                                         std::string source);

// 48 lower-case hexadecimal digits from 24 bytes of the secure random source.
std::string _newIdempotencyKey();

}  // namespace clientcore::plans

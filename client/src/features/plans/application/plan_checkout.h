#pragma once

// The client's way to a plan: the picker, the plan-change sheet for a subscriber picking another
// plan, the free trial, and the hand-off to the service's web checkout in the browser. The client
// never takes payment itself.

#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/features/plans/application/plan_flow_host.h"
#include "client/src/features/product_truth/client_commerce_authority.h"

namespace clientcore::plans {

// False when nothing could be offered (purchase not allowed, or no approved web hand-off for the
// choice); true otherwise, also when the user closed a sheet. The container outlives the call.
base::async::Future<bool> openPlanCheckout(std::shared_ptr<PlanFlowHost> host,
                                           base::state::ProviderContainer* container,
                                           std::optional<std::string> currency,
                                           product_truth::ResolvedClientCommerceAuthority authority,
                                           std::optional<std::string> currentPlanCode);

// The currency the picker shows: the given one in capitals when it is three letters, else the
// market's; none for a market without one.
std::optional<std::string> _currencyFor(
    const std::optional<std::string>& currency,
    const std::optional<product_truth::ClientProductMarket>& market, bool hasContract);

// Opens the address in the browser; when that fails, copies it and says so.
base::async::Future<void> _openCheckout(std::shared_ptr<PlanFlowHost> host,
                                        base::state::ProviderContainer* container, std::string url);

}  // namespace clientcore::plans

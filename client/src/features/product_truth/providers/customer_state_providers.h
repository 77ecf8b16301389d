#pragma once

// The live customer state: session, subscription, update requirement, tunnel snapshot, contract,
// platform, catalog health and the selected private server, turned into the one state and the
// one presentation home shows. Kept apart from the pure model, which depends on none of them.

#include <optional>

#include "base/state/providers.h"
#include "client/src/features/product_truth/canonical_customer_presentation.h"
#include "client/src/features/product_truth/canonical_customer_state.h"
#include "client/src/features/subscription/data/subscription_snapshot.h"
#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"

namespace clientcore::product_truth {

// The session's subscription as the repository's watch gives it; one none while signed out.
// Rebuilt only when (authenticated, trimmed session id, access token) changes.
extern const base::state::StreamProvider<std::optional<subscription::SubscriptionSnapshot>>
    canonicalSubscriptionSnapshotProvider;

// The cached catalog, then the one fetched when older than 900 s; one none without VPN use.
// Rebuilt only when (may use the VPN, trimmed session id, access token) changes.
extern const base::state::StreamProvider<std::optional<vpn::VpnCatalogSnapshot>>
    customerServiceCatalogProvider;

// The managed service's health read from the catalog's server statuses.
extern const base::state::Provider<CustomerServiceState> customerServiceStateProvider;

extern const base::state::Provider<CanonicalCustomerState> canonicalCustomerStateProvider;

extern const base::state::Provider<CanonicalCustomerPresentation>
    canonicalCustomerPresentationProvider;

}  // namespace clientcore::product_truth

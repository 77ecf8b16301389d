#include "client/src/features/account/application/client_referral_provider.h"

namespace clientcore::account {

const base::state::FutureProvider<std::optional<ClientReferral>> clientReferralProvider(
    "clientReferralProvider", [](base::state::Ref&) {
      return base::async::Future<std::optional<ClientReferral>>::ready(std::nullopt);
    });

}  // namespace clientcore::account

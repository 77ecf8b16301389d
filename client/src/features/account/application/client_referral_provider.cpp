/*
 * Turns the current session's access token into an optional referral for display. The provider
 * watches both the control-plane client and the session, so a change in either computes the answer
 * again. Without a usable token or client it answers none at once; otherwise a coroutine makes the
 * request and turns every failure into none.
 */
#include "client/src/features/account/application/client_referral_provider.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/session/application/session_controller.h"

namespace clientcore::account {

namespace {

base::async::Future<std::optional<ClientReferral>> fetchOrNone(
    std::shared_ptr<network::ControlPlaneClient> client, std::string accessToken) {
  // The invitation is decoration: any failure shows nothing rather than an error.
  try {
    // The call and the await both sit inside the try, so an immediate throw and a later failure
    // end the same way.
    base::async::Future<ClientReferral> pending = client->fetchReferral(std::move(accessToken));
    ClientReferral referral = co_await pending;
    co_return referral;
  } catch (...) {
    // Only the error's type name is logged, not its message.
    platform::diagLog("[REFERRAL] unavailable: " +
                      platform::errorTypeName(std::current_exception()));
  }
  co_return std::nullopt;
}

}  // namespace

const base::state::FutureProvider<std::optional<ClientReferral>> clientReferralProvider(
    "clientReferralProvider",
    [](base::state::Ref& ref) -> base::async::Future<std::optional<ClientReferral>> {
      std::shared_ptr<network::ControlPlaneClient> client =
          ref.watch(network::controlPlaneClientProvider);
      const auto value = ref.watch(session::sessionControllerProvider);
      const session::SessionState* state = value.valueOrNull();
      // The null check must come first because the others read through the pointer. An empty token
      // counts as no token, so no request is sent for it.
      if (state == nullptr || !state->accessToken || state->accessToken->empty() || !client) {
        return base::async::Future<std::optional<ClientReferral>>::ready(std::nullopt);
      }
      return fetchOrNone(std::move(client), *state->accessToken);
    });

}  // namespace clientcore::account

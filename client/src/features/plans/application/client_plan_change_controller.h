#pragma once

// Moving a subscription to another plan without leaving the app: the service's signed quotes
// for the change, and turning the quote the user confirmed into an executed or scheduled change.
// Every operation runs under one runner that checks the commerce authority, drops work a newer
// operation or a session change superseded, and ends as a state, never as an error.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/time/time.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/plan_change.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/features/product_truth/client_commerce_authority.h"
#include "client/src/features/session/application/session_state.h"

namespace clientcore::plans {

enum class ClientPlanChangePhase {
  idle,
  loading,
  options,
  executed,
  scheduled,
  requote,
  topup,
  refused,
  // Superseded; returned to the caller, never published.
  discarded,
};

struct ClientPlanChangeState {
  ClientPlanChangePhase phase = ClientPlanChangePhase::idle;
  std::optional<ClientPlanChangeOptions> options;
  std::optional<ClientPlanChangeExecution> execution;
  std::optional<ClientPendingPlanChange> pendingChange;
  std::optional<ClientPlanChangeRefusal> refusal;
  std::optional<ClientPlanChangeTopup> topup;
  std::optional<std::string> checkoutUrl;

  bool operator==(const ClientPlanChangeState&) const = default;
};

class ClientPlanChangeController : public std::enable_shared_from_this<ClientPlanChangeController> {
 public:
  struct Dependencies {
    std::shared_ptr<network::ControlPlaneClient> client;
    std::function<std::optional<session::SessionState>()> readSession;
    std::function<std::optional<product_truth::CompiledClientProductContract>()> readContract;
    // The account's commerce authority for an access token, or none.
    std::function<base::async::Future<std::optional<product_truth::ClientCommerceAuthority>>(
        std::string accessToken)>
        loadAuthority;
    // The web checkout address of a top-up, or none.
    std::function<std::optional<std::string>(const ClientPlanChangeTopup&,
                                             const product_truth::ResolvedClientCommerceAuthority&)>
        buildTopupUrl;
    std::shared_ptr<const base::time::Clock> clock;
    std::function<void(const ClientPlanChangeState&)> publish;
  };

  static std::shared_ptr<ClientPlanChangeController> create(Dependencies deps);

  // The quotes for a currency, without a retained device place.
  base::async::Future<ClientPlanChangeState> loadOptions(std::string currencyCode);
  // A new action for the quote, with a fresh idempotency key.
  ClientPlanChangeAction createAction(const ClientPlanChangeQuote& quote) const;
  base::async::Future<ClientPlanChangeState> submit(ClientPlanChangeAction action);
  // Another session id or status: everything remembered is forgotten and the state is idle.
  void sessionChanged();
  void dispose();

  const ClientPlanChangeState& state() const { return current_; }

 private:
  using CurrentCheck = std::function<bool()>;
  using Body = std::function<base::async::Future<ClientPlanChangeState>(session::SessionState,
                                                                        CurrentCheck)>;

  explicit ClientPlanChangeController(Dependencies deps) : deps_(std::move(deps)) {}

  static base::async::Future<ClientPlanChangeState> _run(
      std::shared_ptr<ClientPlanChangeController> self, Body body);
  static base::async::Future<product_truth::ResolvedClientCommerceAuthority> _authorize(
      std::shared_ptr<ClientPlanChangeController> self, session::SessionState session,
      CurrentCheck isCurrent);
  static base::async::Future<ClientPlanChangeState> _requote(
      std::shared_ptr<ClientPlanChangeController> self, session::SessionState session,
      CurrentCheck isCurrent, ClientPlanChangeQuote quote, ClientPlanChangeRefusal refusal);
  static base::async::Future<ClientPlanChangeState> loadBody(
      std::shared_ptr<ClientPlanChangeController> self, session::SessionState session,
      CurrentCheck isCurrent, std::string currencyCode);
  static base::async::Future<ClientPlanChangeState> submitBody(
      std::shared_ptr<ClientPlanChangeController> self, session::SessionState session,
      CurrentCheck isCurrent, ClientPlanChangeAction action);
  void remember(const ClientPlanChangeOptions& options);
  void _publish(ClientPlanChangeState state);

  Dependencies deps_;
  ClientPlanChangeState current_;
  bool alive_ = true;
  std::map<std::string, ClientPlanChangeQuote> quotesBySignature_;
  std::map<std::string, ClientPlanChangeAction> actionsByKey_;
  int64_t sessionEpoch_ = 0;
  int64_t runCounter_ = 0;
};

}  // namespace clientcore::plans

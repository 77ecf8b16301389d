#pragma once

// The plan-change controller behind a provider that is dropped when nobody watches it: its
// state is the controller's published state, and a change of the session's id or status
// reaches the controller.

#include <memory>
#include <string>

#include "base/state/providers.h"
#include "client/src/features/plans/application/client_plan_change_controller.h"

namespace clientcore::plans {

class ClientPlanChangeNotifier final : public base::state::Notifier<ClientPlanChangeState> {
 public:
  ClientPlanChangeState build(base::state::Ref& ref) override;

  base::async::Future<ClientPlanChangeState> loadOptions(std::string currencyCode);
  ClientPlanChangeAction createAction(const ClientPlanChangeQuote& quote) const;
  base::async::Future<ClientPlanChangeState> submit(ClientPlanChangeAction action);

  const std::shared_ptr<ClientPlanChangeController>& controller() const { return controller_; }

 private:
  std::shared_ptr<ClientPlanChangeController> controller_;
};

extern const base::state::NotifierProvider<ClientPlanChangeNotifier>
    clientPlanChangeControllerProvider;

}  // namespace clientcore::plans

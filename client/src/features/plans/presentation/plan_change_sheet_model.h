#pragma once

// What the plan-change sheet shows and does: it loads the service's quote for the one plan that
// was picked, shows what the change costs and when, lets the user confirm once, and closes with
// an outcome that tells the plan flow what happened.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "client/l10n/app_localizations.h"
#include "client/src/features/plans/application/client_plan_change_controller.h"
#include "client/src/features/plans/application/plan_choice.h"
#include "client/src/features/plans/application/plan_flow_host.h"

namespace clientcore::plans {

struct PlanChangeSheetView {
  std::string title;
  // No quote adopted yet and nothing failed: the progress indicator.
  bool progress = true;
  // Key "planChange.headline".
  std::optional<std::string> headline;
  std::vector<std::string> lines;
  // "Something went wrong. Try again", in the danger colour.
  std::optional<std::string> failure;
  // "The price was updated", in the accent colour.
  std::optional<std::string> priceUpdated;
  // Key "planChange.confirm".
  std::string button;
  bool buttonEnabled = false;
  bool buttonBusy = false;

  bool operator==(const PlanChangeSheetView&) const = default;
};

class PlanChangeSheetModel : public std::enable_shared_from_this<PlanChangeSheetModel> {
 public:
  struct Dependencies {
    std::function<base::async::Future<ClientPlanChangeState>(std::string currencyCode)> loadOptions;
    std::function<ClientPlanChangeAction(const ClientPlanChangeQuote&)> createAction;
    std::function<base::async::Future<ClientPlanChangeState>(ClientPlanChangeAction)> submit;
    // Keeps the controller's provider while the sheet is shown.
    base::state::ProviderSubscription watching;
  };

  // The notifier behind clientPlanChangeControllerProvider in this container.
  static Dependencies containerDependencies(base::state::ProviderContainer& container,
                                            std::function<void()> onState);

  using OnClose = std::function<void(std::optional<PlanChangeOutcome>)>;
  static std::shared_ptr<PlanChangeSheetModel> create(
      PlanChangeRequest request, std::shared_ptr<const l10n::AppLocalizations> l10n,
      Dependencies deps, OnClose onClose);

  // After the first frame: the quote is loaded.
  void start();
  // The primary button: again after a failed load, else the confirmation.
  void press();
  // The sheet was dismissed: late answers close nothing.
  void dismissed() { closed_ = true; }

  PlanChangeSheetView view() const;
  bool closed() const { return closed_; }
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  // The action of the adopted quote; a retry submits it again with its key.
  const std::optional<ClientPlanChangeAction>& action() const { return action_; }

 private:
  PlanChangeSheetModel(PlanChangeRequest request,
                       std::shared_ptr<const l10n::AppLocalizations> l10n, Dependencies deps,
                       OnClose onClose);
  static base::async::Future<void> _load(std::shared_ptr<PlanChangeSheetModel> self);
  static base::async::Future<void> _confirm(std::shared_ptr<PlanChangeSheetModel> self);
  void _adopt(const ClientPlanChangeState& state);
  void close(std::optional<PlanChangeOutcome> outcome);
  void changed();
  std::string money(int64_t minor) const;
  std::string date(base::time::UtcMicros t) const;
  std::string periodPrice(const ClientPlanChangeQuote& quote) const;

  PlanChangeRequest request_;
  std::shared_ptr<const l10n::AppLocalizations> l10n_;
  Dependencies deps_;
  OnClose onClose_;
  std::function<void()> onChange_;
  std::optional<ClientPlanChangeAction> action_;
  bool busy_ = true;
  bool failed_ = false;
  bool priceUpdated_ = false;
  bool closed_ = false;
};

}  // namespace clientcore::plans

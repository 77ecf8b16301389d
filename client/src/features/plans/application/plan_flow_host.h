#pragma once

// What the screen that starts a plan flow lends it: whether it is still shown, its string table,
// brief messages, the clipboard, the browser and the two sheets the flow may show over it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/l10n/app_localizations.h"
#include "client/src/core/network/client_trial.h"
#include "client/src/features/plans/application/plan_choice.h"

namespace clientcore::plans {

struct PlanPickerRequest {
  // Three capital letters.
  std::string currency;
  std::optional<std::string> currentPlanCode;
  // Only an available offer.
  std::optional<ClientTrialOffer> trialOffer;
};

struct PlanChangeRequest {
  std::string planId;
  std::string title;
  std::string currencyCode;
};

class PlanFlowHost {
 public:
  virtual ~PlanFlowHost() = default;
  virtual bool stillShown() const = 0;
  // The screen's string table now; none without one.
  virtual std::shared_ptr<const l10n::AppLocalizations> localizations() const = 0;
  // Whether the screen can show brief messages.
  virtual bool hasMessenger() const = 0;
  // A plain, non-persistent message for the shell's usual time.
  virtual void showSnackBar(const std::string& text) = 0;
  virtual base::async::Future<void> copyToClipboard(std::string text) = 0;
  // Whether the browser took the address.
  virtual base::async::Future<bool> openExternalUrl(std::string url) = 0;
  // Each completes with the sheet's answer, or none when it was dismissed.
  virtual base::async::Future<std::optional<PlanChoice>> presentPlanPicker(
      PlanPickerRequest request) = 0;
  virtual base::async::Future<std::optional<PlanChangeOutcome>> presentPlanChange(
      PlanChangeRequest request) = 0;
};

// The plan side's diagnostic log; the process's log unless a test replaces it.
extern const base::state::Provider<std::function<void(std::string_view)>>
    plansDiagnosticLogProvider;

}  // namespace clientcore::plans

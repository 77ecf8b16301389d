/*
 * Carries the user from the plan picker to whatever the choice needs. openPlanCheckout reads the
 * trial offer, shows the picker and sends the choice on to the free trial, the plan-change sheet
 * or the web hand-off; afterPlanChange then acts on the sheet's outcome. Addresses are opened
 * through _openCheckout, which turns to the clipboard when the browser fails. The coroutines share
 * ownership of the host, but its screen can go away during a wait, so stillShown is asked again
 * before going on with the user.
 */
#include "client/src/features/plans/application/plan_checkout.h"

#include <chrono>

#include "base/async/combinators.h"
#include "base/text/text.h"
#include "client/src/core/localization/locale_format.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/plans/application/account_activation_handoff.h"
#include "client/src/features/plans/application/free_trial.h"

namespace clientcore::plans {

using base::async::Future;
using product_truth::ClientProductMarket;

namespace {

// The longest the picker is held back for the trial offer; after that it appears without one.
constexpr std::chrono::seconds kTrialOfferWait{4};

bool isRussian(const PlanFlowHost& host) {
  return l10n::l10nOrFallback(host.localizations().get()).isRussian();
}

// The web hand-off for a paid choice; false when none is approved.
Future<bool> openWebHandoff(std::shared_ptr<PlanFlowHost> host,
                            base::state::ProviderContainer* container,
                            product_truth::ResolvedClientCommerceAuthority authority,
                            std::optional<std::string> planId,
                            std::optional<std::string> currency) {
  const auto uri = approvedNoSubscriptionHandoffUri(
      container->read(clientPlatformProvider), authority,
      container->read(bootstrap::appEnvironmentProvider),
      container->read(product_truth::compiledClientProductContractProvider), currency,
      host->localizations().get(), planId);
  // The false travels up unchanged and becomes the answer of openPlanCheckout.
  if (!uri) co_return false;
  Future<void> opening = _openCheckout(host, container, *uri);
  // Nothing is returned about whether the browser opened: _openCheckout deals with that itself,
  // and the hand-off counts as made either way.
  co_await opening;
  co_return true;
}

// Only the web branch at the end can answer false; an outcome dealt with here answers true,
// whatever became of the refresh or the browser.
Future<bool> afterPlanChange(std::shared_ptr<PlanFlowHost> host,
                             base::state::ProviderContainer* container,
                             product_truth::ResolvedClientCommerceAuthority authority,
                             PaidPlanChoice choice, PlanChangeOutcome outcome) {
  const auto log = container->read(plansDiagnosticLogProvider);
  if (std::holds_alternative<PlanChanged>(outcome)) {
    // The failure is kept instead of passed on, so the message below still appears after a refresh
    // that threw.
    std::exception_ptr failure;
    try {
      Future<void> refreshing = _refreshAccess(container, "plan_changed");
      co_await refreshing;
    } catch (...) {
      failure = std::current_exception();
    }
    // The change went through; a failed refresh only delays what the home shows.
    if (failure) {
      log("[PLANS] subscription refresh after plan change failed: " +
          platform::errorClassName(failure));
    }
    // The refresh was awaited, so the screen may have closed since the caller's check.
    if (host->stillShown() && host->hasMessenger()) {
      host->showSnackBar(isRussian(*host) ? "Тариф изменён" : "Plan changed");
    }
    co_return true;
  }
  if (const auto* scheduled = std::get_if<PlanChangeScheduled>(&outcome)) {
    // Nothing has been awaited since the caller checked stillShown, so only the messenger is asked
    // about.
    if (host->hasMessenger()) {
      const bool ru = isRussian(*host);
      const std::string date =
          localization::formatMonthDayDate(ru ? "ru" : "en", scheduled->effectiveAt);
      host->showSnackBar((ru ? "Тариф сменится " : "Your plan changes on ") + date);
    }
    co_return true;
  }
  if (const auto* topup = std::get_if<PlanChangeNeedsTopup>(&outcome)) {
    Future<void> opening = _openCheckout(host, container, topup->checkoutUrl);
    co_await opening;
    co_return true;
  }
  // Outcomes not handled above, such as PlanChangeOnWeb, end here and take the picked plan's id
  // and currency to the web.
  if (!host->stillShown()) co_return true;
  Future<bool> web = openWebHandoff(host, container, authority, choice.planId, choice.currency);
  co_return co_await web;
}

}  // namespace

std::optional<std::string> _currencyFor(const std::optional<std::string>& currency,
                                        const std::optional<ClientProductMarket>& market,
                                        bool hasContract) {
  if (currency) {
    // Trimming comes before the length test, so " usd " passes as "USD".
    std::string code = base::text::asciiUpper(base::text::trimSpace(*currency));
    bool letters = code.size() == 3;
    // The test is for form only: "R1B" fails on its digit and "RUBL" on its length, and both drop
    // to the market's currency, while any three letters pass.
    for (char c : code) letters = letters && c >= 'A' && c <= 'Z';
    if (letters) return code;
  }
  if (!hasContract || !market) return "RUB";
  switch (*market) {
    case ClientProductMarket::by:
      return "BYN";
    case ClientProductMarket::global:
      return "USD";
    case ClientProductMarket::ru:
      return "RUB";
  }
  // Reached only by a market value outside the three cases; openPlanCheckout puts "RUB" in its
  // place.
  return std::nullopt;
}

Future<void> _openCheckout(std::shared_ptr<PlanFlowHost> host,
                           base::state::ProviderContainer* container, std::string url) {
  const auto log = container->read(plansDiagnosticLogProvider);
  bool opened = false;
  // The exception is carried out of the handler because C++ does not allow co_await inside a catch
  // block, and the clipboard step below has to await.
  std::exception_ptr launchFailure;
  try {
    Future<bool> launching = host->openExternalUrl(url);
    opened = co_await launching;
  } catch (...) {
    launchFailure = std::current_exception();
  }
  if (launchFailure) {
    log("[PLANS] Checkout launch failed: " + platform::errorClassName(launchFailure));
  }
  // A launch that answers false and one that throws both go on to the clipboard; only the throw
  // leaves a log line.
  if (opened || !host->stillShown()) co_return;

  std::exception_ptr copyFailure;
  try {
    Future<void> copying = host->copyToClipboard(url);
    co_await copying;
  } catch (...) {
    copyFailure = std::current_exception();
  }
  if (copyFailure) {
    // With neither browser nor clipboard working, the user gets no message, since the only one
    // here says the link was copied.
    log("[PLANS] Checkout URL copy failed: " + platform::errorClassName(copyFailure));
    co_return;
  }
  if (!host->stillShown()) co_return;
  if (host->hasMessenger()) {
    host->showSnackBar(isRussian(*host) ? "Не удалось открыть браузер. Ссылка скопирована."
                                        : "Couldn’t open the browser. Link copied.");
  }
}

Future<bool> openPlanCheckout(std::shared_ptr<PlanFlowHost> host,
                              base::state::ProviderContainer* container,
                              std::optional<std::string> currency,
                              product_truth::ResolvedClientCommerceAuthority authority,
                              std::optional<std::string> currentPlanCode) {
  // Comes before any read or sheet, so a refused purchase costs no request.
  if (!authority.purchaseAllowed) co_return false;

  // A late offer becomes an unavailable one instead of an error, so a slow trial service cannot
  // block the sale of paid plans.
  Future<ClientTrialOffer> offerReading = base::async::timeout<ClientTrialOffer>(
      base::state::readFuture(*container, clientTrialOfferProvider), kTrialOfferWait,
      [] { return ClientTrialOffer::unavailable(); });
  const ClientTrialOffer offer = co_await offerReading;
  // A closed screen answers true, because false would tell the caller that nothing could be
  // offered.
  if (!host->stillShown()) co_return true;

  const auto contract = container->read(product_truth::compiledClientProductContractProvider);
  // Every market this build knows has a currency of its own.
  const std::string displayCurrency =
      _currencyFor(currency, contract ? std::optional(contract->market()) : std::nullopt,
                   contract.has_value())
          .value_or("RUB");
  PlanPickerRequest request;
  request.currency = displayCurrency;
  request.currentPlanCode = currentPlanCode;
  // planPickerList tests only whether an offer is present, so an unavailable one must not be put
  // in the request.
  if (offer.available) request.trialOffer = offer;
  Future<std::optional<PlanChoice>> picking = host->presentPlanPicker(std::move(request));
  const std::optional<PlanChoice> choice = co_await picking;
  if (!choice || !host->stillShown()) co_return true;

  if (std::holds_alternative<TrialPlanChoice>(*choice)) {
    Future<bool> starting = startFreeTrial(host, container);
    // The result is dropped: choosing the trial counts as handled whether or not it started.
    co_await starting;
    co_return true;
  }
  if (const auto* paid = std::get_if<PaidPlanChoice>(&*choice)) {
    // The change sheet is for a subscriber moving to a different plan. With no current plan, or
    // with the current one picked again, the choice goes to the web hand-off.
    if (currentPlanCode && paid->planId != *currentPlanCode) {
      Future<std::optional<PlanChangeOutcome>> changing =
          host->presentPlanChange(PlanChangeRequest{paid->planId, paid->label, paid->currency});
      const std::optional<PlanChangeOutcome> outcome = co_await changing;
      if (!outcome || !host->stillShown()) co_return true;
      Future<bool> after = afterPlanChange(host, container, authority, *paid, *outcome);
      co_return co_await after;
    }
    if (!host->stillShown()) co_return true;
    Future<bool> web = openWebHandoff(host, container, authority, paid->planId, paid->currency);
    co_return co_await web;
  }
  // The website: no plan id, the picker's currency.
  Future<bool> web = openWebHandoff(host, container, authority, std::nullopt, displayCurrency);
  co_return co_await web;
}

}  // namespace clientcore::plans

/*
 * Runs one plan change as a small state machine over action_, busy_, failed_ and closed_. A load
 * hands its answer to _adopt, which turns a usable quote into action_, offers a reload, or closes
 * the sheet. With an action in place, press() submits it, and the answer closes the sheet, goes
 * back through _adopt with a new quote, or leaves the action for a retry. view() derives the whole
 * screen from those fields, so changed() has to follow a change that leaves the sheet open.
 */
#include "client/src/features/plans/presentation/plan_change_sheet_model.h"

#include "client/src/core/localization/locale_format.h"
#include "client/src/features/plans/application/client_plan_change_provider.h"
#include "client/src/features/plans/application/plan_money.h"

namespace clientcore::plans {

using base::async::Future;
using Phase = ClientPlanChangePhase;
using Refusal = ClientPlanChangeRefusal;

PlanChangeSheetModel::Dependencies PlanChangeSheetModel::containerDependencies(
    base::state::ProviderContainer& container, std::function<void()> onState) {
  // The closures keep this raw pointer, so the container has to outlive whatever holds the
  // returned Dependencies.
  auto* c = &container;
  Dependencies deps;
  deps.loadOptions = [c](std::string currency) {
    return base::state::readNotifier(*c, clientPlanChangeControllerProvider)
        .loadOptions(std::move(currency));
  };
  deps.createAction = [c](const ClientPlanChangeQuote& quote) {
    return base::state::readNotifier(*c, clientPlanChangeControllerProvider).createAction(quote);
  };
  deps.submit = [c](ClientPlanChangeAction action) {
    return base::state::readNotifier(*c, clientPlanChangeControllerProvider)
        .submit(std::move(action));
  };
  deps.watching = container.listen(
      clientPlanChangeControllerProvider,
      [onState](const auto&, const ClientPlanChangeState&) {
        if (onState) onState();
      },
      false);
  return deps;
}

std::shared_ptr<PlanChangeSheetModel> PlanChangeSheetModel::create(
    PlanChangeRequest request, std::shared_ptr<const l10n::AppLocalizations> l10n,
    Dependencies deps, OnClose onClose) {
  return std::shared_ptr<PlanChangeSheetModel>(new PlanChangeSheetModel(
      std::move(request), std::move(l10n), std::move(deps), std::move(onClose)));
}

PlanChangeSheetModel::PlanChangeSheetModel(PlanChangeRequest request,
                                           std::shared_ptr<const l10n::AppLocalizations> l10n,
                                           Dependencies deps, OnClose onClose)
    : request_(std::move(request)),
      l10n_(std::move(l10n)),
      deps_(std::move(deps)),
      onClose_(std::move(onClose)) {}

// busy_ starts out true, so the spinner is already showing and presses are ignored until this
// first load answers.
void PlanChangeSheetModel::start() { _load(shared_from_this()); }

void PlanChangeSheetModel::press() {
  if (closed_) return;
  if (!action_) {
    if (busy_) return;
    busy_ = true;
    // Clearing failed_ before changed() is what brings the spinner back, as view() shows progress
    // without an action only while nothing has failed.
    failed_ = false;
    changed();
    _load(shared_from_this());
    return;
  }
  _confirm(shared_from_this());
}

// Static, with self taken by value: the coroutine's own copy keeps the model alive across the
// await even if the sheet lets go of it meanwhile.
Future<void> PlanChangeSheetModel::_load(std::shared_ptr<PlanChangeSheetModel> self) {
  Future<ClientPlanChangeState> loading = self->deps_.loadOptions(self->request_.currencyCode);
  const ClientPlanChangeState state = co_await loading;
  if (self->closed_) co_return;
  self->_adopt(state);
}

void PlanChangeSheetModel::_adopt(const ClientPlanChangeState& state) {
  const ClientPlanChangeQuote* quote = nullptr;
  if (state.options) {
    for (const ClientPlanChangeQuote& q : state.options->quotes) {
      // The first match wins. A quote counts by its target or by its canonical offer, so a request
      // for "max" also finds a quote whose target is "max-legacy" when its canonical offer is
      // "max".
      if (q.targetPlanId == request_.planId || q.canonicalOfferId == request_.planId) {
        quote = &q;
        break;
      }
    }
  }
  // Checked before the quote, so a discarded state closes without an outcome even when its options
  // hold a match.
  if (state.phase == Phase::discarded) {
    close(std::nullopt);
    return;
  }
  if (quote != nullptr && quote->changeKind != ClientPlanChangeKind::unsupported &&
      !quote->retainedDeviceSlotRequired) {
    // A requote replaces the earlier action here, and the new action brings a new idempotency key
    // with it.
    action_ = deps_.createAction(*quote);
    busy_ = false;
    failed_ = false;
    changed();
    return;
  }
  // Only an unavailable service is worth another load. A missing plan, an unsupported change or a
  // required device slot falls through to the web outcome.
  if (state.phase == Phase::refused && state.refusal == Refusal::unavailable) {
    busy_ = false;
    failed_ = true;
    changed();
    return;
  }
  close(PlanChangeOnWeb{});
}

Future<void> PlanChangeSheetModel::_confirm(std::shared_ptr<PlanChangeSheetModel> self) {
  // press() leaves the busy check to this line once there is an action, so a second press during a
  // submit ends here.
  if (!self->action_ || self->busy_) co_return;
  self->busy_ = true;
  self->changed();
  // The action is copied into the call, so action_ survives for a retry.
  Future<ClientPlanChangeState> submitting = self->deps_.submit(*self->action_);
  const ClientPlanChangeState state = co_await submitting;
  if (self->closed_) co_return;
  switch (state.phase) {
    case Phase::topup:
      self->close(PlanChangeNeedsTopup{state.checkoutUrl.value_or("")});
      co_return;
    case Phase::discarded:
      self->close(std::nullopt);
      co_return;
    case Phase::scheduled:
      // The date the service confirmed wins over the quoted one, which serves only when no pending
      // change came back.
      self->close(PlanChangeScheduled{state.pendingChange ? state.pendingChange->effectiveAt
                                                          : self->action_->quote.effectiveAt});
      co_return;
    case Phase::executed:
      self->close(PlanChanged{});
      co_return;
    case Phase::requote:
      // Set before _adopt, whose changed() already draws the note.
      self->priceUpdated_ = true;
      self->_adopt(state);
      co_return;
    default:
      break;
  }
  // An answer without a refusal counts as unavailable and so stays retryable.
  switch (state.refusal.value_or(Refusal::unavailable)) {
    case Refusal::commerceForbidden:
    case Refusal::retainedDeviceRequired:
    case Refusal::retainedDeviceInvalid:
    case Refusal::unsupported:
      self->close(PlanChangeOnWeb{});
      co_return;
    default:
      // The action stays, so the button retries with the same key.
      self->busy_ = false;
      self->failed_ = true;
      self->changed();
  }
}

void PlanChangeSheetModel::close(std::optional<PlanChangeOutcome> outcome) {
  if (closed_) return;
  // Set before the callback, so that anything the callback sets off finds the model closed and
  // onClose_ runs at most once.
  closed_ = true;
  if (onClose_) onClose_(std::move(outcome));
}

void PlanChangeSheetModel::changed() {
  if (onChange_) onChange_();
}

std::string PlanChangeSheetModel::money(int64_t minor) const {
  // Amounts of a quote are shown in the quote's own currency; the requested one stands in before
  // adoption or when the quote names none.
  const std::string& code = action_ && !action_->quote.currencyCode.empty()
                                ? action_->quote.currencyCode
                                : request_.currencyCode;
  return formatPlanMoney(l10n::l10nOrFallback(l10n_.get()).localeName(), code, minor);
}

std::string PlanChangeSheetModel::date(base::time::UtcMicros t) const {
  return localization::formatMonthDayDate(l10n::l10nOrFallback(l10n_.get()).localeName(), t);
}

std::string PlanChangeSheetModel::periodPrice(const ClientPlanChangeQuote& quote) const {
  const l10n::AppLocalizations& l10n = l10n::l10nOrFallback(l10n_.get());
  const std::string amount = money(quote.nextRenewalCharge);
  // No duration counts as a month, like 30 days: 49900 gives "RUB 499 / mo", while 90 days gives
  // "RUB 499 for 90 days".
  if (!quote.canonicalDurationDays || *quote.canonicalDurationDays == 30) {
    return amount + (l10n.isRussian() ? " / мес" : " / mo");
  }
  return l10n.plansPerDays(amount, *quote.canonicalDurationDays);
}

PlanChangeSheetView PlanChangeSheetModel::view() const {
  const bool ru = l10n::l10nOrFallback(l10n_.get()).isRussian();
  const std::string failure =
      ru ? "Не получилось. Попробуйте ещё раз" : "Something went wrong. Try again";
  PlanChangeSheetView v;
  v.title = request_.title;
  v.buttonEnabled = !busy_;
  v.buttonBusy = busy_ && !failed_;
  if (!action_) {
    v.progress = !failed_;
    if (failed_) v.failure = failure;
    v.button = ru ? "Повторить" : "Try again";
    return v;
  }
  v.progress = false;
  const ClientPlanChangeQuote& q = action_->quote;
  // _adopt lets no unsupported quote through, so the other branch is the scheduled change.
  if (q.changeKind == ClientPlanChangeKind::immediate) {
    v.headline = (ru ? "Сегодня " : "Today ") + money(q.amountToday);
    v.lines.push_back((ru ? "Затем " : "Then ") + periodPrice(q) + (ru ? " с " : " from ") +
                      date(q.billingAnchor));
    // With nothing due today the button says "Switch"; 15000 minor units give "Pay RUB 150".
    v.button = q.amountToday < 1 ? (ru ? "Перейти" : "Switch")
                                 : (ru ? "Оплатить " : "Pay ") + money(q.amountToday);
  } else {
    const std::string from = date(q.effectiveAt);
    v.headline = (ru ? "С " : "From ") + from;
    v.lines.push_back(periodPrice(q));
    v.lines.push_back(ru ? "До " + from + " действует текущий"
                         : "Current plan stays until " + from);
    v.button = (ru ? "Сменить с " : "Switch on ") + from;
  }
  // A failure takes precedence over the price note, which comes back once failed_ is cleared, as
  // priceUpdated_ stays set.
  if (failed_) {
    v.failure = failure;
  } else if (priceUpdated_) {
    v.priceUpdated = ru ? "Цена обновилась" : "The price was updated";
  }
  return v;
}

}  // namespace clientcore::plans

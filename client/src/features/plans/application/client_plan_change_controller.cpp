/*
 * Runs the loading of quotes and the submitting of a change as coroutines under _run, which
 * numbers the run, publishes loading, awaits the body and publishes its outcome. Bodies report
 * failure by throwing; _run turns that into a refused state, or into discarded when the run is
 * stale. Both bodies pass _authorize before they use the client. A submit accepts just a quote
 * that an earlier load or requote stored in quotesBySignature_, so options must be fetched first.
 * actionsByKey_ records what was sent under each idempotency key, which is how a retry is told
 * from a first send.
 */
#include "client/src/features/plans/application/client_plan_change_controller.h"

#include "client/src/core/platform/error_text.h"
#include "client/src/features/plans/application/free_trial.h"

namespace clientcore::plans {

using base::async::Future;
using product_truth::ResolvedClientCommerceAuthority;
using session::SessionState;
using session::SessionStatus;
using Phase = ClientPlanChangePhase;
using Refusal = ClientPlanChangeRefusal;

namespace {

// A run that a newer one or a session change superseded.
class Discarded final : public std::exception, public platform::NamedErrorClass {
 public:
  const char* what() const noexcept override { return "_Discarded"; }
  std::string_view errorClassName() const noexcept override { return "_Discarded"; }
};

ClientPlanChangeState stateOf(Phase phase) {
  ClientPlanChangeState s;
  s.phase = phase;
  return s;
}

// Sets the phase to refused as well as the reason. Requote and top-up states also carry a reason,
// but under their own phase, so readers must look at the phase first.
ClientPlanChangeState refused(Refusal refusal) {
  ClientPlanChangeState s = stateOf(Phase::refused);
  s.refusal = refusal;
  return s;
}

// The bodies dereference the access token without checking it, and this test before they start is
// what allows that.
bool usable(const std::optional<SessionState>& s) {
  return s && s->status == SessionStatus::authenticated && s->sessionId && s->accessToken &&
         !s->accessToken->empty();
}

// Whether a retry's quote asks for the same change as the first send of its key.
bool sameChange(const ClientPlanChangeQuote& a, const ClientPlanChangeQuote& b) {
  // The signature is left out on purpose of the comparison: a retry may carry a newer quote under
  // the old key as long as it asks for the same change.
  return a.target() == b.target() && a.currencyCode == b.currencyCode &&
         a.retainedDeviceSlotId == b.retainedDeviceSlotId && a.changeKind == b.changeKind;
}

// Ties a top-up to the submitted quote. If any of the four values differs, no checkout address is
// built, so the user is not sent to pay for another change.
bool continuationNames(const ClientPlanChangeTopup& topup, const ClientPlanChangeQuote& quote) {
  return topup.subscriptionId == quote.subscriptionId && topup.targetPlanId == quote.target() &&
         topup.currencyCode == quote.currencyCode && topup.quoteSignature == quote.quoteSignature;
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. The object must be owned by a
// shared_ptr because the operations call shared_from_this.
std::shared_ptr<ClientPlanChangeController> ClientPlanChangeController::create(Dependencies deps) {
  return std::shared_ptr<ClientPlanChangeController>(
      new ClientPlanChangeController(std::move(deps)));
}

Future<ClientPlanChangeState> ClientPlanChangeController::loadOptions(std::string currencyCode) {
  auto self = shared_from_this();
  // The lambda just forwards to a static coroutine that takes its arguments by value. They live in
  // the coroutine's frame, so nothing depends on the lambda's captures after a suspension.
  return _run(self, [self, currencyCode](SessionState session, CurrentCheck isCurrent) {
    return loadBody(self, std::move(session), std::move(isCurrent), currencyCode);
  });
}

// Each call makes a new key. To retry a send, submit the same action again; a second action for
// the same quote counts as a first send.
ClientPlanChangeAction ClientPlanChangeController::createAction(
    const ClientPlanChangeQuote& quote) const {
  return ClientPlanChangeAction{quote, _newIdempotencyKey()};
}

Future<ClientPlanChangeState> ClientPlanChangeController::submit(ClientPlanChangeAction action) {
  auto self = shared_from_this();
  return _run(self, [self, action](SessionState session, CurrentCheck isCurrent) {
    return submitBody(self, std::move(session), std::move(isCurrent), action);
  });
}

void ClientPlanChangeController::sessionChanged() {
  // Raised before publishing, so that an operation started from the publish callback captures the
  // new epoch and stays current, while older runs become stale.
  ++sessionEpoch_;
  quotesBySignature_.clear();
  actionsByKey_.clear();
  if (alive_) _publish(stateOf(Phase::idle));
}

// Pending runs see alive_ as false and end as discarded. Nothing is published, and state() keeps
// its last value.
void ClientPlanChangeController::dispose() {
  alive_ = false;
  quotesBySignature_.clear();
  actionsByKey_.clear();
}

// Adds to the known quotes without removing older ones, which stay until the session changes or
// the controller is disposed. Their expiry is checked on submit.
void ClientPlanChangeController::remember(const ClientPlanChangeOptions& options) {
  for (const ClientPlanChangeQuote& quote : options.quotes) {
    quotesBySignature_.insert_or_assign(quote.quoteSignature, quote);
  }
}

void ClientPlanChangeController::_publish(ClientPlanChangeState state) {
  // Stored before the callback runs, so a listener that reads state() sees the new value.
  current_ = state;
  if (deps_.publish) deps_.publish(current_);
}

// Holding self by value keeps the controller alive while the coroutine is suspended.
Future<ClientPlanChangeState> ClientPlanChangeController::_run(
    std::shared_ptr<ClientPlanChangeController> self, Body body) {
  if (!self->alive_) co_return stateOf(Phase::discarded);

  const std::optional<SessionState> session = self->deps_.readSession();
  const int64_t epoch = self->sessionEpoch_;
  // Loads and submits share this counter. If run 4 is waiting and another call becomes run 5, the
  // check of run 4 compares 4 with 5 and fails. The number rises even when the new call is then
  // refused for lack of a usable session.
  const int64_t run = ++self->runCounter_;
  const std::optional<std::string> sessionId = session ? session->sessionId : std::nullopt;
  // Weak, so that copies of the check do not keep the controller alive.
  std::weak_ptr<ClientPlanChangeController> weak = self;
  CurrentCheck isCurrent = [weak, epoch, run, sessionId] {
    auto c = weak.lock();
    if (!c || !c->alive_ || c->sessionEpoch_ != epoch || c->runCounter_ != run) return false;
    const std::optional<SessionState> now = c->deps_.readSession();
    // The token is not compared: a renewed token under the same session id leaves the run current.
    return now && now->status == SessionStatus::authenticated && now->sessionId == sessionId;
  };

  if (usable(session) && self->deps_.client) {
    self->_publish(stateOf(Phase::loading));
    ClientPlanChangeState result;
    bool discarded = false;
    try {
      Future<ClientPlanChangeState> running = body(*session, isCurrent);
      result = co_await running;
    } catch (const Discarded&) {
      discarded = true;
    } catch (const ClientPlanChangeException& e) {
      result = refused(e.refusal());
    } catch (...) {
      result = refused(Refusal::unavailable);
    }
    // Checked after failures too, so a stale run's error cannot overwrite the state of the newer
    // one.
    if (discarded || result.phase == Phase::discarded || !isCurrent()) {
      co_return stateOf(Phase::discarded);
    }
    self->_publish(result);
    co_return result;
  }

  // No session or one that is not authenticated means no subscription to change. An authenticated
  // session lacking an id, a token or the client is reported as unavailable.
  ClientPlanChangeState out = refused(!session || session->status != SessionStatus::authenticated
                                          ? Refusal::subscriptionUnavailable
                                          : Refusal::unavailable);
  if (self->alive_) self->_publish(out);
  co_return out;
}

Future<ResolvedClientCommerceAuthority> ClientPlanChangeController::_authorize(
    std::shared_ptr<ClientPlanChangeController> self, SessionState session,
    CurrentCheck isCurrent) {
  const auto contract = self->deps_.readContract ? self->deps_.readContract() : std::nullopt;
  // Decided locally first: a contract without the purchase capability is refused before the
  // authority is requested.
  if (!contract || !contract->allows(product_truth::ClientCapability::purchase) ||
      !self->deps_.loadAuthority) {
    throw ClientPlanChangeException(Refusal::commerceForbidden, std::nullopt);
  }
  std::optional<product_truth::ClientCommerceAuthority> authority;
  bool failed = false;
  try {
    Future<std::optional<product_truth::ClientCommerceAuthority>> loading =
        self->deps_.loadAuthority(*session.accessToken);
    authority = co_await loading;
  } catch (...) {
    // The failure is only noted here, so that the currency check below comes first and a stale run
    // ends as discarded, not as forbidden. For a current run, a failed load counts as no
    // permission.
    failed = true;
  }
  if (!isCurrent()) throw Discarded();
  if (failed) throw ClientPlanChangeException(Refusal::commerceForbidden, std::nullopt);
  const ResolvedClientCommerceAuthority resolved =
      product_truth::resolveClientCommerceAuthority(contract, authority);
  if (!resolved.purchaseAllowed) {
    throw ClientPlanChangeException(Refusal::commerceForbidden, std::nullopt);
  }
  co_return resolved;
}

// Fetches new quotes with the old quote's currency and retained device, and returns them with the
// reason. Nothing is resubmitted: the user has to confirm one of the new quotes. A failed fetch
// leaves as an exception for _run.
Future<ClientPlanChangeState> ClientPlanChangeController::_requote(
    std::shared_ptr<ClientPlanChangeController> self, SessionState session, CurrentCheck isCurrent,
    ClientPlanChangeQuote quote, Refusal refusal) {
  Future<ClientPlanChangeOptions> fetching = self->deps_.client->fetchPlanChangeOptions(
      *session.accessToken, quote.currencyCode, quote.retainedDeviceSlotId);
  ClientPlanChangeOptions options = co_await fetching;
  // A late reply must not refill the map that a session change has just cleared.
  if (isCurrent()) self->remember(options);
  ClientPlanChangeState out = stateOf(Phase::requote);
  out.options = std::move(options);
  out.refusal = refusal;
  co_return out;
}

Future<ClientPlanChangeState> ClientPlanChangeController::loadBody(
    std::shared_ptr<ClientPlanChangeController> self, SessionState session, CurrentCheck isCurrent,
    std::string currencyCode) {
  Future<ResolvedClientCommerceAuthority> authorizing = _authorize(self, session, isCurrent);
  // Awaited just for its refusal, which is thrown; the resolved authority is not needed for
  // loading.
  co_await authorizing;
  Future<ClientPlanChangeOptions> fetching =
      self->deps_.client->fetchPlanChangeOptions(*session.accessToken, currencyCode);
  ClientPlanChangeOptions options = co_await fetching;
  if (isCurrent()) self->remember(options);
  ClientPlanChangeState out = stateOf(Phase::options);
  out.options = std::move(options);
  co_return out;
}

Future<ClientPlanChangeState> ClientPlanChangeController::submitBody(
    std::shared_ptr<ClientPlanChangeController> self, SessionState session, CurrentCheck isCurrent,
    ClientPlanChangeAction action) {
  Future<ResolvedClientCommerceAuthority> authorizing = _authorize(self, session, isCurrent);
  const ResolvedClientCommerceAuthority authority = co_await authorizing;
  const ClientPlanChangeQuote& quote = action.quote;

  // Looked up after the authorisation, during which the maps may have changed. There is no
  // suspension between here and the last use of either iterator, so both stay valid.
  const auto remembered = self->quotesBySignature_.find(quote.quoteSignature);
  const auto earlier = self->actionsByKey_.find(action.idempotencyKey);
  const bool retry = earlier != self->actionsByKey_.end();
  // The whole quote must match the stored one, so a known signature with altered contents is
  // refused as well.
  if (remembered == self->quotesBySignature_.end() || !(remembered->second == quote)) {
    throw ClientPlanChangeException(Refusal::quoteChanged, std::nullopt);
  }
  if (retry && !sameChange(earlier->second.quote, quote)) {
    throw ClientPlanChangeException(Refusal::idempotencyConflict, std::nullopt);
  }
  if (quote.changeKind == ClientPlanChangeKind::unsupported) {
    throw ClientPlanChangeException(Refusal::unsupported, std::nullopt);
  }
  if (quote.retainedDeviceSlotRequired && !quote.retainedDeviceSlotId) {
    throw ClientPlanChangeException(Refusal::retainedDeviceRequired, std::nullopt);
  }
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(self->deps_.clock->now());
  // Expiry stops first sends only. With a quote valid until 10:05, an action first sent at 10:04
  // may be repeated at 10:06 under its key, while a new key at 10:06 leads to a requote.
  if (!retry && quote.isExpired(now)) {
    Future<ClientPlanChangeState> requoting =
        _requote(self, session, isCurrent, quote, Refusal::quoteExpired);
    co_return co_await requoting;
  }
  // Recorded before the request, so a send whose reply is lost still counts as a retry next time.
  self->actionsByKey_.insert_or_assign(action.idempotencyKey, action);

  // A coroutine cannot co_await inside a catch handler, so the refusal is copied out and handled
  // below. Other exceptions pass through to _run and end as unavailable.
  std::optional<ClientPlanChangeException> refusal;
  try {
    if (quote.changeKind == ClientPlanChangeKind::immediate) {
      Future<ClientPlanChangeExecution> executing =
          self->deps_.client->executePlanChange(*session.accessToken, action);
      ClientPlanChangeState out = stateOf(Phase::executed);
      out.execution = co_await executing;
      co_return out;
    }
    // Unsupported changes were refused above, so what reaches this point is neither immediate nor
    // unsupported.
    Future<ClientPendingPlanChange> scheduling =
        self->deps_.client->schedulePlanChange(*session.accessToken, action);
    ClientPlanChangeState out = stateOf(Phase::scheduled);
    out.pendingChange = co_await scheduling;
    co_return out;
  } catch (const ClientPlanChangeException& e) {
    refusal = e;
  }

  if (!isCurrent()) co_return stateOf(Phase::discarded);
  // The optional is set here, because both successful paths have already returned.
  switch (refusal->refusal()) {
    case Refusal::quoteExpired:
    case Refusal::quoteChanged: {
      Future<ClientPlanChangeState> requoting =
          _requote(self, session, isCurrent, quote, refusal->refusal());
      co_return co_await requoting;
    }
    case Refusal::insufficientFunds:
      // Without a continuation the plain insufficient-funds refusal is thrown at the end.
      if (const auto& topup = refusal->continuation()) {
        std::optional<std::string> url;
        if (continuationNames(*topup, quote) && self->deps_.buildTopupUrl) {
          url = self->deps_.buildTopupUrl(*topup, authority);
        }
        // A top-up that does not match the quote, or has no checkout address, ends as unavailable
        // instead of a top-up state with nothing to open.
        if (!url) throw ClientPlanChangeException(Refusal::unavailable, std::nullopt);
        ClientPlanChangeState out = stateOf(Phase::topup);
        out.refusal = Refusal::insufficientFunds;
        out.topup = *topup;
        out.checkoutUrl = std::move(url);
        co_return out;
      }
      break;
    default:
      break;
  }
  // Reaches _run, which publishes it as a refused state with the same reason.
  throw *refusal;
}

}  // namespace clientcore::plans

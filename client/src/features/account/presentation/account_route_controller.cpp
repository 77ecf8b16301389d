/*
 * Builds the inputs of the account page and runs the actions those inputs carry. build() combines
 * the product contract, the resolved commerce authority and the view model into callbacks, and
 * leaves a callback empty when its action is not offered. A triggered action goes through
 * action(), which starts the matching coroutine and reports an error that coroutine lets out. The
 * link actions check authority and URL approval, then meet in _openUri, which falls back to the
 * clipboard when the browser does not open. State can change while a coroutine is suspended, so
 * most steps after an await check mounted() or resolve the authority again.
 */
#include "client/src/features/account/presentation/account_route_controller.h"

#include <stdexcept>
#include <utility>

#include "client/src/core/platform/client_recovery_links.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/platform/url_safety.h"

namespace clientcore::account {
namespace {

using base::async::Future;
using product_truth::ResolvedClientCommerceAuthority;

// Any locale that is not Russian gets the English text.
std::string pick(const l10n::AppLocalizations& l10n, const char* en, const char* ru) {
  return l10n.isRussian() ? ru : en;
}

void logUrl(const std::string& line) { platform::diagLog("[ACCOUNT-URL] " + line); }

}  // namespace

// Text that does not parse is replaced by a placeholder instead of being echoed, so a query inside
// a malformed address stays out of the log too. An address with path /a and query k=1 is logged
// only up to /a.
std::string _accountUrlForLog(const std::string& url) {
  const auto parsed = platform::Uri::parse(url);
  if (!parsed) return "<unparsable>";
  return parsed->scheme + "://" + parsed->host + parsed->path;
}

std::shared_ptr<AccountRouteController> AccountRouteController::create(
    std::shared_ptr<AccountRouteSources> sources, AccountRoutePageInputs inputs,
    std::shared_ptr<const l10n::AppLocalizations> l10n,
    std::shared_ptr<const base::time::Clock> clock,
    std::function<std::chrono::seconds(base::time::UtcMicros)> localOffset) {
  // The constructor is private, which rules out std::make_shared here. The object has to be owned
  // by a shared_ptr from the start, because the coroutines call shared_from_this() and the
  // callbacks are built on weak_from_this().
  return std::shared_ptr<AccountRouteController>(
      new AccountRouteController(std::move(sources), std::move(inputs), std::move(l10n),
                                 std::move(clock), std::move(localOffset)));
}

AccountRouteController::AccountRouteController(
    std::shared_ptr<AccountRouteSources> sources, AccountRoutePageInputs inputs,
    std::shared_ptr<const l10n::AppLocalizations> l10n,
    std::shared_ptr<const base::time::Clock> clock,
    std::function<std::chrono::seconds(base::time::UtcMicros)> localOffset)
    : sources_(std::move(sources)), inputs_(std::move(inputs)), l10n_(std::move(l10n)) {
  AccountViewModelArgs args;
  args.account = inputs_.account;
  args.isCached = inputs_.isCached;
  args.onLogout = inputs_.onLogout;
  args.onLogoutAllDevices = inputs_.onLogoutAllDevices;
  args.referralCode = inputs_.referralCode;
  args.referralLink = inputs_.referralLink;
  args.subscription = inputs_.subscription;
  args.clock = std::move(clock);
  args.localOffset = std::move(localOffset);
  viewModel_ = AccountViewModel::create(std::move(args));
  // The localizations may be null at this point; the view model is then left without them until
  // setLocalizations() supplies some.
  if (l10n_) viewModel_->updateLocalizations(l10n_);
}

// Covers an owner that lets go of the controller without calling dispose(); after an explicit
// dispose() this call does nothing.
AccountRouteController::~AccountRouteController() { dispose(); }

// Runs its work once. The flag also makes mounted() false, so a coroutine that resumes later stops
// at its next mounted() check even if the host is still alive.
void AccountRouteController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  viewModel_->dispose();
}

// The old inputs are moved aside first, so that inputs_ already holds the new values when the view
// model is told about them. A change of isCached alone refreshes both account and subscription,
// since both updates carry that flag: going from true to false with equal data calls updateAccount
// and updateSubscription but not updateReferralCode.
void AccountRouteController::update(AccountRoutePageInputs next) {
  const AccountRoutePageInputs previous = std::move(inputs_);
  inputs_ = std::move(next);
  const bool cachedChanged = previous.isCached != inputs_.isCached;
  if (previous.account != inputs_.account || cachedChanged) {
    viewModel_->updateAccount(inputs_.account, inputs_.isCached);
  }
  if (previous.subscription != inputs_.subscription || cachedChanged) {
    viewModel_->updateSubscription(inputs_.subscription, inputs_.isCached);
  }
  if (previous.referralCode != inputs_.referralCode ||
      previous.referralLink != inputs_.referralLink) {
    viewModel_->updateReferralCode(inputs_.referralCode, inputs_.referralLink);
  }
  if (previous.authMethod != inputs_.authMethod) viewModel_->updateAuthMethod();
}

void AccountRouteController::setLocalizations(std::shared_ptr<const l10n::AppLocalizations> l10n) {
  // A null argument keeps the current localizations, which other methods dereference without a
  // check.
  if (!l10n) return;
  l10n_ = std::move(l10n);
  viewModel_->updateLocalizations(l10n_);
}

// The host is held weakly, so the result is null before attachHost() and after the page has
// released it; callers have to test it.
std::shared_ptr<AccountRouteHost> AccountRouteController::host() const { return host_.lock(); }

// Needs all three: not disposed, a host that still exists, and a host that says it is mounted.
bool AccountRouteController::mounted() const {
  auto h = host();
  return !disposed_ && h && h->mounted();
}

ResolvedClientCommerceAuthority AccountRouteController::_commerceAuthority() const {
  // A cached account never decides commerce, nor does a missing one.
  const bool useServer = !inputs_.isCached && inputs_.account.has_value();
  return product_truth::resolveClientCommerceAuthority(
      sources_->productContract(), useServer ? inputs_.account->commerceAuthority : std::nullopt);
}

// Turns a member coroutine into a plain callback for the page. The weak pointer keeps a stored
// callback from prolonging the controller's life, and a call after its end does nothing. The
// completion handler holds its own copy of the future so that it can read the error from it.
std::function<void()> AccountRouteController::action(
    Future<void> (AccountRouteController::*run)()) {
  std::weak_ptr<AccountRouteController> weak = weak_from_this();
  return [weak, run] {
    auto self = weak.lock();
    if (!self) return;
    Future<void> running = ((*self).*run)();
    running.onComplete([running] {
      if (auto e = running.error()) base::async::reportUncaughtError(e);
    });
  };
}

AccountPageInputs AccountRouteController::build() {
  const auto contract = sources_->productContract();
  const ResolvedClientCommerceAuthority authority = _commerceAuthority();
  const plans::AccountActivationHandoff handoff =
      sources_->noSubscriptionHandoff(authority, *l10n_);
  const bool external = authority.externalManagementAllowed;
  std::weak_ptr<AccountRouteController> weak = weak_from_this();
  // Wraps a host call so that it runs only while the controller exists and the page is mounted;
  // otherwise the tap is ignored.
  auto onHost = [weak](std::function<void(AccountRouteHost&)> fn) {
    return [weak, fn] {
      auto self = weak.lock();
      if (!self) return;
      if (auto h = self->host(); h && self->mounted()) fn(*h);
    };
  };

  AccountPageInputs in;
  in.viewModel = viewModel_;
  if (inputs_.onRefreshSession) in.onRefresh = action(&AccountRouteController::_refreshNow);
  // Renewal needs external management plus somewhere to go: either a purchase is allowed or a
  // manage URL exists, matching the two steps of _openRenewal.
  if (external && (authority.purchaseAllowed || viewModel_->hasManageUrl())) {
    in.onRenew = action(&AccountRouteController::_openRenewal);
  }
  in.onOpenNews = onHost([](AccountRouteHost& h) { h.showNewsSheet(); });
  in.unreadNewsCount = sources_->unreadCount();
  // Restoring access and the no-subscription hand-off run the same coroutine, but each is offered
  // on its own condition: restoreAllowed here, a hand-off address below.
  if (authority.restoreAllowed) {
    in.onRestoreAccess = action(&AccountRouteController::_openNoSubscriptionHandoff);
  }
  in.handoffTitle = handoff.title;
  in.handoffBody = handoff.body;
  in.handoffButtonLabel = handoff.actionLabel;
  if (handoff.uri) {
    in.onNoSubscriptionHandoff = action(&AccountRouteController::_openNoSubscriptionHandoff);
  }
  if (external && viewModel_->hasManageUrl()) {
    in.onManageSubscription = action(&AccountRouteController::_openManageUrl);
  }
  if (viewModel_->hasHelpUrl()) in.onSupport = action(&AccountRouteController::_openSupportUrl);
  in.onDeleteAccount = action(&AccountRouteController::_openDeletionContinuation);
  in.onHome = onHost([](AccountRouteHost& h) { h.go("/home"); });
  in.onSettings = onHost([](AccountRouteHost& h) { h.go("/settings"); });
  if (external) {
    in.showRenewButton = true;
  } else {
    // True when the service's authority had no say in the result: data is cached, the account is
    // missing, or the account carries no authority. A cached account counts even if it does carry
    // one, as in _commerceAuthority().
    const bool noServerAuthority =
        inputs_.isCached || !inputs_.account || !inputs_.account->commerceAuthority;
    // Without external management the button appears only for an external-account-only contract
    // that allows account management, and only while no server authority has been applied. Once a
    // live account brings an authority that denies external management, the button goes away.
    // onRenew stays empty in this branch.
    in.showRenewButton =
        contract &&
        contract->commercePosture() == product_truth::ClientCommercePosture::externalAccountOnly &&
        contract->allows(product_truth::ClientCapability::accountManagement) && noServerAuthority;
  }
  in.canRestoreAccess = authority.restoreAllowed;
  in.canManageSubscription = external;
  in.isRefreshing = refreshing_;
  in.lastUpdatedAt = inputs_.subscriptionFetchedAt;
  in.stalenessPeriod = inputs_.stalenessPeriod;
  in.onOpenDevices = [weak](bool deviceLimit, std::function<void()> onChangePlan) {
    auto self = weak.lock();
    if (!self) return;
    if (auto h = self->host(); h && self->mounted()) {
      h->showDevicesSheet(deviceLimit, std::move(onChangePlan));
    }
  };
  in.onOpenRouters = onHost([](AccountRouteHost& h) { h.showNativeConfigsSheet(); });
  return in;
}

Future<void> AccountRouteController::_refreshNow() {
  // A second call during a running refresh finishes at once, so onRefreshSession is not started
  // twice.
  if (!inputs_.onRefreshSession || refreshing_) co_return;
  auto self = shared_from_this();
  refreshing_ = true;
  // Rebuilding now lets the page pick up isRefreshing before the wait begins.
  if (auto h = host(); h && mounted()) h->rebuild();
  std::exception_ptr failure;
  try {
    Future<void> refreshing = inputs_.onRefreshSession();
    co_await refreshing;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && !self->mounted()) co_return;
  if (self->mounted()) {
    self->refreshing_ = false;
    if (auto h = self->host()) h->rebuild();
  }
  // Rethrown only after the flag is reset and the page rebuilt. This is also reached when the page
  // has gone, so the error still gets to the reporting in action().
  if (failure) std::rethrow_exception(failure);
}

Future<void> AccountRouteController::_openRenewal() {
  auto self = shared_from_this();
  // This reference into the view model is used only before the await, where its values are passed
  // to the checkout.
  const auto& subscription = viewModel_->subscription();
  Future<bool> checkout = sources_->openPlanCheckout(
      subscription ? subscription->currency : std::nullopt, _commerceAuthority(),
      subscription ? subscription->planCode : std::nullopt);
  const bool handled = co_await checkout;
  // A checkout that offered nothing returns false and leads on to the manage link; _openManageUrl
  // makes its own authority check.
  if (handled || !self->mounted()) co_return;
  Future<void> manage = self->_openManageUrl();
  co_await manage;
}

Future<void> AccountRouteController::_openNoSubscriptionHandoff() {
  auto self = shared_from_this();
  const auto& subscription = viewModel_->subscription();
  const ResolvedClientCommerceAuthority authority = _commerceAuthority();
  // No current plan code is passed, unlike in _openRenewal.
  Future<bool> checkout = sources_->openPlanCheckout(
      subscription ? subscription->currency : std::nullopt, authority, std::nullopt);
  const bool handled = co_await checkout;
  if (handled || !self->mounted()) co_return;
  // The authority is resolved afresh, because update() may have replaced the inputs while the
  // checkout was open.
  const auto uri =
      self->sources_->approvedNoSubscriptionHandoffUri(self->_commerceAuthority(), *self->l10n_);
  if (!uri) {
    logUrl("Blocked unsafe no-subscription handoff URL");
    Future<void> manage = self->_openManageUrl();
    co_await manage;
    co_return;
  }
  Future<void> opening = self->_openUri(*uri);
  co_await opening;
}

// Not a coroutine: it either hands back the future of _openAccountUrl or shows the notice and
// returns a finished one.
Future<void> AccountRouteController::_openManageUrl() {
  if (_commerceAuthority().externalManagementAllowed) {
    return _openAccountUrl(AccountUrlKind::manage);
  }
  logUrl("Blocked external subscription management");
  _showAccountActionUnavailable();
  return Future<void>::ready();
}

Future<void> AccountRouteController::_openSupportUrl() {
  return _openAccountUrl(AccountUrlKind::support);
}

// Looks for the link in the cached account first, then in a refreshed one, and opens it only after
// the checks at the end. The two kinds differ on failure: management needs a snapshot and gives up
// with a notice, while support carries on without one, since resolveSupportUrl also accepts an
// absent help URL.
Future<void> AccountRouteController::_openAccountUrl(AccountUrlKind kind) {
  auto self = shared_from_this();
  const bool manage = kind == AccountUrlKind::manage;
  const auto links =
      platform::ClientRecoveryLinks::fromWebBase(sources_->webBase(), l10n_->localeName());
  const auto session = sources_->session();
  const std::optional<std::string> token = session ? session->accessToken : std::nullopt;
  const std::optional<std::string> sessionId = session ? session->sessionId : std::nullopt;

  std::optional<AccountSnapshot> snapshot;
  std::exception_ptr failure;
  // A std::logic_error leaves through the returned future; any other exception is treated as an
  // unavailable cache.
  try {
    Future<std::optional<AccountSnapshot>> reading = sources_->readCachedAccount(sessionId);
    snapshot = co_await reading;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logUrl("Cache unavailable: " + platform::errorClassName(failure));
    if (manage) {
      self->_showAccountActionUnavailable();
      co_return;
    }
  }
  // Refreshes only when the cache was read successfully but held nothing, and the session has both
  // a token and an id. With a cached snapshot, or after a failed read, refreshAccount is not
  // called.
  if (!failure && !snapshot && token && sessionId) {
    try {
      Future<AccountSnapshot> refreshing = self->sources_->refreshAccount(*token, *sessionId);
      snapshot = co_await refreshing;
    } catch (const std::logic_error&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      logUrl("Snapshot refresh failed: " + platform::errorClassName(failure));
      if (manage) {
        self->_showAccountActionUnavailable();
        co_return;
      }
    }
  }

  std::optional<std::string> link;
  if (manage) {
    if (snapshot) link = snapshot->manageUrl;
  } else {
    link = links.resolveSupportUrl(snapshot ? snapshot->helpUrl : std::nullopt);
  }
  // Only support links are tested here; _openManageUrl has already checked the authority for
  // management.
  bool permitted = true;
  if (!manage) {
    permitted = self->_commerceAuthority().allowsSupportUrl(link);
    if (!permitted) logUrl("Blocked payment-adjacent support URL");
  }
  // A missing link, one that is not approved and one that does not parse all end in the same
  // notice. For example, management with an empty cache and no session token has no snapshot,
  // hence no link, and lands there.
  if (permitted && link && url_safety::isUrlApproved(link) && platform::Uri::parse(*link)) {
    Future<void> opening = self->_openUri(*link);
    co_await opening;
    co_return;
  }
  self->_showAccountActionUnavailable();
}

// Requires an https web base with a host, then keeps its origin, query and fragment but replaces
// the path: a base with path /app and query lang=ru leads to /delete-account?lang=ru. The finished
// address must still pass the approval check.
Future<void> AccountRouteController::_openDeletionContinuation() {
  const auto base = platform::Uri::parse(sources_->webBase());
  if (!base || base->scheme != "https" || base->host.empty()) {
    logUrl("Blocked invalid account deletion base URL");
    return Future<void>::ready();
  }
  std::string url = base->origin() + "/delete-account";
  if (base->query) url += "?" + *base->query;
  if (base->fragment) url += "#" + *base->fragment;
  if (!url_safety::isUrlApproved(url)) {
    logUrl("Blocked unsafe account deletion URL");
    return Future<void>::ready();
  }
  return _openUri(std::move(url));
}

// An exception from the launch and a plain false are logged differently but both lead to the
// clipboard; only a true result ends here.
Future<void> AccountRouteController::_openUri(std::string url) {
  auto self = shared_from_this();
  auto h = host();
  if (!h) co_return;
  bool opened = false;
  std::exception_ptr failure;
  try {
    Future<bool> opening = h->openExternalUrl(url);
    opened = co_await opening;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is handled outside the catch block because C++ does not allow co_await inside a
  // handler, and the fallback below has to be awaited.
  if (failure) {
    logUrl("Failed to launch " + _accountUrlForLog(url) + ": " + platform::errorClassName(failure));
  } else if (!opened) {
    logUrl("Launch returned false for " + _accountUrlForLog(url));
  } else {
    co_return;
  }
  Future<void> copying = self->_copyUriFallback(url);
  co_await copying;
}

Future<void> AccountRouteController::_copyUriFallback(std::string url) {
  auto self = shared_from_this();
  auto h = host();
  if (!h) co_return;
  try {
    Future<void> copying = h->copyToClipboard(url);
    co_await copying;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    // The clipboard refused: nothing to say.
    co_return;
  }
  // The page may have closed during the copy, so both the mounted state and the host are looked up
  // again. The link stays on the clipboard, just without a message.
  if (!self->mounted()) co_return;
  if (auto shown = self->host()) {
    shown->showSnackBar(pick(*self->l10n_, "Couldn’t open the browser. Link copied.",
                             "Не удалось открыть браузер. Ссылка скопирована."),
                        kAccountLinkCopiedSnackBar);
  }
}

void AccountRouteController::_showAccountActionUnavailable() {
  // This check must come first, because the next statement dereferences host() without testing it.
  if (!mounted()) return;
  host()->showSnackBar(pick(*l10n_, "Not available here. Contact support.",
                            "Здесь это недоступно. Напишите в поддержку."),
                       std::chrono::milliseconds(4000));
}

}  // namespace clientcore::account

/*
 * Carries out what the user asks for on the settings page, from opening web pages and switching
 * screens to driving the tunnel, saving preferences and checking for updates. State is read and
 * changed through sources_, which the controller shares ownership of, while the page is held
 * weakly and looked up when it is needed. The recovery dispatcher maps customer actions onto
 * methods that can also be called directly. Longer work runs in coroutines, several of which hold
 * the controller through shared_from_this until they finish. attachScreen has to come first: until
 * then notices and navigation are dropped.
 */
#include "client/src/features/settings/route/settings_route_controller.h"

#include <stdexcept>
#include <utility>

#include "base/async/call_as_future.h"
#include "base/text/text.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/core/platform/client_recovery_links.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/platform/url_safety.h"
#include "client/src/features/home/route/home_recovery_actions.h"
#include "client/src/features/product_truth/canonical_customer_presentation.h"
#include "client/src/features/product_truth/client_commerce_authority.h"
#include "client/src/features/settings/presentation/settings_providers.h"
#include "client/src/features/vpn/application/connect_candidates.h"
#include "client/src/features/vpn/application/managed_profile_recovery.h"

namespace clientcore::settings {
namespace {

using base::async::Future;
using product_truth::CustomerRecoveryCallback;
using tunnel::TunnelPhase;

// Texts that live here rather than in the localization class have two forms only, so a locale that
// is not Russian gets the English one.
std::string pick(const l10n::AppLocalizations& l10n, const char* en, const char* ru) {
  return l10n.isRussian() ? ru : en;
}

std::string browserFailureText(const l10n::AppLocalizations& l10n) {
  return pick(l10n, "Couldn’t open the browser. Link copied.",
              "Не удалось открыть браузер. Ссылка скопирована.");
}

std::string saveModeFailureText(const l10n::AppLocalizations& l10n) {
  return pick(l10n, "Couldn’t save the mode. Try again.",
              "Не удалось сохранить режим. Попробуйте ещё раз.");
}

// A missing snapshot counts as not reconnectable, which makes retryConnection start a new
// connection.
bool reconnectablePhase(const std::optional<tunnel::TunnelSnapshot>& snapshot) {
  return snapshot && _canReconnectSnapshot(*snapshot);
}

// A location-picker screen over the page.
class PickerScreen final : public home::ManagedLocationPickerScreen {
 public:
  // Holds the page weakly, so a picker that is still open does not keep a closed settings page
  // alive.
  explicit PickerScreen(std::weak_ptr<SettingsRouteScreen> screen) : screen_(std::move(screen)) {}
  bool mounted() const override {
    auto s = screen_.lock();
    return s && s->mounted();
  }
  Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const home::ManagedLocationSheet> sheet) override {
    auto s = screen_.lock();
    // With the page gone the answer is an empty choice at once, so the picker flow waiting on this
    // future can still finish.
    if (!s) return Future<std::optional<std::string>>::ready(std::nullopt);
    return s->presentLocationSheet(std::move(sheet));
  }

 private:
  std::weak_ptr<SettingsRouteScreen> screen_;
};

}  // namespace

void logSettingsFailure(const std::string& what, std::exception_ptr failure) {
  platform::diagLog("[SETTINGS] " + what + platform::errorClassName(failure));
}

// A required update counts even when isAvailable is false. Staleness is not looked at, so an old
// verdict that offers an update still offers it.
bool verdictOffersUpdate(const std::optional<updates::UpdateRequirementState>& verdict) {
  return verdict && (verdict->isRequired || verdict->isAvailable);
}

// The order of the tests decides. A running check hides a known update, and an offered update wins
// over a stale or metadata-less verdict. upToDate needs positive evidence: a verdict that is
// fresh, has metadata and carries checkedAt. Without a verdict, or with a stale one that offers
// nothing, the result is noVerdict and not upToDate.
AboutDisplayState aboutDisplayState(bool checking,
                                    const std::optional<updates::UpdateRequirementState>& verdict) {
  if (checking) return AboutDisplayState::checking;
  if (verdictOffersUpdate(verdict)) return AboutDisplayState::update;
  if (verdict && !verdict->metadataUnavailable && !verdict->isStale && verdict->checkedAt) {
    return AboutDisplayState::upToDate;
  }
  return AboutDisplayState::noVerdict;
}

// The state alone picks the texts and the verdict is read just for the version number, so the
// caller must pass the verdict from which the state was computed.
AboutSheetTexts aboutSheetTexts(AboutDisplayState state,
                                const std::optional<updates::UpdateRequirementState>& verdict,
                                const l10n::AppLocalizations& l10n) {
  AboutSheetTexts t;
  t.version = std::string("v") + build_settings::kAppVersion;
  t.build = pick(l10n, "Build: ", "Сборка: ") + build_settings::kBuildNumber;
  t.footer = pick(l10n, "Vantorell VPN", "VPN-сервис Vantorell");
  switch (state) {
    case AboutDisplayState::checking:
      t.pill = pick(l10n, "Checking", "Проверка");
      t.line = pick(l10n, "Checking for updates…", "Ищем обновления…");
      t.button = pick(l10n, "Checking…", "Проверка…");
      // The other states keep the default of true, so checking is the one state in which the
      // button cannot be pressed.
      t.buttonEnabled = false;
      break;
    case AboutDisplayState::update:
      t.pill = pick(l10n, "Available", "Доступно");
      // An update can be offered without a version. With latestVersion "1.0.0" the English line
      // reads "Version 1.0.0 is available."; without it the generic line is used.
      if (verdict && verdict->latestVersion) {
        t.line = l10n.isRussian() ? "Доступна версия " + *verdict->latestVersion + "."
                                  : "Version " + *verdict->latestVersion + " is available.";
      } else {
        t.line = pick(l10n, "Update available", "Доступно обновление");
      }
      t.button = pick(l10n, "Download and install", "Скачать и установить");
      break;
    case AboutDisplayState::upToDate:
      t.pill = pick(l10n, "No updates", "Нет обновлений");
      t.line = pick(l10n, "No updates", "Нет обновлений");
      t.button = pick(l10n, "Refresh", "Обновить");
      break;
    case AboutDisplayState::noVerdict:
      t.pill = pick(l10n, "Couldn’t check for updates.", "Не удалось проверить обновления.");
      t.line = pick(l10n, "App version", "Версия приложения");
      t.button = pick(l10n, "Refresh", "Обновить");
      break;
  }
  return t;
}

// The constructor is private, so std::make_shared cannot reach it and new is used here. Shared
// ownership from the start is required, because the methods call shared_from_this and
// weak_from_this.
std::shared_ptr<SettingsRouteController> SettingsRouteController::create(
    std::shared_ptr<SettingsRouteSources> sources,
    std::shared_ptr<const l10n::AppLocalizations> l10n) {
  return std::shared_ptr<SettingsRouteController>(
      new SettingsRouteController(std::move(sources), std::move(l10n)));
}

SettingsRouteController::SettingsRouteController(std::shared_ptr<SettingsRouteSources> sources,
                                                 std::shared_ptr<const l10n::AppLocalizations> l10n)
    : sources_(std::move(sources)), l10n_(std::move(l10n)) {}

// False before attachScreen as well as after the page has gone.
bool SettingsRouteController::mounted() const {
  auto s = screen();
  return s && s->mounted();
}

// A notice for a page that is gone or unmounted is dropped silently. The result of showSnackBar is
// ignored too, so a page without a snack-bar host shows nothing and the caller is not told.
void SettingsRouteController::snack(const std::string& text, std::chrono::milliseconds duration) {
  if (auto s = screen(); s && s->mounted()) s->showSnackBar(text, duration);
}

void SettingsRouteController::go(const std::string& location) {
  if (auto s = screen(); s && s->mounted()) s->go(location);
}

// Pushed rather than replaced, so that leaving the diagnostics screen leads back to the settings
// page.
void SettingsRouteController::openDiagnostics() {
  if (auto s = screen(); s && s->mounted()) s->push(kSettingsDiagnosticsLocation);
}

// ---- The recovery dispatcher

product_truth::CustomerRecoveryDispatcher SettingsRouteController::recoveryDispatcher() {
  // The callbacks are stored in a dispatcher that may outlive the controller, so they capture a
  // weak pointer and lock it when they run. Capturing a shared pointer would let the dispatcher
  // keep the controller alive.
  std::weak_ptr<SettingsRouteController> weak = weak_from_this();
  // Turns a member function into a recovery callback. Once the controller is gone the callback
  // completes at once and does nothing.
  auto run = [weak](Future<void> (SettingsRouteController::*action)()) -> CustomerRecoveryCallback {
    return [weak, action] {
      auto self = weak.lock();
      if (!self) return Future<void>::ready();
      return ((*self).*action)();
    };
  };
  auto navigate = [weak](std::string location) -> CustomerRecoveryCallback {
    return product_truth::plainRecoveryCallback([weak, location] {
      if (auto self = weak.lock()) self->go(location);
    });
  };
  product_truth::CustomerRecoveryCallbacks c;
  // Starting the tunnel has no method of its own on the controller, so this goes straight to the
  // sources. A connect failure therefore reaches whoever dispatched the action, whereas disconnect
  // logs most of its failures itself.
  c.connect = [weak] {
    auto self = weak.lock();
    return self ? self->sources_->connect() : Future<void>::ready();
  };
  c.disconnect = run(&SettingsRouteController::disconnect);
  c.signIn = navigate("/onboarding");
  c.openAccount = navigate("/account");
  // Renewing access and opening the account share one destination, and openUpdate below leads to
  // the home screen instead of starting the check in _checkForUpdates.
  c.renewAccess = navigate("/account");
  c.manageDevices = run(&SettingsRouteController::manageDevices);
  c.openUpdate = navigate("/home");
  c.openSystemSettings = run(&SettingsRouteController::_openSystemSettings);
  c.repairProfile = run(&SettingsRouteController::repairProfile);
  c.openStatus = run(&SettingsRouteController::_openServiceStatus);
  c.openCaptivePortal = run(&SettingsRouteController::_openCaptivePortal);
  c.changeLocation = run(&SettingsRouteController::_openManagedLocationPicker);
  c.retryConnection = run(&SettingsRouteController::retryConnection);
  c.openDiagnostics = product_truth::plainRecoveryCallback([weak] {
    if (auto self = weak.lock()) self->openDiagnostics();
  });
  c.contactSupport = run(&SettingsRouteController::_openSupportUrl);
  return product_truth::CustomerRecoveryDispatcher(c);
}

// ---- Web pages

Future<void> SettingsRouteController::_openSupportUrl() {
  // Keeps the controller, and with it sources_, alive across the awaits below. The method collects
  // up to two account snapshots, the cached and the refreshed one, then picks a destination and
  // hands it to _openRecoveryUrl together with the built-in link as fallback. Signed out, neither
  // snapshot is requested.
  auto self = shared_from_this();
  const std::string failureText = browserFailureText(*l10n_);
  const auto links =
      platform::ClientRecoveryLinks::fromWebBase(sources_->webBase(), l10n_->localeName());
  const std::string builtIn = links.supportUrl();
  const auto session = sources_->session();
  const std::optional<std::string> token = session ? session->accessToken : std::nullopt;
  const std::optional<std::string> sessionId = session ? session->sessionId : std::nullopt;

  std::optional<account::AccountSnapshot> cached;
  // The cache needs the session id alone, while the refresh below needs a token as well. A session
  // without a token can thus still supply a cached help link.
  if (sessionId) {
    try {
      Future<std::optional<account::AccountSnapshot>> reading =
          sources_->readCachedAccount(sessionId);
      cached = co_await reading;
    } catch (const std::logic_error&) {
      throw;
    } catch (...) {
      logSettingsFailure("Account cache unavailable: ", std::current_exception());
    }
  }
  std::optional<account::AccountSnapshot> fresh;
  if (token && sessionId) {
    try {
      Future<account::AccountSnapshot> refreshing = sources_->refreshAccount(*token, *sessionId);
      fresh = co_await refreshing;
    } catch (const std::logic_error&) {
      throw;
    } catch (...) {
      logSettingsFailure("Account refresh unavailable: ", std::current_exception());
    }
  }
  // A refreshed account wins over a cached one. Both operands are lvalues of the same type, so the
  // reference binds to one of the two locals without a copy.
  const std::optional<account::AccountSnapshot>& account = fresh ? fresh : cached;
  // A cached account never supplies the commerce authority.
  const auto authority = product_truth::resolveClientCommerceAuthority(
      sources_->productContract(), fresh ? fresh->commerceAuthority : std::nullopt);
  // Unlike the authority above, the help link may come from the cached account.
  const std::string candidate = links.resolveSupportUrl(account ? account->helpUrl : std::nullopt);
  const std::string destination =
      product_truth::resolveClientSupportDestination(authority, candidate, builtIn);
  Future<void> opening = self->_openRecoveryUrl(destination, builtIn, failureText);
  co_await opening;
}

Future<void> SettingsRouteController::_openRecoveryUrl(std::string link, std::string fallback,
                                                       std::string failureText) {
  // There are three outcomes. A link that is not approved is never launched and the fallback is
  // copied, a link the browser does not open is copied itself, and a launched link needs nothing
  // more.
  auto self = shared_from_this();
  const auto parsed = platform::Uri::parse(link);
  // Approval alone is not enough, the scheme must be https too. It is lower-cased first, so
  // "HTTPS" passes while "http" is refused.
  const bool approved = url_safety::isUrlApproved(link) && parsed &&
                        base::text::asciiLower(parsed->scheme) == "https";
  if (!approved) {
    // A refused link is never copied; the fallback is.
    Future<void> copying = self->_copyRecoveryUrlFallback(fallback, failureText);
    co_await copying;
    co_return;
  }
  auto s = self->screen();
  if (!s) co_return;
  bool opened = false;
  bool threw = false;
  try {
    Future<bool> opening = s->openExternalUrl(link);
    opened = co_await opening;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    threw = true;
    logSettingsFailure("URL launch failed: ", std::current_exception());
  }
  // A browser that reports false is treated like one that throws, except that only the exception
  // leaves a log line.
  if (opened && !threw) co_return;
  Future<void> copying = self->_copyRecoveryUrlFallback(link, failureText);
  co_await copying;
}

Future<void> SettingsRouteController::_copyRecoveryUrlFallback(std::string link, std::string text) {
  // The notice claims that the link was copied, so it is shown only after the clipboard call has
  // succeeded. When copying fails, the log line is the only trace.
  auto self = shared_from_this();
  auto s = self->screen();
  if (!s) co_return;
  try {
    Future<void> copying = s->copyToClipboard(link);
    co_await copying;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    logSettingsFailure("Clipboard unavailable: ", std::current_exception());
    co_return;
  }
  self->snack(text, kSettingsLinkCopiedSnackBar);
}

Future<void> SettingsRouteController::_openStatusUrl() {
  // Uses the configured web base, whereas _openServiceStatus uses the built-in origin. A failed
  // launch here ends with the link on the clipboard, there on the diagnostics screen.
  const std::string status =
      platform::ClientRecoveryLinks::fromWebBase(sources_->webBase(), std::nullopt).statusUrl();
  return _openRecoveryUrl(status, status, browserFailureText(*l10n_));
}

Future<void> SettingsRouteController::_openLegalUrl(std::string path) {
  // Replaces the path of the configured web base and keeps its query and fragment: a base ending
  // in "/base?ref=1" with the path "/terms" becomes "/terms?ref=1" on the same origin. A base that
  // does not parse or has no authority ends the method quietly.
  auto self = shared_from_this();
  auto parsed = platform::Uri::parse(sources_->webBase());
  if (!parsed || !parsed->hasAuthority) co_return;
  parsed->path = path;
  std::string url = parsed->origin() + parsed->path;
  if (parsed->query) url += "?" + *parsed->query;
  if (parsed->fragment) url += "#" + *parsed->fragment;
  // Checked on the finished address, because the web base is configurable and may name a host that
  // is not approved.
  if (!url_safety::isUrlApproved(url)) co_return;
  auto s = self->screen();
  if (!s) co_return;
  try {
    Future<bool> opening = s->openExternalUrl(url);
    // The result is dropped on purpose of the flow here: legal pages have neither a clipboard
    // fallback nor a notice.
    co_await opening;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    logSettingsFailure("URL launch failed: ", std::current_exception());
  }
}

Future<void> SettingsRouteController::openBuiltInPage(std::string url, std::string failureLog) {
  // Meant for addresses built into the client, which is why there is no approval step as in
  // _openRecoveryUrl. The captive portal probe is plain http and would be refused there.
  auto self = shared_from_this();
  auto s = self->screen();
  if (!s) co_return;
  bool opened = false;
  std::exception_ptr failure;
  try {
    Future<bool> opening = s->openExternalUrl(url);
    opened = co_await opening;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logSettingsFailure(failureLog, failure);
  // A refused launch and a thrown one both end on the diagnostics screen, but only the thrown one
  // is logged.
  if (!opened || failure) self->openDiagnostics();
}

Future<void> SettingsRouteController::_openCaptivePortal() {
  return openBuiltInPage(home::kCaptivePortalProbeUrl, "Failed to open captive portal: ");
}

Future<void> SettingsRouteController::_openServiceStatus() {
  // The built-in origin's status page, not the configured web base's.
  const std::string url = platform::ClientRecoveryLinks::fromWebBase("", std::nullopt).statusUrl();
  return openBuiltInPage(url, "Failed to open service status: ");
}

Future<void> SettingsRouteController::_openSystemSettings() {
  // Only the phone and other desktop builds have a settings page to open.
  return Future<void>::ready();
}

// ---- The tunnel

Future<void> SettingsRouteController::retryConnection() {
  // The snapshot is read at the moment of the call. Phases such as connected, degraded,
  // handshaking and error lead to a reconnect; idle, blocked, disconnecting or no snapshot at all
  // lead to a fresh connect.
  return reconnectablePhase(sources_->tunnelSnapshot()) ? sources_->reconnect()
                                                        : sources_->connect();
}

Future<void> SettingsRouteController::disconnect() {
  // An ordinary failure ends here with a log line, so the caller sees a completed future and the
  // user gets no notice.
  try {
    Future<void> leaving = sources_->disconnect();
    co_await leaving;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    logSettingsFailure("Disconnect failed at UI boundary: ", std::current_exception());
  }
}

Future<void> SettingsRouteController::repairProfile() {
  // Hands the recovery its two ways out, the diagnostics screen and a new connection attempt. Both
  // lock the controller when they run, so a recovery that finishes after the controller is gone
  // does nothing.
  std::weak_ptr<SettingsRouteController> weak = weak_from_this();
  Future<vpn::ManagedProfileRecoveryOutcome> repairing = vpn::runManagedProfileRecovery(
      sources_->tunnelHostBridge(),
      [weak] {
        if (auto self = weak.lock()) self->openDiagnostics();
        return Future<void>::ready();
      },
      [weak] {
        auto self = weak.lock();
        return self ? self->retryConnection() : Future<void>::ready();
      });
  co_await repairing;
}

Future<void> SettingsRouteController::manageDevices() {
  auto s = screen();
  if (!s) return Future<void>::ready();
  const auto state = sources_->customerState();
  // The flag is set only when the customer state is known and names the device limit. Without a
  // state the sheet opens in its ordinary form.
  const bool deviceLimit =
      state && state->access == product_truth::CustomerAccessState::deviceLimit;
  return s->devicesSheetPresenter()->showDevicesSheet(deviceLimit, nullptr);
}

Future<void> SettingsRouteController::_openManagedLocationPicker() {
  // Builds two callbacks and lets runManagedLocationRecovery drive them: open checks the session
  // and shows the picker, failed reports what went wrong. The notice text is prepared here because
  // failed may run after the controller has gone.
  auto self = shared_from_this();
  const std::string failureText = pick(*l10n_, "Couldn’t change location. Try again.",
                                       "Не удалось сменить локацию. Попробуйте ещё раз.");
  const std::optional<session::SessionState> first = sources_->session();
  std::weak_ptr<SettingsRouteController> weak = self;
  auto open = [weak, first]() -> Future<void> {
    // The coroutine takes its data as parameters instead of captures. Captures live in the lambda
    // object, which can be destroyed while the coroutine is suspended; parameters are copied into
    // the coroutine's own frame and stay valid.
    return [](std::weak_ptr<SettingsRouteController> weak,
              std::optional<session::SessionState> session) -> Future<void> {
      auto self = weak.lock();
      if (!self) co_return;
      if (!session) {
        Future<std::optional<session::SessionState>> waiting = self->sources_->awaitSession();
        session = co_await waiting;
      }
      // Being signed out is thrown rather than returned, so that the user sees the failure notice
      // instead of nothing happening. The test needs both an authenticated status and a token.
      if (!session || session->status != session::SessionStatus::authenticated ||
          !session->accessToken) {
        throw std::runtime_error("managed_location_authentication_required");
      }
      // The wait for a session can outlast the page, and a picker without a page has nowhere to
      // appear.
      if (!self->mounted()) co_return;
      home::ManagedLocationPickerCallbacks callbacks = self->sources_->catalogStoreCallbacks();
      // The catalog store's callbacks are kept except for the fields set below, which tie the
      // picker to this page.
      callbacks.onCatalogLoaded = [weak] {
        if (auto s = weak.lock(); s && s->mounted()) s->sources_->invalidateServiceCatalog();
      };
      callbacks.onSelectionCommitted = [weak](std::optional<std::string>,
                                              std::optional<vpn::VpnCatalogLocation>,
                                              vpn::VpnTransportMode) {
        // The committed values are not needed here, since a choice made from settings simply leads
        // to the home screen.
        if (auto s = weak.lock()) s->go("/home");
        return Future<void>::ready();
      };
      callbacks.automaticChoiceLabel.reset();
      Future<void> showing = home::showManagedLocationPicker(
          std::make_shared<PickerScreen>(self->screen_), std::move(callbacks));
      co_await showing;
    }(weak, first);
  };
  auto failed = [weak, failureText](std::exception_ptr failure) {
    logSettingsFailure("Failed to change managed location: ", failure);
    if (auto s = weak.lock()) s->snack(failureText, kSettingsDefaultSnackBar);
    // Returns a completed future, so the failure counts as handled once it is logged and the
    // notice is requested.
    return Future<void>::ready();
  };
  Future<void> running = home::runManagedLocationRecovery(open, failed);
  co_await running;
}

// ---- Protocol and ad blocking

Future<bool> SettingsRouteController::refreshFastProtocolAvailability() {
  // A page that went away during the fetch gets false, and the service catalog is then left as it
  // was. A failing fetch is not caught here and reaches the caller.
  auto self = shared_from_this();
  Future<vpn::VpnCatalogSnapshot> fetching = sources_->fetchCatalogNow();
  const vpn::VpnCatalogSnapshot catalog = co_await fetching;
  if (!self->mounted()) co_return false;
  self->sources_->invalidateServiceCatalog();
  co_return catalogOffersFastProtocol(catalog, self->sources_->platform());
}

Future<void> SettingsRouteController::protocolSelected(vpn::VpnProtocolPreference preference) {
  // First step of choosing a protocol, always sent without confirmation. If fast is refused
  // because smart routing is on, the notice asks for the full tunnel, and confirmFastFullTunnel
  // sends the choice again with the confirmation set.
  auto self = shared_from_this();
  const std::string fastText =
      SettingsErrorMessage::message(SettingsError::fastRequiresFullTunnel, *l10n_);
  const std::string otherText = saveModeFailureText(*l10n_);
  try {
    Future<void> setting = sources_->setProtocolPreference(preference, false);
    co_await setting;
  } catch (const vpn::ManagedFastSmartRoutingUnsupported&) {
    self->snack(fastText, kSettingsDefaultSnackBar);
  } catch (...) {
    self->snack(otherText, kSettingsDefaultSnackBar);
  }
}

Future<void> SettingsRouteController::confirmFastFullTunnel() {
  auto self = shared_from_this();
  const std::string text = saveModeFailureText(*l10n_);
  try {
    Future<void> setting = sources_->setProtocolPreference(vpn::VpnProtocolPreference::fast, true);
    co_await setting;
  } catch (...) {
    self->snack(text, kSettingsDefaultSnackBar);
  }
}

Future<void> SettingsRouteController::adBlockingChanged(bool enabled) {
  // The reconnect follows only once the setting has been accepted, so the tunnel is never
  // restarted for a change that was refused. A failure of either step gives the same notice.
  auto self = shared_from_this();
  const std::string text =
      pick(*l10n_, "Couldn't change ad blocking.", "Не удалось изменить блокировку рекламы.");
  try {
    Future<void> switching = sources_->setAdBlocking(enabled);
    co_await switching;
    Future<void> reconnecting = self->sources_->reconnectIfNeeded();
    co_await reconnecting;
  } catch (...) {
    self->snack(text, kSettingsDefaultSnackBar);
  }
}

// ---- The update check of Settings

Future<void> SettingsRouteController::_checkForUpdates(std::shared_ptr<SettingsViewModel> viewModel,
                                                       std::function<void()> onUpdate) {
  // Stores checking, evaluates, then stores the outcome, with previous as the state to return to.
  // Only the evaluation is guarded: a failure to store a state reaches the caller.
  auto self = shared_from_this();
  const DesktopUpdaterUxState previous = viewModel->snapshot().desktopUpdaterState;
  // Here the check is skipped and the stored state stays untouched, as overwriting it with
  // checking would lose the restart-ready phase.
  if (previous.phase == DesktopUpdaterPhase::restartReady) {
    if (onUpdate) onUpdate();
    co_return;
  }
  const std::string noUpdates = pick(*l10n_, "No updates", "Нет обновлений");
  Future<void> checking = viewModel->setDesktopUpdaterState(
      previous.copyWith({.phase = DesktopUpdaterPhase::checking}));
  co_await checking;
  std::optional<updates::UpdateRequirementState> verdict;
  try {
    Future<updates::UpdateRequirementState> evaluating =
        self->sources_->evaluateUpdate(kSettingsUpdateCheckSource);
    verdict = co_await evaluating;
  } catch (...) {  // the previous state goes back below
  }
  // Tested before staleness, so a stale verdict that offers an update still counts as an offer, as
  // it does in aboutDisplayState.
  if (verdict && (verdict->isRequired || verdict->isAvailable)) {
    DesktopUpdaterUxState available =
        previous.copyWith({.phase = DesktopUpdaterPhase::updateAvailable});
    // Set after copyWith, so the target comes from this verdict and not from an earlier check.
    available.targetVersion = verdict->latestVersion;
    Future<void> storing = viewModel->setDesktopUpdaterState(available);
    co_await storing;
    if (onUpdate) onUpdate();
    co_return;
  }
  // Such a verdict proves nothing, so the earlier state returns and no notice is shown. If
  // updateAvailable was stored before, it survives a failed check.
  if (!verdict || verdict->metadataUnavailable || verdict->isStale) {
    Future<void> restoring = viewModel->setDesktopUpdaterState(previous);
    co_await restoring;
    co_return;
  }
  // Reached only with a usable verdict that offers nothing, which is what entitles the notice
  // below to say that there are no updates.
  Future<void> idling =
      viewModel->setDesktopUpdaterState(previous.copyWith({.phase = DesktopUpdaterPhase::idle}));
  co_await idling;
  self->snack(noUpdates, kSettingsNoUpdatesSnackBar);
}

}  // namespace clientcore::settings

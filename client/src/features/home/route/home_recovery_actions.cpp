/*
 * Opens the home route's recovery links and builds the dispatcher that ties each recovery action
 * to its handler. Support and status addresses come from the web base and the current locale, then
 * pass through one opener that checks the address, tries the browser and falls back to the
 * clipboard with a snack bar. The captive-portal page goes around that opener and falls back to
 * the diagnostics page. Waiting can outlive the page, so mounted() is asked again before a
 * fallback touches it.
 */
#include "client/src/features/home/route/home_recovery_actions.h"

#include <stdexcept>

#include "base/text/text.h"
#include "client/src/core/platform/client_recovery_links.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/platform/url_safety.h"

namespace clientcore::home {
namespace {

using base::async::Future;

constexpr char kDiagnosticsLocation[] = "/settings/diagnostics";

platform::ClientRecoveryLinks linksFor(const HomeRouteHost& host, const std::string& webBase) {
  return platform::ClientRecoveryLinks::fromWebBase(webBase, host.localizations().localeName());
}

}  // namespace

void logHomeFailure(std::string_view what, std::exception_ptr failure) {
  platform::diagLog(std::string("[HOME] ") + std::string(what) + platform::errorClassName(failure));
}

Future<void> openFirstPartyRecoveryUrl(std::shared_ptr<HomeRouteHost> host, std::string url) {
  // Both checks come before any call to the host, so a refused address is neither launched nor
  // copied, and the future completes without an error.
  if (!url_safety::isUrlApproved(url)) co_return;
  const auto parsed = platform::Uri::parse(url);
  if (!parsed || base::text::asciiLower(parsed->scheme) != "https") co_return;

  // Stays false both when the browser declines and when launching throws, so the two cases share
  // the fallback below.
  bool opened = false;
  std::exception_ptr launchFailure;
  try {
    Future<bool> opening = host->openExternalUrl(url);
    opened = co_await opening;
  } catch (const std::logic_error&) {
    // A programming error goes on to the caller. This handler must stand before the catch-all,
    // which would turn it into a clipboard fallback.
    throw;
  } catch (...) {
    launchFailure = std::current_exception();
  }
  if (launchFailure) logHomeFailure("Recovery URL launch failed: ", launchFailure);
  if (opened || !host->mounted()) co_return;

  std::exception_ptr copyFailure;
  try {
    Future<void> copying = host->copyToClipboard(url);
    co_await copying;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    copyFailure = std::current_exception();
  }
  if (copyFailure) {
    // Ending here keeps the snack bar from claiming a copy that was not made.
    logHomeFailure("Recovery URL copy failed: ", copyFailure);
    co_return;
  }
  if (!host->mounted()) co_return;
  host->showSnackBar(host->localizations().isRussian()
                         ? "Не удалось открыть браузер. Ссылка скопирована."
                         : "Couldn’t open the browser. Link copied.",
                     kRecoveryLinkCopiedSnackBar);
}

Future<void> openHomeSupport(std::shared_ptr<HomeRouteHost> host, std::string webBase) {
  // Built before host is moved away, since linksFor reads *host.
  std::string url = linksFor(*host, webBase).supportUrl();
  return openFirstPartyRecoveryUrl(std::move(host), std::move(url));
}

Future<void> openHomeServiceStatus(std::shared_ptr<HomeRouteHost> host, std::string webBase) {
  std::string url = linksFor(*host, webBase).statusUrl();
  return openFirstPartyRecoveryUrl(std::move(host), std::move(url));
}

Future<void> openCaptivePortal(std::shared_ptr<HomeRouteHost> host) {
  bool opened = false;
  std::exception_ptr failure;
  // No std::logic_error is passed on here: whatever is thrown leads to the diagnostics page, just
  // like a browser that declines.
  try {
    Future<bool> opening = host->openExternalUrl(kCaptivePortalProbeUrl);
    opened = co_await opening;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logHomeFailure("Failed to open captive portal: ", failure);
  if (!opened && host->mounted()) host->go(kDiagnosticsLocation);
}

Future<void> openHomeSystemVpnSettings() { return Future<void>::ready(); }

product_truth::CustomerRecoveryDispatcher buildHomeRecoveryDispatcher(
    std::shared_ptr<HomeRouteHost> host, HomeRecoveryHandlers handlers, std::string webBase) {
  using product_truth::plainRecoveryCallback;
  product_truth::CustomerRecoveryCallbacks callbacks;
  // Ten callbacks are taken from the caller and six are built below, 16 in all. The lambdas hold
  // host by shared_ptr, so it lives as long as they do.
  callbacks.connect = handlers.connect;
  callbacks.disconnect = handlers.disconnect;
  callbacks.resume = handlers.resume;
  callbacks.retryConnection = handlers.retryConnection;
  callbacks.openUpdate = handlers.openUpdate;
  callbacks.changeLocation = handlers.changeLocation;
  callbacks.signIn = handlers.signIn;
  callbacks.renewAccess = handlers.renewAccess;
  callbacks.manageDevices = handlers.manageDevices;
  callbacks.repairProfile = handlers.repairProfile;
  callbacks.openAccount = plainRecoveryCallback([host] { host->go("/account"); });
  callbacks.openDiagnostics = plainRecoveryCallback([host] { host->go(kDiagnosticsLocation); });
  callbacks.openSystemSettings = [] { return openHomeSystemVpnSettings(); };
  callbacks.openStatus = [host, webBase] { return openHomeServiceStatus(host, webBase); };
  callbacks.contactSupport = [host, webBase] { return openHomeSupport(host, webBase); };
  callbacks.openCaptivePortal = [host] { return openCaptivePortal(host); };
  return product_truth::CustomerRecoveryDispatcher(callbacks);
}

}  // namespace clientcore::home

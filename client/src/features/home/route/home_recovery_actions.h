#pragma once

// The recovery actions of the home route: which handler each customer recovery action runs, and
// the handlers that live in the route page itself (first-party links with a clipboard fallback,
// the captive-portal page, the system VPN settings).

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "client/l10n/app_localizations.h"
#include "client/src/features/product_truth/customer_recovery_dispatcher.h"

namespace clientcore::home {

// A page served only over plain HTTP, so that a network's sign-in page can intercept it. The one
// address opened without the allow-list; never configurable.
inline constexpr char kCaptivePortalProbeUrl[] = "http://neverssl.com/";

inline constexpr std::chrono::milliseconds kRecoveryLinkCopiedSnackBar{3000};

// What the route page lends its actions. After the page is gone mounted() is false.
class HomeRouteHost {
 public:
  virtual ~HomeRouteHost() = default;
  virtual bool mounted() const = 0;
  virtual const l10n::AppLocalizations& localizations() const = 0;
  // The router's navigation.
  virtual void go(const std::string& location) = 0;
  // False when the page has no snack-bar host.
  virtual bool showSnackBar(const std::string& text, std::chrono::milliseconds duration) = 0;
  virtual base::async::Future<void> copyToClipboard(const std::string& text) = 0;
  // Whether the external browser took the address.
  virtual base::async::Future<bool> openExternalUrl(const std::string& url) = 0;
};

// One diagnostic line "[HOME] " + what + the failure's class name, never its message.
void logHomeFailure(std::string_view what, std::exception_ptr failure);

// Opens an approved https link in the browser; when that fails, copies it and says so.
base::async::Future<void> openFirstPartyRecoveryUrl(std::shared_ptr<HomeRouteHost> host,
                                                    std::string url);

// The support and service-status pages of the client's web base, in the current language.
base::async::Future<void> openHomeSupport(std::shared_ptr<HomeRouteHost> host, std::string webBase);
base::async::Future<void> openHomeServiceStatus(std::shared_ptr<HomeRouteHost> host,
                                                std::string webBase);

// The captive-portal page; without a browser the diagnostics page instead.
base::async::Future<void> openCaptivePortal(std::shared_ptr<HomeRouteHost> host);

// The operating system's VPN settings: the desktop has no such page, so nothing happens.
base::async::Future<void> openHomeSystemVpnSettings();

// The handlers that live elsewhere (the view model, the location picker, sign-in, renewal, the
// devices sheet, the profile repair).
struct HomeRecoveryHandlers {
  product_truth::CustomerRecoveryCallback connect;
  product_truth::CustomerRecoveryCallback disconnect;
  product_truth::CustomerRecoveryCallback resume;
  product_truth::CustomerRecoveryCallback retryConnection;
  product_truth::CustomerRecoveryCallback openUpdate;
  product_truth::CustomerRecoveryCallback changeLocation;
  product_truth::CustomerRecoveryCallback signIn;
  product_truth::CustomerRecoveryCallback renewAccess;
  product_truth::CustomerRecoveryCallback manageDevices;
  product_truth::CustomerRecoveryCallback repairProfile;
};

// Every action but wait is dispatchable on the home route.
product_truth::CustomerRecoveryDispatcher buildHomeRecoveryDispatcher(
    std::shared_ptr<HomeRouteHost> host, HomeRecoveryHandlers handlers, std::string webBase);

}  // namespace clientcore::home

#pragma once

// What the router hands each routed page.

#include <functional>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/features/vpn/data/vpn_catalog_types.h"

namespace clientcore::app {

using RouteAction = std::function<base::async::Future<void>()>;

struct OnboardingRouteInputs {
  RouteAction browserSignIn;
  RouteAction manualDevSignIn;  // empty: none
  RouteAction autoDevSignIn;    // empty: none
  std::string devLoginLabel;
  bool autoDevSignInStillToRun = false;
  std::string flowMode = "activation";
};

struct HomeRouteInputs {
  std::function<base::async::Future<void>(std::optional<vpn::VpnTransportMode>)> connect;
  RouteAction disconnect;
  std::function<base::async::Future<void>(std::optional<vpn::VpnTransportMode>)> reconnect;
  RouteAction browserSignIn;
};

struct SettingsRouteInputs {
  std::optional<product_truth::CompiledClientProductContract> contract;
};

struct DiagnosticsRouteInputs {
  std::function<void()> goHome;
  std::function<void()> goAccount;
  std::function<void()> goSettings;
  // The support URL for the screen's language code (deprecated codes already replaced).
  std::function<std::string(const std::string& languageCode)> supportUrl;
  std::string serviceStatusUrl;
};

struct RoutePageInputs {
  OnboardingRouteInputs onboarding;
  HomeRouteInputs home;
  SettingsRouteInputs settings;
  DiagnosticsRouteInputs diagnostics;
};

// The home page's disconnect: a failure is printed to the console by its type name and passed on
// to the page, which shows that the disconnect did not happen.
RouteAction homeDisconnectAction(RouteAction disconnect);

// A language code in its canonical form ("iw" gives "he", "in" "id", "ji" "yi", "jw" "jv",
// "mo" "ro").
std::string canonicalLanguageCode(const std::string& code);

}  // namespace clientcore::app

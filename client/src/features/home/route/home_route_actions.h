#pragma once

// The route page's own recovery handlers beyond links: renewing access (free trial, plan flow,
// hand-off or the account page), the devices sheet, the managed profile repair and the private
// servers page with the inputs it follows.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/home/route/home_location_changes.h"
#include "client/src/features/home/route/home_recovery_actions.h"
#include "client/src/features/home/route/home_update_reactions.h"
#include "client/src/features/private_servers/presentation/private_servers_page_model.h"
#include "client/src/features/product_truth/canonical_customer_state.h"
#include "client/src/features/product_truth/client_commerce_authority.h"
#include "client/src/features/settings/data/settings_snapshot.h"
#include "client/src/features/subscription/data/subscription_snapshot.h"
#include "client/src/features/updates/application/linux_updater_launcher.h"
#include "client/src/features/updates/application/update_requirement_controller.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

namespace clientcore::home {

inline constexpr char kHomeDiagnosticsLocation[] = "/settings/diagnostics";
inline constexpr char kHomeAccountLocation[] = "/account";

// Shows the devices sheet. deviceLimitRecovery: the sheet also gives this device its place and
// closes once the subscription allows connecting; onChangePlan is the sheet's plan action.
class HomeDevicesSheetPresenter {
 public:
  virtual ~HomeDevicesSheetPresenter() = default;
  virtual base::async::Future<void> showDevicesSheet(
      bool deviceLimitRecovery, std::function<base::async::Future<void>()> onChangePlan) = 0;
};

// Everything the route page lends its actions.
class HomeRouteActionsHost : public HomeLocationChangeHost {
 public:
  // The view model.
  virtual bool isNeverSubscribed() const = 0;
  virtual int64_t freeTrialDays() const = 0;
  virtual bool canConnect() const = 0;
  virtual base::async::Future<void> connect() = 0;
  virtual base::async::Future<void> retryConnection() = 0;

  // The route state's subscription load (cache first, then a refresh when due).
  virtual base::async::Future<void> loadSubscriptionState() = 0;
  virtual base::async::Future<std::optional<account::AccountSnapshot>> readCachedAccount(
      std::optional<std::string> sessionId) = 0;
  virtual base::async::Future<std::optional<subscription::SubscriptionSnapshot>>
  readCachedSubscription(std::optional<std::string> sessionId) = 0;
  virtual std::optional<product_truth::CompiledClientProductContract> productContract() const = 0;
  virtual std::optional<product_truth::CanonicalCustomerState> canonicalCustomerState() const = 0;

  // The host bridge the profile repair asks.
  virtual std::shared_ptr<tunnel::TunnelHostBridge> tunnelHostBridge() = 0;
  // Pushes the private servers page; completes when it is closed.
  virtual base::async::Future<void> pushPrivateServersPage() = 0;

  // The update side.
  // The client platform's label ("linux" on this build).
  virtual std::string platformLabel() const = 0;
  // The tunnel controller's current snapshot, else the view model's.
  virtual std::optional<tunnel::TunnelSnapshot> currentTunnelSnapshot() = 0;
  virtual base::async::Future<settings::SettingsSnapshot> loadSettings() = 0;
  virtual base::async::Future<void> setDesktopUpdaterState(
      settings::DesktopUpdaterUxState state) = 0;
  // The update controller's current verdict; none while it has no value.
  virtual std::optional<updates::UpdateRequirementState> currentUpdateRequirement() = 0;
  virtual base::async::Future<void> ignoreAvailableUpdate() = 0;
  virtual std::shared_ptr<updates::LinuxUpdaterLauncher> linuxUpdaterLauncher() = 0;
  // The modal confirmation: true for its confirm button, false for cancel or a dismissal.
  virtual base::async::Future<bool> showUpdateConfirmation(
      const HomeUpdateConfirmation& dialog) = 0;
  // The view model's update side.
  virtual void updateHomeUpdateRequirement(const HomeUpdateRequirementState& requirement) = 0;
  virtual void requestDesktopUpdatePrompt() = 0;
  virtual bool consumeDesktopUpdateDialogConfirmation() = 0;
  virtual void markOpenUpdateCancelled() = 0;

  // Switches the free trial on; whether it was.
  virtual base::async::Future<bool> startFreeTrial() = 0;
  // The plan flow; false when nothing could be offered (on this desktop build purchase is never
  // allowed, so it answers false at once).
  virtual base::async::Future<bool> openPlanCheckout(
      std::optional<std::string> currency, product_truth::ResolvedClientCommerceAuthority authority,
      std::optional<std::string> currentPlanCode) = 0;
  // The approved web hand-off for a customer without a subscription, or none.
  virtual std::optional<std::string> approvedNoSubscriptionHandoffUri(
      const product_truth::ResolvedClientCommerceAuthority& authority) = 0;
  virtual std::shared_ptr<HomeDevicesSheetPresenter> devicesSheetPresenter() = 0;
};

// Renew access: the free trial for a never-subscribed account while one is offered (then the
// subscription is reloaded and, when allowed, a connect starts); otherwise the plan flow, and
// when it offers nothing the approved hand-off or the account page.
base::async::Future<void> renewHomeAccess(std::shared_ptr<HomeRouteActionsHost> host);

// The devices sheet, in device-limit recovery exactly when the customer state says so, with
// renew access as its plan action.
base::async::Future<void> openHomeDevicesSheet(std::shared_ptr<HomeRouteActionsHost> host);

// The managed profile repair: the host's repair, a retry only after a proven one, otherwise the
// diagnostics page.
base::async::Future<void> repairHomeManagedProfile(std::shared_ptr<HomeRouteActionsHost> host);

// The private servers page; once it is closed the home re-reads the selected private server.
base::async::Future<void> openHomePrivateServers(std::shared_ptr<HomeRouteActionsHost> host);

// The tunnel commands the private servers page is given.
struct HomePrivateServerCommands {
  std::function<base::async::Future<void>(const private_servers::PrivateServerProfile&)> connect;
  std::function<base::async::Future<void>()> disconnect;
  std::function<base::async::Future<void>(const private_servers::PrivateServerProfile&)>
      deleteProfile;
};

// A private profile's connect: allowed while another tunnel runs.
vpn::VpnConnectionCoordinator::ConnectArgs privateServerConnectArgs(
    const private_servers::PrivateServerProfile& profile);
HomePrivateServerCommands homePrivateServerCommands(
    std::shared_ptr<vpn::VpnConnectionCoordinator> coordinator);

// The page's inputs for the current tunnel snapshot (none while the tunnel has no value): the
// connected private profile's id, and busy in the active phases other than connected.
private_servers::PrivateServersPageInputs homePrivateServersPageInputs(
    const std::optional<tunnel::TunnelSnapshot>& snapshot,
    const HomePrivateServerCommands& commands);

// The route page's own entries of the recovery dispatcher: renew access, the devices sheet and
// the profile repair.
void addHomeRouteRecoveryHandlers(HomeRecoveryHandlers& handlers,
                                  std::shared_ptr<HomeRouteActionsHost> host);

}  // namespace clientcore::home

/*
 * Implements the page's source interface by splitting it in two. State reads, such as the session,
 * the tunnel snapshot and the product contract, are forwarded inline to an embedded home source,
 * so both pages read them in the same way. Commands, network refreshes and preference changes are
 * defined out of line and go to the container directly. Both halves use the same container, so a
 * change made through one is made in the providers the other reads.
 */
#pragma once

// The Settings route page's sources over the application's provider container.

#include "base/state/provider_container.h"
#include "client/src/features/home/route/home_route_controller_sources.h"
#include "client/src/features/settings/route/settings_route_controller.h"

namespace clientcore::settings {

class ContainerSettingsRouteSources final : public SettingsRouteSources {
 public:
  // The container outlives the sources.
  explicit ContainerSettingsRouteSources(base::state::ProviderContainer& container)
      : container_(container), home_(container) {}

  std::string webBase() override { return home_.webBase(); }
  std::string platform() override { return home_.platformLabel(); }
  // Gives what is known now, without waiting; awaitSession() is the one that waits for the session
  // provider's future.
  std::optional<session::SessionState> session() override { return home_.session(); }
  Future<std::optional<session::SessionState>> awaitSession() override;
  Future<std::optional<account::AccountSnapshot>> readCachedAccount(
      std::optional<std::string> sessionId) override {
    // The id is optional here, whereas refreshAccount() needs both a token and an id, so a caller
    // without a session can use only this one.
    return home_.readCachedAccount(std::move(sessionId));
  }
  Future<account::AccountSnapshot> refreshAccount(std::string accessToken,
                                                  std::string sessionId) override;
  std::optional<product_truth::CompiledClientProductContract> productContract() override {
    return home_.productContract();
  }
  std::optional<tunnel::TunnelSnapshot> tunnelSnapshot() override { return home_.tunnelSnapshot(); }
  std::optional<product_truth::CanonicalCustomerState> customerState() override {
    return home_.customerState();
  }
  Future<void> connect() override;
  Future<void> reconnect() override;
  Future<void> disconnect() override;
  std::shared_ptr<tunnel::TunnelHostBridge> tunnelHostBridge() override {
    return home_.tunnelHostBridge();
  }
  Future<vpn::VpnCatalogSnapshot> fetchCatalogNow() override;
  void invalidateServiceCatalog() override { home_.invalidateServiceCatalog(); }
  home::ManagedLocationPickerCallbacks catalogStoreCallbacks() override {
    return home_.catalogStoreCallbacks();
  }
  Future<void> setProtocolPreference(vpn::VpnProtocolPreference preference,
                                     bool confirmFullTunnel) override;
  Future<void> setAdBlocking(bool enabled) override;
  Future<void> reconnectIfNeeded() override;
  std::optional<updates::UpdateRequirementState> updateRequirement() override {
    return home_.updateRequirement();
  }
  Future<updates::UpdateRequirementState> evaluateUpdate(std::string source) override;

 private:
  // A reference, not a share: calling any method after the container is gone would use a dead
  // object, so drop the sources first.
  base::state::ProviderContainer& container_;
  // Built from the same container, so the lifetime rule above holds for it too.
  home::ContainerHomeRouteSources home_;
};

}  // namespace clientcore::settings

#pragma once

// Extra device places bought from the account balance: the packages on offer, a priced quote,
// and the purchase, each inside a capacity action so it stays bound to its sign-in. A confirmed
// purchase is followed by a token refresh so the service can admit this device at once.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/device_addons.h"
#include "client/src/features/devices/application/device_capacity_session.h"

namespace clientcore::devices {

// A purchase under way or to be retried with the same key (the capacity action's id).
struct DeviceAddonPurchaseAction {
  std::string packageCode;
  std::string currencyCode;
  DeviceCapacityAction capacityAction;
  bool operator==(const DeviceAddonPurchaseAction&) const = default;
};

class DeviceAddonRepository {
 public:
  // `log` receives the diagnostic line of a purchase whose refresh failed; the diagnostic log
  // when empty.
  DeviceAddonRepository(std::shared_ptr<network::ControlPlaneClient> client,
                        std::shared_ptr<DeviceCapacitySession> session,
                        std::function<void(std::string_view)> log = {});

  // A 401 promotes once and asks once more.
  base::async::Future<std::vector<account::DeviceAddonPackage>> packages() const;
  // No second attempt after a 401.
  base::async::Future<account::DeviceAddonQuote> quote(std::string currencyCode,
                                                       std::string packageCode) const;
  DeviceAddonPurchaseAction beginPurchase(std::string currencyCode, std::string packageCode) const;
  // A confirmed purchase is never reported as failed because the refresh after it failed.
  base::async::Future<account::DeviceAddonPurchaseResult> purchase(
      DeviceAddonPurchaseAction action) const;

 private:
  std::shared_ptr<network::ControlPlaneClient> client_;
  std::shared_ptr<DeviceCapacitySession> session_;
  std::function<void(std::string_view)> log_;
};

extern const base::state::Provider<std::shared_ptr<DeviceAddonRepository>>
    deviceAddonRepositoryProvider;

// The packages while the session is authenticated; an empty list, without a request, otherwise.
extern const base::state::FutureProvider<std::vector<account::DeviceAddonPackage>>
    deviceAddonPackagesProvider;

}  // namespace clientcore::devices

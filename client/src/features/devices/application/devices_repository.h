#pragma once

// The account's device places: the list, freeing a place another device holds, and claiming a
// place for this device. The service decides admission; after a change the client only asks for
// fresh tokens ("promote") so the next one carries the service's decision.

#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/devices.h"
#include "client/src/features/devices/application/device_capacity_session.h"

namespace clientcore::devices {

// A release not yet resolved; kept by its caller so that a retry sends the same key.
struct DeviceReleaseAction {
  std::string deviceRef;
  DeviceCapacityAction capacityAction;
  bool operator==(const DeviceReleaseAction&) const = default;
};

class DevicesRepository {
 public:
  DevicesRepository(std::shared_ptr<network::ControlPlaneClient> client,
                    std::shared_ptr<DeviceCapacitySession> session)
      : client_(std::move(client)), session_(std::move(session)) {}

  // The list; a 401 promotes once and asks once more.
  base::async::Future<account::DevicesSnapshot> load() const;
  // A release with a new capacity action (so it throws as beginAction does).
  DeviceReleaseAction beginRelease(std::string deviceRef) const;
  // A place freed now ("released") is promoted; one freed later is not.
  base::async::Future<account::DeviceReleaseResult> release(DeviceReleaseAction action) const;
  // Asks the service, through a token refresh, to admit this device.
  base::async::Future<void> claimFreePlace() const;

 private:
  std::shared_ptr<network::ControlPlaneClient> client_;
  std::shared_ptr<DeviceCapacitySession> session_;
};

extern const base::state::Provider<std::shared_ptr<DevicesRepository>> devicesRepositoryProvider;

// The list while the session is authenticated (rebuilt on every change of the session); none,
// without a request, otherwise. A failed load stays failed until the provider is invalidated or
// refreshed.
extern const base::state::FutureProvider<std::optional<account::DevicesSnapshot>> devicesProvider;

// The session as the device providers and the devices sheet see it.
struct DevicesSessionView {
  // The controller has no value yet.
  bool loading = false;
  // The current value when it is an authenticated session.
  std::optional<session::SessionState> authenticated;
  bool operator==(const DevicesSessionView&) const = default;
};
// Follows the session controller: every change of its value, token refreshes included.
extern const base::state::Provider<DevicesSessionView> devicesSessionProvider;

}  // namespace clientcore::devices

#pragma once

// What the devices sheet holds without a display: its state (busy, the place being freed, the
// message, the pending release and purchase) and every action it runs, over the providers of
// the device list, the add-on packages and the subscription. The widget draws `state()`; the
// host shows the two confirmations and knows whether the sheet is still shown.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "client/src/core/network/device_addons.h"
#include "client/src/core/network/devices.h"
#include "client/src/features/devices/application/device_addon_repository.h"
#include "client/src/features/devices/application/devices_repository.h"

namespace clientcore::devices {

// A confirmation dialog: its texts and the key of its confirm button.
struct DevicesConfirmation {
  std::string title;
  std::string body;
  std::string cancelLabel;
  std::string confirmLabel;
  std::string confirmKey;
  bool operator==(const DevicesConfirmation&) const = default;
};

class DevicesSheetHost {
 public:
  virtual ~DevicesSheetHost() = default;
  // True only for the confirm button.
  virtual base::async::Future<bool> confirm(DevicesConfirmation dialog) = 0;
  // Whether the sheet is still on screen; results that arrive after it is gone change nothing.
  virtual bool shown() const = 0;
  virtual void close() = 0;
};

struct DevicesSheetArgs {
  // Device-limit recovery: the sheet also gives this device its place and closes once the
  // subscription says it may connect.
  bool deviceLimitRecovery = false;
  // Opens the plan choice; none shows no "Change plan".
  std::function<base::async::Future<void>()> onChangePlan;
  bool russian = false;
};

// The add-on the sheet offers: the first one-place package with a usable price.
struct DevicesAddonOffer {
  account::DeviceAddonPackage package;
  account::DeviceAddonPrice price;
  bool operator==(const DevicesAddonOffer&) const = default;
};

// The offer among packages in the service's order: the first usable price in the subscription's
// currency, else in "RUB", else the first usable one; the first package with one wins.
std::optional<DevicesAddonOffer> _cheapestOffer(
    const std::vector<account::DeviceAddonPackage>& packages,
    const std::optional<std::string>& subscriptionCurrency);

// The list is loaded and this device is in it, or the account leaves room for it.
bool thisDeviceHasPlace(const std::optional<account::DevicesSnapshot>& list);

struct DeviceRowState {
  account::Device device;
  bool isReleasing = false;
  // The row's release action is offered (it can be freed and the sheet is not busy).
  bool releaseEnabled = false;
  bool operator==(const DeviceRowState&) const = default;
};

enum class DevicesSheetBody { loading, failed, list };

struct DevicesSheetState {
  bool busy = false;
  std::optional<std::string> releasingRef;
  std::optional<std::string> message;
  // Moves with each new message, so assistive technology announces it.
  uint64_t messageKey = 0;

  std::string title;
  std::optional<std::string> count;
  std::optional<std::string> recoveryLine;
  DevicesSheetBody body = DevicesSheetBody::loading;
  std::string failedText;
  std::string retryLabel;
  std::optional<std::string> connectHereLabel;
  std::optional<std::string> emptyText;
  std::vector<DeviceRowState> rows;
  std::optional<std::string> addonLabel;
  std::optional<std::string> changePlanLabel;
  bool operator==(const DevicesSheetState&) const = default;
};

class DevicesSheetModel : public std::enable_shared_from_this<DevicesSheetModel> {
 public:
  // Starts idle: not busy, nothing being freed, no release or purchase pending.
  static std::shared_ptr<DevicesSheetModel> createState(base::state::ProviderContainer& container,
                                                        DevicesSheetArgs args,
                                                        std::shared_ptr<DevicesSheetHost> host);
  ~DevicesSheetModel();

  // Watches the lists (which start loading) and, in recovery, the subscription.
  void start();
  // Stops listening; the sheet's providers are dropped, as nothing else shows them.
  void dispose();

  const DevicesSheetState& state() const { return state_; }
  void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }
  const DevicesSheetArgs& args() const { return args_; }

  // "Try again".
  base::async::Future<void> _retryLoad();
  // "Connect this device".
  base::async::Future<void> _connectHere();
  // A row's "Free".
  base::async::Future<void> _release(account::Device device);
  // "Add a place".
  base::async::Future<void> _addPlace();
  // "Change plan": the sheet closes first.
  base::async::Future<void> changePlan();

  const std::optional<DeviceReleaseAction>& pendingRelease() const { return pendingRelease_; }
  const std::optional<DeviceAddonPurchaseAction>& pendingPurchase() const {
    return pendingPurchase_;
  }
  std::optional<DevicesAddonOffer> offer() const;

 private:
  DevicesSheetModel(base::state::ProviderContainer& container, DevicesSheetArgs args,
                    std::shared_ptr<DevicesSheetHost> host);
  bool shown() const;
  void render();
  void scheduleRender();
  std::optional<account::DevicesSnapshot> list() const;
  base::async::Future<void> _run(std::function<base::async::Future<void>()> action,
                                 std::function<std::string(std::exception_ptr)> errorText);
  void setMessage(std::string text);

  static base::async::Future<void> retryLoadIn(std::shared_ptr<DevicesSheetModel> self);
  static base::async::Future<void> runIn(std::shared_ptr<DevicesSheetModel> self,
                                         std::function<base::async::Future<void>()> action,
                                         std::function<std::string(std::exception_ptr)> errorText);
  static base::async::Future<void> connectStep(std::shared_ptr<DevicesSheetModel> self);
  static base::async::Future<void> releaseIn(std::shared_ptr<DevicesSheetModel> self,
                                             account::Device device);
  static base::async::Future<void> releaseStep(std::shared_ptr<DevicesSheetModel> self,
                                               std::string deviceRef);
  static base::async::Future<void> addPlaceStep(std::shared_ptr<DevicesSheetModel> self,
                                                DevicesAddonOffer offer);

  base::state::ProviderContainer& container_;
  DevicesSheetArgs args_;
  std::shared_ptr<DevicesSheetHost> host_;
  std::function<void()> onChanged_;
  std::vector<base::state::ProviderSubscription> subscriptions_;
  bool disposed_ = false;
  bool renderPosted_ = false;

  bool busy_ = false;
  std::optional<std::string> releasingRef_;
  std::optional<std::string> message_;
  uint64_t messageKey_ = 0;
  std::optional<DeviceReleaseAction> pendingRelease_;
  std::optional<DeviceAddonPurchaseAction> pendingPurchase_;
  DevicesSheetState state_;
};

}  // namespace clientcore::devices

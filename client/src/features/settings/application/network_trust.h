#pragma once

// The settings-side state auto-connect reads: the trusted-network policy with its serialised
// auto-connect switch, whether sampling the physical network may run, and whether the app's
// lifecycle allows watching the network at all.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/async/future.h"
#include "base/async/serial_queue.h"
#include "base/state/providers.h"
#include "client/src/core/network/network_trust_policy.h"

namespace clientcore::settings {

// The application's lifecycle as the engine reports it for the window.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// Where the lifecycle comes from; start-up overrides the provider with the engine's events.
class AppLifecycleEvents {
 public:
  virtual ~AppLifecycleEvents() = default;
  // The state last reported, or none before the first report.
  virtual std::optional<AppLifecycleState> lastState() const = 0;
  virtual int addListener(std::function<void(AppLifecycleState)> listener) = 0;
  virtual void removeListener(int id) = 0;
};

// Read without start-up's override it fails with an UnimplementedError "Override in bootstrap()".
extern const base::state::Provider<std::shared_ptr<AppLifecycleEvents>> appLifecycleEventsProvider;

class NetworkTrustController final : public base::state::AsyncNotifier<network::NetworkTrustPolicy>,
                                     public std::enable_shared_from_this<NetworkTrustController> {
 public:
  base::async::Future<network::NetworkTrustPolicy> build(base::state::Ref& ref) override;

  // Stores the switch after every earlier one has settled, wakes the policy's listeners and has
  // the auto-connect flag read again. A failure reaches only this caller.
  base::async::Future<void> setAutoConnectEnabled(bool enabled);

  base::async::Future<void> _serialize(std::function<base::async::Future<void>()> operation);

 private:
  static base::async::Future<void> applyAutoConnect(std::weak_ptr<NetworkTrustController> self,
                                                    bool enabled);

  base::async::SerialQueue chain_;
};

extern const base::state::AsyncNotifierProvider<NetworkTrustController> networkTrustPolicyProvider;

// The stored auto-connect switch.
extern const base::state::FutureProvider<bool> networkAutoConnectEnabledProvider;

// True only with auto-connect on and a policy that names at least one network type; false while
// either is loading or failed.
extern const base::state::Provider<bool> networkAutoConnectSamplingEnabledProvider;

extern const base::state::Provider<std::chrono::milliseconds> physicalNetworkPollIntervalProvider;

// True while the app is resumed.
class NetworkTrustAppLifecycle final : public base::state::Notifier<bool> {
 public:
  bool build(base::state::Ref& ref) override;
};

extern const base::state::NotifierProvider<NetworkTrustAppLifecycle> networkTrustAppResumedProvider;

// True while the network may be watched: resumed everywhere, and also inactive or hidden on the
// desktop platforms.
class NetworkTrustAppNetworkMonitoring final : public base::state::Notifier<bool> {
 public:
  bool build(base::state::Ref& ref) override;

  static bool _allowed(std::optional<AppLifecycleState> state, std::string_view platform);
};

extern const base::state::NotifierProvider<NetworkTrustAppNetworkMonitoring>
    networkTrustAppNetworkMonitoringProvider;

}  // namespace clientcore::settings

#pragma once

// Requests the system shell leaves while the client is not in front (connect now, or switch the
// routing mode), consumed when the host announces them and turned into one call of the
// connection coordinator each. The desktop runner never announces one, so on this platform the
// handler is installed and nothing is ever consumed.

#include <memory>
#include <optional>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/vpn/application/quick_connect_host_api.h"
#include "engine/binary_messenger.h"

namespace clientcore::vpn {

class QuickConnectIntentCoordinator
    : public std::enable_shared_from_this<QuickConnectIntentCoordinator> {
 public:
  QuickConnectIntentCoordinator(base::state::ProviderContainer& container,
                                std::shared_ptr<QuickConnectHostApi> hostApi,
                                engine::BinaryMessenger& messenger);
  virtual ~QuickConnectIntentCoordinator() = default;

  // Once per coordinator: installs the app-side handler that consumes announced intents.
  virtual void initAutoConsume();
  // After a sign-in: retries an intent that waited for one (nothing on this platform).
  virtual void retryAfterSignIn() {}
  // One loop at a time; a call while it runs asks for one more pass and answers false. True when
  // a pass acted on an intent.
  base::async::Future<bool> consumePendingActions();
  // Ends a running loop after its pass and removes the handler.
  void dispose();

  bool autoConsumeInstalled() const { return _autoConsumeInstalled; }
  bool consuming() const { return _consuming; }

  // Paused, in an active phase or disconnecting.
  static bool _blocksQuickConnect(const std::optional<tunnel::TunnelSnapshot>& snapshot);

 private:
  using Self = std::shared_ptr<QuickConnectIntentCoordinator>;

  static base::async::Future<bool> consumeLoop(Self self);
  static base::async::Future<bool> _consumePendingActionsOnce(Self self);
  static base::async::Future<bool> openConnectPass(Self self);
  static base::async::Future<bool> _consumePendingRoutingModeIntent(Self self);
  static base::async::Future<bool> _hasActiveOrDisconnectingTunnel(Self self);
  std::optional<tunnel::TunnelSnapshot> _controllerSnapshot();

  base::state::ProviderContainer& container_;
  std::shared_ptr<QuickConnectHostApi> hostApi_;
  engine::BinaryMessenger& messenger_;
  bool _consuming = false;
  bool _rerunRequested = false;
  bool _disposed = false;
  bool _autoConsumeInstalled = false;
  bool _appHandlerInstalled = false;
};

// The coordinator over the app's messenger, disposed with the provider.
extern const base::state::Provider<std::shared_ptr<QuickConnectIntentCoordinator>>
    quickConnectIntentCoordinatorProvider;

}  // namespace clientcore::vpn

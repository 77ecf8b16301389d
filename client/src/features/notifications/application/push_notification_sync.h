#pragma once

// Keeps the device's push registration in step with the signed-in session and the user's
// push-notifications setting. With no push service on this desktop a sync reads the session
// and the settings and ends; nothing leaves the client. Its provider also keeps the news and
// inbox refresh controller alive.

#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/async/stream.h"
#include "base/state/providers.h"
#include "client/src/features/notifications/application/push_messaging_gateway.h"
#include "client/src/features/session/application/session_state.h"

namespace clientcore::notifications {

// What one sync saw; the push-enabled member is always none on this build.
struct PushSyncResult {
  std::optional<std::string> accessToken;
  std::optional<bool> pushEnabled;
  std::optional<std::string> sessionId;
  bool operator==(const PushSyncResult&) const = default;
};

class PushNotificationSyncController
    : public std::enable_shared_from_this<PushNotificationSyncController> {
 public:
  explicit PushNotificationSyncController(base::state::ProviderContainer& container);
  ~PushNotificationSyncController();

  // Only the first call acts.
  void start();
  // The running sync loop; a call while one runs asks it for one more round.
  base::async::Future<void> syncNow();
  void dispose();

  base::async::Future<void> _runSyncLoop();
  base::async::Future<PushSyncResult> _syncNowInternal();
  base::async::Future<bool> _registerCurrentToken(std::string token);
  // Authenticated with both an access token and a session id.
  std::optional<session::SessionState> _currentAuthenticatedSession() const;

 private:
  static base::async::Future<void> syncLoop(std::weak_ptr<PushNotificationSyncController> self);
  static base::async::Future<PushSyncResult> syncOnce(
      std::weak_ptr<PushNotificationSyncController> self);
  static base::async::Future<bool> registerToken(
      std::weak_ptr<PushNotificationSyncController> self);

  base::state::ProviderContainer& container_;
  base::state::ProviderSubscription session_;
  base::async::Subscription<std::string> tokenRefresh_;
  bool started_ = false;
  bool disposed_ = false;
  bool syncRequested_ = false;
  std::optional<base::async::Future<void>> running_;
};

extern const base::state::Provider<std::shared_ptr<PushNotificationSyncController>>
    pushNotificationSyncControllerProvider;

// A reminder about the subscription: it carries "subscription_id" or "expires_at".
bool isSubscriptionReminder(const NotificationPayload& payload);

}  // namespace clientcore::notifications

#pragma once

// The least of push notifications that start-up calls. The Linux desktop has no push service:
// the sync does nothing and no notification is ever opened.

#include <map>
#include <memory>
#include <string>

#include "base/async/future.h"
#include "base/async/stream.h"
#include "base/state/providers.h"

namespace clientcore::notifications {

class PushNotificationSyncController {
 public:
  virtual ~PushNotificationSyncController() = default;
  virtual base::async::Future<void> syncNow() { return base::async::Future<void>::ready(); }
};

// The payload of an opened notification.
using NotificationPayload = std::map<std::string, std::string>;

class PushMessagingGateway {
 public:
  virtual ~PushMessagingGateway() = default;
  virtual base::async::Stream<NotificationPayload> notificationOpened() = 0;
};

extern const base::state::Provider<std::shared_ptr<PushNotificationSyncController>>
    pushNotificationSyncControllerProvider;
extern const base::state::Provider<std::shared_ptr<PushMessagingGateway>>
    pushMessagingGatewayProvider;

// A reminder about the subscription: it carries "subscription_id" or "expires_at".
bool isSubscriptionReminder(const NotificationPayload& payload);

}  // namespace clientcore::notifications

#include "client/src/features/notifications/application/push_notification_sync.h"

namespace clientcore::notifications {

namespace {

class SilentGateway final : public PushMessagingGateway {
 public:
  base::async::Stream<NotificationPayload> notificationOpened() override {
    return opened_.stream();
  }

 private:
  base::async::StreamController<NotificationPayload> opened_ =
      base::async::StreamController<NotificationPayload>::broadcast();
};

}  // namespace

const base::state::Provider<std::shared_ptr<PushNotificationSyncController>>
    pushNotificationSyncControllerProvider(
        "pushNotificationSyncControllerProvider",
        [](base::state::Ref&) { return std::make_shared<PushNotificationSyncController>(); });

const base::state::Provider<std::shared_ptr<PushMessagingGateway>> pushMessagingGatewayProvider(
    "pushMessagingGatewayProvider", [](base::state::Ref&) -> std::shared_ptr<PushMessagingGateway> {
      return std::make_shared<SilentGateway>();
    });

bool isSubscriptionReminder(const NotificationPayload& payload) {
  return payload.count("subscription_id") != 0 || payload.count("expires_at") != 0;
}

}  // namespace clientcore::notifications

/*
 * Pairs two broadcast streams with the provider that builds the gateway owning them. Closing
 * happens once, through dispose(), whichever caller gets there first.
 */
#include "client/src/features/notifications/application/push_messaging_gateway.h"

#include <utility>

#include "client/src/core/platform/bootstrap_providers.h"

namespace clientcore::notifications {

FirebasePushMessagingGateway::FirebasePushMessagingGateway(platform::AppEnvironment environment)
    : environment_(std::move(environment)) {}

FirebasePushMessagingGateway::~FirebasePushMessagingGateway() { dispose(); }

base::async::Stream<NotificationPayload> FirebasePushMessagingGateway::notificationOpened() {
  return opened_.stream();
}

base::async::Stream<std::string> FirebasePushMessagingGateway::tokenRefreshed() {
  return tokens_.stream();
}

// Runs from the provider's disposal and again from the destructor; the flag keeps the second run
// from closing the streams twice.
void FirebasePushMessagingGateway::dispose() {
  if (disposed_) return;
  disposed_ = true;
  opened_.close();
  tokens_.close();
}

const base::state::Provider<std::shared_ptr<PushMessagingGateway>> pushMessagingGatewayProvider(
    "pushMessagingGatewayProvider",
    [](base::state::Ref& ref) -> std::shared_ptr<PushMessagingGateway> {
      auto gateway = std::make_shared<FirebasePushMessagingGateway>(
          ref.watch(bootstrap::appEnvironmentProvider));
      // The callback holds its own reference, so the gateway is still there when disposal comes.
      ref.onDispose([gateway] { gateway->dispose(); });
      return gateway;
    });

}  // namespace clientcore::notifications

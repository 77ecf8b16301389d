#pragma once

// Where push messages would come from. The Linux desktop has no push service: the one gateway
// registers no device token, receives nothing, and its streams never emit.

#include <map>
#include <memory>
#include <string>

#include "base/async/stream.h"
#include "base/state/providers.h"
#include "client/src/core/platform/app_environment.h"

namespace clientcore::notifications {

// The payload of an opened notification.
using NotificationPayload = std::map<std::string, std::string>;

class PushMessagingGateway {
 public:
  virtual ~PushMessagingGateway() = default;
  virtual base::async::Stream<NotificationPayload> notificationOpened() = 0;
  // A new device token from the push service.
  virtual base::async::Stream<std::string> tokenRefreshed() = 0;
  virtual void dispose() = 0;
};

class FirebasePushMessagingGateway final : public PushMessagingGateway {
 public:
  explicit FirebasePushMessagingGateway(platform::AppEnvironment environment);
  ~FirebasePushMessagingGateway() override;

  base::async::Stream<NotificationPayload> notificationOpened() override;
  base::async::Stream<std::string> tokenRefreshed() override;
  void dispose() override;

  bool initialized() const { return initialized_; }

 private:
  platform::AppEnvironment environment_;
  base::async::StreamController<NotificationPayload> opened_ =
      base::async::StreamController<NotificationPayload>::broadcast();
  base::async::StreamController<std::string> tokens_ =
      base::async::StreamController<std::string>::broadcast();
  bool initialized_ = false;
  bool disposed_ = false;
};

extern const base::state::Provider<std::shared_ptr<PushMessagingGateway>>
    pushMessagingGatewayProvider;

}  // namespace clientcore::notifications

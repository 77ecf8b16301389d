#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/json/json.h"
#include "base/state/providers.h"

namespace clientcore::vpn {

struct ForegroundNotificationPermissionStatus {
  bool checked = false;
  std::optional<bool> supported;
  std::optional<bool> granted;
  std::optional<std::string> failureCode;
  std::optional<bool> appNotificationsEnabled;
  std::optional<bool> channelBlocked;

  // "checked" always; "supported", "granted", "failure_code", "app_notifications_enabled" and
  // "channel_blocked" when set.
  base::json::Json toJson() const;
  friend bool operator==(const ForegroundNotificationPermissionStatus&,
                         const ForegroundNotificationPermissionStatus&) = default;
};

// The permission some platforms need to keep a tunnel alive in the background.
class ForegroundNotificationPermissionRequester {
 public:
  virtual ~ForegroundNotificationPermissionRequester() = default;
  // Asks for the permission where it exists ("ensurePostNotificationsPermission").
  virtual base::async::Future<ForegroundNotificationPermissionStatus> ensurePermission() = 0;
  // Reads it without asking ("getForegroundNotificationStatus").
  virtual base::async::Future<ForegroundNotificationPermissionStatus> currentStatus() = 0;
};

// The desktop has no such permission: checked, unsupported, and no host call.
class PlatformForegroundNotificationPermissionRequester final
    : public ForegroundNotificationPermissionRequester {
 public:
  base::async::Future<ForegroundNotificationPermissionStatus> ensurePermission() override;
  base::async::Future<ForegroundNotificationPermissionStatus> currentStatus() override;
};

extern const base::state::Provider<std::shared_ptr<ForegroundNotificationPermissionRequester>>
    foregroundNotificationPermissionRequesterProvider;

}  // namespace clientcore::vpn

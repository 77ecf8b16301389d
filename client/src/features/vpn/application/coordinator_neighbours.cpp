// The default bodies of what the coordinator reaches outside tunnel control.

#include "client/src/features/vpn/application/auto_connect_hooks.h"
#include "client/src/features/vpn/application/foreground_notification_permission.h"

namespace clientcore::vpn {

using base::state::Provider;
using base::state::Ref;

// Supplies the desktop answer to the foreground notification permission question. Both requester
// methods return an already completed future holding the same fixed status, so nothing is asked of
// the system and the caller has nothing to wait for. The provider hands that requester out behind
// its interface, and a status can turn itself into JSON.
base::json::Json ForegroundNotificationPermissionStatus::toJson() const {
  base::json::Json o = base::json::Json::object();
  o["checked"] = checked;
  // Optional fields are written only when set, so a missing key means "not known" and stays
  // distinct from an explicit false.
  if (supported) o["supported"] = *supported;
  if (granted) o["granted"] = *granted;
  if (failureCode) o["failure_code"] = *failureCode;
  if (appNotificationsEnabled) o["app_notifications_enabled"] = *appNotificationsEnabled;
  if (channelBlocked) o["channel_blocked"] = *channelBlocked;
  return o;
}

namespace {
// Sets supported to an explicit false, so that key does appear in the JSON next to checked.
ForegroundNotificationPermissionStatus desktopStatus() {
  ForegroundNotificationPermissionStatus s;
  s.checked = true;
  s.supported = false;
  return s;
}
}  // namespace

base::async::Future<ForegroundNotificationPermissionStatus>
PlatformForegroundNotificationPermissionRequester::ensurePermission() {
  return base::async::Future<ForegroundNotificationPermissionStatus>::ready(desktopStatus());
}

base::async::Future<ForegroundNotificationPermissionStatus>
PlatformForegroundNotificationPermissionRequester::currentStatus() {
  return base::async::Future<ForegroundNotificationPermissionStatus>::ready(desktopStatus());
}

const Provider<std::shared_ptr<ForegroundNotificationPermissionRequester>>
    foregroundNotificationPermissionRequesterProvider(
        "foregroundNotificationPermissionRequesterProvider", [](Ref&) {
          return std::static_pointer_cast<ForegroundNotificationPermissionRequester>(
              std::make_shared<PlatformForegroundNotificationPermissionRequester>());
        });

}  // namespace clientcore::vpn

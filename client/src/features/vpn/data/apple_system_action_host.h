#pragma once

// The app's side of the channel through which the macOS and iOS shells (widgets, shortcuts, the
// menu-bar control) hand over pending connect, disconnect, pause and resume requests. The Linux
// runner does not serve this channel and nothing on Linux creates this object.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

namespace clientcore::vpn {

inline constexpr char kAppleSystemActionsChannel[] = "vantorell/apple_system_actions";

class AppleSystemActionHost {
 public:
  explicit AppleSystemActionHost(engine::BinaryMessenger& messenger);
  ~AppleSystemActionHost();
  AppleSystemActionHost(const AppleSystemActionHost&) = delete;
  AppleSystemActionHost& operator=(const AppleSystemActionHost&) = delete;

  // The pending action, or none when the host has none. It must name a non-empty "id" and an
  // "action" of "connect", "disconnect", "pause5", "pause15", "pause60" or "resume", else
  // FormatException "apple_action_invalid". Channel failures reach the caller as HostCallError.
  base::async::Future<std::optional<std::map<std::string, std::string>>> peek();
  // True only when the host answers the boolean true.
  base::async::Future<bool> claim(std::string id);
  base::async::Future<void> complete(std::string id, std::optional<std::string> errorCode,
                                     bool success);
  // Calls `onAvailable` for every "available" call of the host and answers it when that
  // completes; other host calls are ignored.
  void listen(std::function<base::async::Future<void>()> onAvailable);
  void dispose();

 private:
  engine::MethodChannel channel_;
};

}  // namespace clientcore::vpn

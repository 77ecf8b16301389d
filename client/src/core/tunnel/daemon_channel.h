#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/standard_codec.h"

namespace clientcore::tunnel {

// The runner's channel to the tunnel daemon.
inline constexpr char kLinuxTunneldChannel[] = "vantorell/linux_tunneld";

// One invocation of a daemon method through the runner: the method name and an optional
// parameter text. The answer is the runner's as it came: a success value (the daemon's reply
// line as a text), an error with code, message and details, or "no handler" (kNotImplemented).
class DaemonChannel {
 public:
  virtual ~DaemonChannel() = default;
  virtual base::async::Future<engine::MethodResponse> invoke(
      std::string method, std::optional<std::string> parameter) = 0;
};

// The daemon channel over the engine's method channel on the app side of the messenger.
class EngineDaemonChannel final : public DaemonChannel {
 public:
  explicit EngineDaemonChannel(engine::BinaryMessenger& messenger);
  base::async::Future<engine::MethodResponse> invoke(std::string method,
                                                     std::optional<std::string> parameter) override;

 private:
  engine::MethodChannel channel_;
};

// Start-up hands the engine's app-side messenger in here; the provider below reads it.
void installEngineMessenger(engine::BinaryMessenger* messenger);
// What start-up installed, or null.
engine::BinaryMessenger* installedEngineMessenger();

// The app side of the engine's messenger. Read before start-up installed one, it fails with an
// UnimplementedError.
extern const base::state::Provider<engine::BinaryMessenger*> appMessengerProvider;

}  // namespace clientcore::tunnel

/*
 * Turns the callback-style method channel into futures, and keeps the process-wide messenger
 * pointer that start-up sets and the provider reads. The pointer has to be installed before the
 * provider is first read.
 */
#include "client/src/core/tunnel/daemon_channel.h"

#include "base/async/errors.h"

namespace clientcore::tunnel {
namespace {

// Held as a plain pointer and never deleted here, so the installer keeps the messenger alive while
// it is in use.
engine::BinaryMessenger* gEngineMessenger = nullptr;

}  // namespace

EngineDaemonChannel::EngineDaemonChannel(engine::BinaryMessenger& messenger)
    : channel_(messenger, kLinuxTunneldChannel) {}

base::async::Future<engine::MethodResponse> EngineDaemonChannel::invoke(
    std::string method, std::optional<std::string> parameter) {
  base::async::Completer<engine::MethodResponse> completer;
  // The callback keeps its own copy of the completer, because the local one ends when this
  // function returns. An empty parameter text is still sent as text; only an absent one becomes
  // the default value.
  channel_.invokeMethod(method,
                        parameter ? engine::EncodableValue(*parameter) : engine::EncodableValue(),
                        [completer](const engine::MethodResponse& response) mutable {
                          completer.complete(response);
                        });
  return completer.future();
}

void installEngineMessenger(engine::BinaryMessenger* messenger) { gEngineMessenger = messenger; }
engine::BinaryMessenger* installedEngineMessenger() { return gEngineMessenger; }

const base::state::Provider<engine::BinaryMessenger*> appMessengerProvider(
    "appMessengerProvider", [](base::state::Ref&) -> engine::BinaryMessenger* {
      if (gEngineMessenger == nullptr) {
        throw base::async::UnimplementedError("The engine messenger is installed at start-up");
      }
      return gEngineMessenger;
    });

}  // namespace clientcore::tunnel

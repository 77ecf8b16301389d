/*
 * Carries quick-connect requests between the app and the host platform over named message
 * channels. Calls to the host share one helper that builds the channel name and sends no
 * arguments; each caller that expects a value then checks its type before returning it. In the
 * other direction, setUp puts a handler on the app's own channel and turns its outcome into an
 * encoded reply. Names on both sides are built from an API name, a method name and a suffix, so
 * the host must use the same suffix.
 */
#include "client/src/features/vpn/application/quick_connect_host_api.h"

#include "client/src/core/tunnel/daemon_channel.h"
#include "packages/tunnel_api/tunnel_api.h"

namespace clientcore::vpn {

using base::async::Future;
using engine::EncodableList;
using engine::EncodableValue;

namespace {

constexpr char kHostApi[] = "QuickConnectHostApi";
constexpr char kAppApi[] = "QuickConnectAppApi";

Future<EncodableValue> call(engine::BinaryMessenger& messenger, const char* name,
                            const std::string& suffix, bool requiresResult) {
  return tunnel_api::sendHostCall(messenger, tunnel_api::tunnelApiCodec(),
                                  tunnel_api::hostChannelName(kHostApi, name, suffix), {},
                                  requiresResult);
}

}  // namespace

// The messenger is held by reference and must outlive this object.
QuickConnectHostApi::QuickConnectHostApi(engine::BinaryMessenger& messenger, std::string suffix)
    : messenger_(messenger), suffix_(std::move(suffix)) {}

Future<bool> QuickConnectHostApi::consumeOpenConnectIntent() {
  // Passing true makes a null answer fail inside the call as a null-error, so the check below only
  // meets answers of a wrong type.
  Future<EncodableValue> reply = call(messenger_, "consumeOpenConnectIntent", suffix_, true);
  EncodableValue value = co_await reply;
  const auto* answer = std::get_if<bool>(&value);
  if (answer == nullptr) throw engine::CodecError("host result is not a bool");
  co_return *answer;
}

Future<std::optional<std::string>> QuickConnectHostApi::peekPendingRoutingModeIntent() {
  Future<EncodableValue> reply = call(messenger_, "peekPendingRoutingModeIntent", suffix_, false);
  EncodableValue value = co_await reply;
  // Null is a valid answer here and means no intent, which is why the call passes false. It has to
  // be tested before the type check, which would throw on it.
  if (value.isNull()) co_return std::nullopt;
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) throw engine::CodecError("host result is not a text");
  co_return *text;
}

Future<void> QuickConnectHostApi::clearPendingRoutingModeIntent() {
  Future<EncodableValue> reply = call(messenger_, "clearPendingRoutingModeIntent", suffix_, false);
  co_await reply;
}

void QuickConnectAppApi::setUp(engine::BinaryMessenger& messenger,
                               std::function<void()> onQuickConnectIntentAvailable,
                               const std::string& suffix) {
  std::string channel =
      tunnel_api::hostChannelName(kAppApi, "onQuickConnectIntentAvailable", suffix);
  // An empty function must not be wrapped in the lambda below: the channel would keep a handler
  // that answers each announcement with an error.
  if (!onQuickConnectIntentAvailable) {
    messenger.setMessageHandler(channel, {});
    return;
  }
  messenger.setMessageHandler(
      channel, [handler = std::move(onQuickConnectIntentAvailable)](
                   const engine::BinaryMessenger::Message&, engine::BinaryMessenger::Reply reply) {
        const engine::StandardMessageCodec& codec = tunnel_api::tunnelApiCodec();
        // The captures by reference hold because the lambda is used only within this one handler
        // call. A missing message text becomes null, so the list has three entries either way.
        auto errorReply = [&](const std::string& code, const std::optional<std::string>& text,
                              const EncodableValue& details) {
          reply(codec.encodeMessage(EncodableValue(EncodableList{
              EncodableValue(code), text ? EncodableValue(*text) : EncodableValue(), details})));
        };
        try {
          handler();
          reply(codec.encodeMessage(EncodableValue(EncodableList{})));
        } catch (const tunnel_api::HostCallError& e) {
          errorReply(e.code(), e.message(),
                     e.details() ? tunnel_api::jsonToEncodable(*e.details()) : EncodableValue());
        } catch (const std::exception& e) {
          errorReply("error", std::string(e.what()), {});
        }
      });
}

const base::state::Provider<std::shared_ptr<QuickConnectHostApi>> quickConnectHostApiProvider(
    "quickConnectHostApiProvider", [](base::state::Ref& ref) {
      engine::BinaryMessenger* messenger = ref.watch(tunnel::appMessengerProvider);
      return std::make_shared<QuickConnectHostApi>(*messenger);
    });

}  // namespace clientcore::vpn

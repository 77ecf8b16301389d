/*
 * Turns method calls and their answers into binary messages on a named channel and back. An
 * outgoing call goes out with a reply closure that decodes the envelope; an incoming message is
 * decoded and handed to the handler with a MethodResult that holds the reply function. These
 * closures share the codec and do not refer to the channel, so an answer can still be handled
 * after the channel object is gone.
 */
#include "engine/method_channel.h"

#include <utility>

namespace engine {

MethodResult::MethodResult(std::function<void(const BinaryMessenger::Message&)> reply,
                           std::shared_ptr<const StandardMethodCodec> codec)
    : reply_(std::move(reply)), codec_(std::move(codec)) {}

// Has no effect after an earlier answer, since answer() has emptied reply_ by then.
MethodResult::~MethodResult() { notImplemented(); }

void MethodResult::success(const EncodableValue& value) {
  answer(codec_->encodeSuccessEnvelope(value));
}

void MethodResult::error(const std::string& code, const std::optional<std::string>& message,
                         const EncodableValue& details) {
  answer(codec_->encodeErrorEnvelope(code, message, details));
}

void MethodResult::notImplemented() { answer(codec_->encodeNotImplemented()); }

void MethodResult::answer(const BinaryMessenger::Message& envelope) {
  // reply_ is emptied before the call, so a second answer, even one made from inside the reply,
  // finds nothing to run.
  if (auto reply = std::exchange(reply_, nullptr)) {
    reply(envelope);
  }
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name,
                             std::shared_ptr<const StandardMethodCodec> codec)
    : messenger_(messenger), name_(std::move(name)), codec_(std::move(codec)) {}

MethodChannel::~MethodChannel() {
  if (installedHandler_) {
    messenger_.setMessageHandler(name_, nullptr);
  }
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 ResponseHandler onResponse) {
  BinaryMessenger::Reply reply;
  // Without onResponse the reply stays empty, and the answer is not decoded at all.
  if (onResponse) {
    reply = [codec = codec_, onResponse = std::move(onResponse)](const auto& envelope) {
      MethodResponse response;
      try {
        response = codec->decodeEnvelope(envelope);
      } catch (const CodecError& e) {
        response = MethodResponse{MethodResponse::Kind::kError, {}, "decode-error", e.what(), {}};
      }
      onResponse(response);
    };
  }
  messenger_.send(name_, codec_->encodeMethodCall(MethodCall{method, arguments}), std::move(reply));
}

void MethodChannel::setMethodCallHandler(CallHandler handler) {
  if (!handler) {
    messenger_.setMessageHandler(name_, nullptr);
    installedHandler_ = false;
    return;
  }
  messenger_.setMessageHandler(
      name_, [codec = codec_, handler = std::move(handler)](const BinaryMessenger::Message& message,
                                                            BinaryMessenger::Reply reply) {
        MethodCall call;
        try {
          call = codec->decodeMethodCall(message);
        } catch (const CodecError& e) {
          // The handler is not called for such a message; the sender gets its answer from here.
          reply(codec->encodeErrorEnvelope("decode-error", std::string(e.what()), {}));
          return;
        }
        handler(call, std::make_unique<MethodResult>(std::move(reply), codec));
      });
  installedHandler_ = true;
}

}  // namespace engine

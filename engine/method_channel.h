#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

namespace engine {

// The answer to one incoming method call; the first answer counts. A result dropped without an
// answer answers not-implemented.
class MethodResult {
 public:
  explicit MethodResult(std::function<void(const BinaryMessenger::Message&)> reply,
                        std::shared_ptr<const StandardMethodCodec> codec);
  ~MethodResult();
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void success(const EncodableValue& value = EncodableValue());
  void error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
             const EncodableValue& details = EncodableValue());
  void notImplemented();

 private:
  void answer(const BinaryMessenger::Message& envelope);

  std::function<void(const BinaryMessenger::Message&)> reply_;
  std::shared_ptr<const StandardMethodCodec> codec_;
};

// A named channel of method calls over a messenger side.
class MethodChannel {
 public:
  using CallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult>)>;
  using ResponseHandler = std::function<void(const MethodResponse& response)>;

  MethodChannel(BinaryMessenger& messenger, std::string name,
                std::shared_ptr<const StandardMethodCodec> codec =
                    std::make_shared<const StandardMethodCodec>());
  // Removes the handler only if this channel object set one; a channel made just to send
  // leaves the handler that another object installed alone.
  ~MethodChannel();
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const std::string& name() const { return name_; }

  // Calls the other side. `onResponse`, when given, runs on the main loop with the answer; a
  // reply that does not decode arrives as an error with code "decode-error".
  void invokeMethod(const std::string& method, const EncodableValue& arguments,
                    ResponseHandler onResponse = {});

  // An empty handler removes it. A call that does not decode is answered with an error
  // envelope "decode-error".
  void setMethodCallHandler(CallHandler handler);

 private:
  BinaryMessenger& messenger_;
  std::string name_;
  std::shared_ptr<const StandardMethodCodec> codec_;
  bool installedHandler_ = false;
};

}  // namespace engine

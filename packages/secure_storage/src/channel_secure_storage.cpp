/*
 * Turns reads, writes and deletes of secure values into method calls on an engine channel, and
 * each answer back into a settled future. Every operation builds a map of named arguments and
 * passes it to one shared helper with a success and a failure callback. The helper sorts the
 * answer by kind and runs exactly one of the two, and that callback settles the completer whose
 * future the operation returned.
 */
#include <memory>

#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "packages/secure_storage/src/platform_secure_vault.h"

namespace secure_storage {
namespace {

using base::async::Completer;
using base::async::Future;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

constexpr char kChannel[] = "vantorell/secure_storage";

class ChannelSecureStorage final : public SecureStorage {
 public:
  explicit ChannelSecureStorage(engine::BinaryMessenger& messenger)
      : channel_(messenger, kChannel) {}

  Future<std::optional<std::string>> read(const std::string& key) override {
    // Both callbacks hold copies of this completer, and the future returned below comes from it
    // too, so whichever callback runs settles what the caller waits on.
    Completer<std::optional<std::string>> done;
    call(
        "read", {{EncodableValue("key"), EncodableValue(key)}},
        [done](const MethodResponse& response) mutable {
          // One completion with a prepared value: GCC's -O3 flow analysis misreads a
          // nullopt completion in its own branch as reading an uninitialised string.
          std::optional<std::string> value;
          // An answer of any type other than string leaves the value empty and is not an error,
          // while an empty string still counts as a stored value.
          if (const auto* text = std::get_if<std::string>(&response.value)) value = *text;
          done.complete(std::move(value));
        },
        [done](std::exception_ptr e) mutable { done.completeError(e); });
    return done.future();
  }

  Future<void> write(const std::string& key, const std::string& value) override {
    return acknowledged("write", {{EncodableValue("key"), EncodableValue(key)},
                                  {EncodableValue("value"), EncodableValue(value)}});
  }

  Future<void> remove(const std::string& key) override {
    // The channel's method is named "delete", a reserved word in C++, hence the different name on
    // this side.
    return acknowledged("delete", {{EncodableValue("key"), EncodableValue(key)}});
  }

 private:
  // For operations with nothing to return: the content of a success answer is ignored and only its
  // kind matters.
  Future<void> acknowledged(const char* method, EncodableMap arguments) {
    Completer<void> done;
    call(
        method, std::move(arguments), [done](const MethodResponse&) mutable { done.complete(); },
        [done](std::exception_ptr e) mutable { done.completeError(e); });
    return done.future();
  }

  void call(const char* method, EncodableMap arguments,
            std::function<void(const MethodResponse&)> onSuccess,
            std::function<void(std::exception_ptr)> onFailure) {
    channel_.invokeMethod(
        method, EncodableValue(std::move(arguments)),
        [onSuccess, onFailure, method = std::string(method)](const MethodResponse& response) {
          switch (response.kind) {
            case MethodResponse::Kind::kSuccess:
              onSuccess(response);
              return;
            case MethodResponse::Kind::kError:
              // An error answer without a message uses its code as the text, so what() still says
              // something.
              onFailure(std::make_exception_ptr(
                  SecureStorageException(response.code, response.message.value_or(response.code))));
              return;
            case MethodResponse::Kind::kNotImplemented:
              // A method nobody implements gets a code of its own here, so callers can handle it
              // like any other storage failure.
              onFailure(std::make_exception_ptr(SecureStorageException(
                  "secure-storage-unavailable", "No secure storage answers \"" + method + "\"")));
              return;
          }
        });
  }

  engine::MethodChannel channel_;
};

}  // namespace

std::shared_ptr<SecureStorage> makeChannelSecureStorage(engine::BinaryMessenger& messenger) {
  return std::make_shared<ChannelSecureStorage>(messenger);
}

}  // namespace secure_storage

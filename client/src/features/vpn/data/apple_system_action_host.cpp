/*
 * Sends peek, claim and complete to the host and routes the host's "available" calls to a
 * callback. Each outgoing call passes through invoke, which turns the channel's reply callback
 * into a future, and then through a small coroutine that awaits and interprets the answer. Because
 * the checks run inside coroutines, a malformed answer to peek surfaces through the returned
 * future, just as a channel failure does. In the other direction, listen installs a handler that
 * dispose clears, and the destructor calls dispose too.
 */
#include "client/src/features/vpn/data/apple_system_action_host.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/async/errors.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/host_call_error.h"

namespace clientcore::vpn {

using base::async::Future;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

namespace {

constexpr std::array<std::string_view, 6> kActionWords = {"connect", "disconnect", "pause5",
                                                          "pause15", "pause60",    "resume"};

// The reply can arrive after this function has returned, so the lambda holds its own copies of the
// completer, the method and the channel name. A host without a handler gives a HostCallError with
// code "channel-error".
Future<EncodableValue> invoke(engine::MethodChannel& channel, const std::string& method,
                              EncodableValue arguments) {
  base::async::Completer<EncodableValue> completer;
  std::string name = channel.name();
  channel.invokeMethod(
      method, arguments, [completer, method, name](const MethodResponse& response) mutable {
        switch (response.kind) {
          case MethodResponse::Kind::kSuccess:
            completer.complete(response.value);
            return;
          case MethodResponse::Kind::kError:
            completer.completeError(
                std::make_exception_ptr(tunnel::HostCallError(response.code, response.message)));
            return;
          case MethodResponse::Kind::kNotImplemented:
            completer.completeError(std::make_exception_ptr(tunnel::HostCallError(
                "channel-error",
                "No implementation found for method " + method + " on channel " + name)));
            return;
        }
      });
  return completer.future();
}

// Wrong shapes, meaning no map or an entry that is not string to string, give TypeError; a
// well-shaped map with a bad id or action gives FormatException. Id "a" with "pause30" fails the
// second way, because that word is not in kActionWords. Extra string entries stay in the result.
std::map<std::string, std::string> readPending(const EncodableValue& answer) {
  const auto* map = std::get_if<EncodableMap>(&answer);
  if (map == nullptr) throw base::async::TypeError("apple system action is not a map");
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : *map) {
    const auto* k = std::get_if<std::string>(&key);
    const auto* v = std::get_if<std::string>(&value);
    if (k == nullptr || v == nullptr) {
      throw base::async::TypeError("apple system action is not a map of strings");
    }
    out[*k] = *v;
  }
  auto id = out.find("id");
  auto action = out.find("action");
  bool known = action != out.end() && std::find(kActionWords.begin(), kActionWords.end(),
                                                action->second) != kActionWords.end();
  if (id == out.end() || id->second.empty() || !known) {
    throw base::async::FormatException("apple_action_invalid");
  }
  return out;
}

Future<std::optional<std::map<std::string, std::string>>> peekNow(Future<EncodableValue> asked) {
  EncodableValue answer = co_await asked;
  if (answer.isNull()) co_return std::nullopt;
  co_return readPending(answer);
}

Future<bool> claimNow(Future<EncodableValue> asked) {
  EncodableValue answer = co_await asked;
  const bool* flag = std::get_if<bool>(&answer);
  co_return flag != nullptr&&* flag;
}

// Drops the host's value; the await is what passes a failed call on to the caller.
Future<void> completeNow(Future<EncodableValue> asked) { co_await asked; }

// Answers the host once the app has handled "available".
Future<void> answerAvailable(std::function<Future<void>()> onAvailable,
                             std::shared_ptr<engine::MethodResult> result) {
  std::exception_ptr failure;
  try {
    // The call itself stands inside the try, so a callback that throws before returning a future
    // is also answered as an error.
    auto handling = onAvailable();
    co_await handling;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    result->success();
    co_return;
  }
  // As a failing handler of the UI engine answers: the code "error" and the failure's text.
  result->error("error", platform::errorText(failure));
}

}  // namespace

AppleSystemActionHost::AppleSystemActionHost(engine::BinaryMessenger& messenger)
    : channel_(messenger, kAppleSystemActionsChannel) {}

AppleSystemActionHost::~AppleSystemActionHost() { dispose(); }

Future<std::optional<std::map<std::string, std::string>>> AppleSystemActionHost::peek() {
  return peekNow(invoke(channel_, "peek", EncodableValue()));
}

Future<bool> AppleSystemActionHost::claim(std::string id) {
  return claimNow(invoke(channel_, "claim", EncodableValue(std::move(id))));
}

Future<void> AppleSystemActionHost::complete(std::string id, std::optional<std::string> errorCode,
                                             bool success) {
  EncodableMap arguments{{EncodableValue("id"), EncodableValue(std::move(id))},
                         {EncodableValue("success"), EncodableValue(success)}};
  // Without an error code the key is left out rather than sent as null.
  if (errorCode) arguments[EncodableValue("errorCode")] = EncodableValue(std::move(*errorCode));
  return completeNow(invoke(channel_, "complete", EncodableValue(std::move(arguments))));
}

void AppleSystemActionHost::listen(std::function<Future<void>()> onAvailable) {
  channel_.setMethodCallHandler(
      [onAvailable](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        if (call.method != "available") {
          result->success();
          return;
        }
        // The coroutine shares ownership of the reply object, which must outlive this handler when
        // the callback finishes later. The returned future can be dropped because a failing
        // callback is reported through the reply.
        answerAvailable(onAvailable, std::shared_ptr<engine::MethodResult>(std::move(result)));
      });
}

void AppleSystemActionHost::dispose() { channel_.setMethodCallHandler({}); }

}  // namespace clientcore::vpn

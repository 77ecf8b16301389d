/*
 * Carries typed calls between the client and the host over named binary channels. An outgoing call
 * packs its arguments into a list, sends it, and turns the reply into a future that holds either a
 * checked value or an error. Events take the opposite path: a registered handler unpacks the
 * argument, calls the receiver and answers in the same reply form. In that form a list of no or
 * one item is a success and a longer one an error. The JSON conversions carry error details across
 * in both directions.
 */
#include <exception>

#include "packages/tunnel_api/tunnel_api.h"

namespace tunnel_api {
namespace {

using base::async::Completer;
using base::async::Future;
using engine::EncodableList;
using engine::EncodableValue;

constexpr char kChannelPrefix[] = "vantorell.host_channel";
constexpr char kPackageName[] = "tunnel_api";
constexpr char kControlApi[] = "TunnelControlApi";
constexpr char kEventApi[] = "TunnelEventApi";

// Reads a reply of the form code, message, optional details. The caller must have checked that
// there are at least two items, since the first two are read without a test. For example, ["busy",
// null] becomes a HostCallError with code "busy" and neither message nor details.
std::exception_ptr replyError(const EncodableList& reply) {
  const auto* code = std::get_if<std::string>(&reply[0]);
  if (code == nullptr) {
    return std::make_exception_ptr(engine::CodecError("host error reply without a text code"));
  }
  std::optional<std::string> message;
  // A message that is not a string is dropped, whereas a code that is not one turns the whole
  // reply into a CodecError.
  if (const auto* text = std::get_if<std::string>(&reply[1])) message = *text;
  std::optional<base::json::Json> details;
  if (reply.size() > 2 && !reply[2].isNull()) details = encodableToJson(reply[2]);
  return std::make_exception_ptr(HostCallError(*code, message, details));
}

// Waits for the reply and converts it with `read`. A failed reply skips the conversion, and an
// exception thrown by `read` becomes the failure of the returned future. Callers spell out T
// because it cannot be deduced from a lambda. Both parameters are taken by value, as the coroutine
// may outlive its caller.
template <typename T>
Future<T> mapValue(Future<EncodableValue> reply, std::function<T(const EncodableValue&)> read) {
  const EncodableValue value = co_await reply;
  co_return read(value);
}

std::string requireText(const EncodableValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) throw engine::CodecError("host result is not a text");
  return *text;
}

}  // namespace

// Converts recursively and can lose data: a custom value becomes null, and a map entry whose key
// is not a string is left out. So {"a": 1, 2: "b"} comes out as {"a": 1}.
base::json::Json encodableToJson(const EncodableValue& value) {
  struct Visitor {
    base::json::Json operator()(std::monostate) const { return nullptr; }
    base::json::Json operator()(bool v) const { return v; }
    base::json::Json operator()(int64_t v) const { return v; }
    base::json::Json operator()(double v) const { return v; }
    base::json::Json operator()(const std::string& v) const { return v; }
    base::json::Json operator()(const std::vector<uint8_t>& v) const {
      // Keeps bytes distinct from a list of numbers, so that jsonToEncodable can restore them as
      // bytes.
      return base::json::Json::binary(v);
    }
    base::json::Json operator()(const EncodableList& list) const {
      base::json::Json out = base::json::Json::array();
      for (const auto& item : list) out.push_back(encodableToJson(item));
      return out;
    }
    base::json::Json operator()(const engine::EncodableMap& map) const {
      base::json::Json out = base::json::Json::object();
      for (const auto& [key, item] : map) {
        if (const auto* name = std::get_if<std::string>(&key)) out[*name] = encodableToJson(item);
      }
      return out;
    }
    base::json::Json operator()(const engine::CustomEncodableValue&) const { return nullptr; }
  };
  return std::visit(Visitor{}, static_cast<const engine::EncodableVariant&>(value));
}

// The counterpart of encodableToJson, used for the details of an error reply. Null and any type
// without a case of its own become the empty value.
EncodableValue jsonToEncodable(const base::json::Json& value) {
  switch (value.type()) {
    case base::json::Json::value_t::boolean:
      return EncodableValue(value.get<bool>());
    case base::json::Json::value_t::number_integer:
      return EncodableValue(value.get<int64_t>());
    case base::json::Json::value_t::number_unsigned:
      // The codec's integers are signed 64-bit. An unsigned number up to 9223372036854775807 stays
      // an integer; a larger one becomes a double and may be rounded, as 9223372036854775809 is to
      // 9223372036854775808.
      if (value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        return EncodableValue(static_cast<int64_t>(value.get<uint64_t>()));
      }
      return EncodableValue(value.get<double>());
    case base::json::Json::value_t::number_float:
      return EncodableValue(value.get<double>());
    case base::json::Json::value_t::string:
      return EncodableValue(value.get<std::string>());
    case base::json::Json::value_t::binary:
      return EncodableValue(std::vector<uint8_t>(value.get_binary()));
    case base::json::Json::value_t::array: {
      EncodableList list;
      for (const auto& item : value) list.push_back(jsonToEncodable(item));
      return EncodableValue(std::move(list));
    }
    case base::json::Json::value_t::object: {
      engine::EncodableMap map;
      for (const auto& [key, item] : value.items())
        map[EncodableValue(key)] = jsonToEncodable(item);
      return EncodableValue(std::move(map));
    }
    default:
      return EncodableValue();
  }
}

// Builds the address that both ends must agree on, such as
// "vantorell.host_channel.tunnel_api.TunnelControlApi.connect". A suffix "x" adds ".x"; an empty
// one adds nothing, not even the dot. Changing any part cuts the connection to a host that still
// uses the old name.
std::string hostChannelName(const std::string& api, const std::string& call,
                            const std::string& suffix) {
  std::string name = std::string(kChannelPrefix) + "." + kPackageName + "." + api + "." + call;
  if (!suffix.empty()) name += "." + suffix;
  return name;
}

// Sends one call and reports its outcome through the future, including a failure to encode the
// arguments. The reply callback keeps a reference to `codec`, so the codec must live until the
// reply arrives.
Future<EncodableValue> sendHostCall(engine::BinaryMessenger& messenger,
                                    const engine::StandardMessageCodec& codec, std::string channel,
                                    EncodableList arguments, bool requiresResult) {
  Completer<EncodableValue> completer;
  std::vector<uint8_t> message;
  try {
    message = codec.encodeMessage(EncodableValue(std::move(arguments)));
  } catch (...) {
    // Nothing has been sent at this point, so no callback will complete the future later.
    completer.completeError(std::current_exception());
    return completer.future();
  }
  messenger.send(
      channel, std::move(message),
      [completer, channel, requiresResult,
       &codec](const engine::BinaryMessenger::Message& bytes) mutable {
        // Even an empty list encodes to some bytes, so a reply without any is taken to mean that
        // nobody answered on this channel.
        if (bytes.empty()) {
          completer.completeError(std::make_exception_ptr(HostCallError(
              "channel-error", "Unable to establish connection on channel: \"" + channel + "\".")));
          return;
        }
        try {
          EncodableValue decoded = codec.decodeMessage(bytes);
          auto* reply = std::get_if<EncodableList>(&decoded);
          if (reply == nullptr) throw engine::CodecError("host reply is not a list");
          // The length alone tells the two outcomes apart: [true] is a result, while ["code",
          // "text", null] is an error. Each branch returns after completing, so the future is
          // completed once.
          if (reply->size() > 1) {
            completer.completeError(replyError(*reply));
            return;
          }
          // An empty list counts as a null result, which is fine for a void call but a
          // "null-error" when a result is required.
          EncodableValue result = reply->empty() ? EncodableValue() : (*reply)[0];
          if (requiresResult && result.isNull()) {
            completer.completeError(std::make_exception_ptr(HostCallError(
                "null-error", "Host platform returned null value for non-null return value.")));
            return;
          }
          completer.complete(std::move(result));
        } catch (...) {
          // Bytes that cannot be decoded, or a reply that is no list, fail the future instead of
          // throwing into the messenger.
          completer.completeError(std::current_exception());
        }
      });
  return completer.future();
}

TunnelControlApi::TunnelControlApi(engine::BinaryMessenger& messenger, std::string suffix)
    : messenger_(messenger), suffix_(std::move(suffix)) {}

Future<EncodableValue> TunnelControlApi::call(const std::string& name, EncodableList arguments,
                                              bool requiresResult) {
  return sendHostCall(messenger_, tunnelApiCodec(), hostChannelName(kControlApi, name, suffix_),
                      std::move(arguments), requiresResult);
}

// Passes false for requiresResult, so a null or empty reply is a success. Whatever value the host
// does send is ignored, but its errors still reach the caller.
Future<void> TunnelControlApi::voidCall(const std::string& name, EncodableList arguments) {
  co_await call(name, std::move(arguments), false);
}

// Null is refused by sendHostCall as a HostCallError before requireText runs; a value of another
// type then fails as a CodecError.
Future<std::string> TunnelControlApi::textCall(const std::string& name) {
  return mapValue<std::string>(call(name, {}, true), requireText);
}

Future<void> TunnelControlApi::connect(std::string handoff) {
  return voidCall("connect", EncodableList{EncodableValue(std::move(handoff))});
}
Future<void> TunnelControlApi::disconnect() { return voidCall("disconnect", {}); }
Future<void> TunnelControlApi::reconnect() { return voidCall("reconnect", {}); }

Future<TunnelSnapshot> TunnelControlApi::getSnapshot() {
  return mapValue<TunnelSnapshot>(call("getSnapshot", {}, true), [](const EncodableValue& value) {
    const auto* snapshot = messageIn<TunnelSnapshot>(value);
    if (snapshot == nullptr) throw engine::CodecError("host result is not a TunnelSnapshot");
    return *snapshot;
  });
}

Future<std::string> TunnelControlApi::getPhysicalNetwork() {
  return textCall("getPhysicalNetwork");
}

Future<void> TunnelControlApi::setKillSwitchEnabled(bool enabled) {
  return voidCall("setKillSwitchEnabled", EncodableList{EncodableValue(enabled)});
}

Future<std::string> TunnelControlApi::getOrCreateAwgClientPublicKey() {
  return textCall("getOrCreateAwgClientPublicKey");
}

Future<std::string> TunnelControlApi::exportDiagnostics() { return textCall("exportDiagnostics"); }

Future<void> TunnelControlApi::pause(int64_t minutes, std::string reason,
                                     std::optional<std::string> extra) {
  // The arguments are positional, so a missing `extra` is sent as null rather than left out:
  // pause(15, "x", nullopt) sends [15, "x", null].
  return voidCall("pause", EncodableList{EncodableValue(minutes), EncodableValue(std::move(reason)),
                                         extra ? EncodableValue(*extra) : EncodableValue()});
}

Future<void> TunnelControlApi::resume() { return voidCall("resume", {}); }

Future<void> TunnelControlApi::forgetResumableRuntimeProfile() {
  return voidCall("forgetResumableRuntimeProfile", {});
}

Future<bool> TunnelControlApi::prepareForFailover() {
  return mapValue<bool>(call("prepareForFailover", {}, true), [](const EncodableValue& value) {
    const auto* flag = std::get_if<bool>(&value);
    // Only a real boolean is accepted; the integer 1 would be an error.
    if (flag == nullptr) throw engine::CodecError("host result is not a boolean");
    return *flag;
  });
}

// Connects the receiver to one channel for each event, or disconnects those channels when the
// receiver is null. The handlers keep the bare pointer, so the receiver must stay alive until
// setUp is called again with null and the same suffix; another suffix names other channels.
void TunnelEventApi::setUp(engine::BinaryMessenger& messenger, TunnelEventApi* receiver,
                           const std::string& suffix) {
  struct Event {
    const char* name;
    // Appears only in the message about a null argument; the real type check is made in `deliver`.
    const char* argumentType;
    std::function<void(TunnelEventApi&, const EncodableValue&)> deliver;
  };
  const Event events[] = {
      {"onSnapshot", "TunnelSnapshot",
       [](TunnelEventApi& r, const EncodableValue& argument) {
         const auto* snapshot = messageIn<TunnelSnapshot>(argument);
         if (snapshot == nullptr) throw engine::CodecError("argument is not a TunnelSnapshot");
         r.onSnapshot(*snapshot);
       }},
      {"onLogLine", "String",
       [](TunnelEventApi& r, const EncodableValue& argument) {
         const auto* line = std::get_if<std::string>(&argument);
         if (line == nullptr) throw engine::CodecError("argument is not a text");
         r.onLogLine(*line);
       }},
      {"onUserDisconnectRequested", "int",
       [](TunnelEventApi& r, const EncodableValue& argument) {
         const auto* at = std::get_if<int64_t>(&argument);
         if (at == nullptr) throw engine::CodecError("argument is not an integer");
         r.onUserDisconnectRequested(*at);
       }},
  };
  for (const Event& event : events) {
    std::string channel = hostChannelName(kEventApi, event.name, suffix);
    if (receiver == nullptr) {
      messenger.setMessageHandler(channel, {});
      continue;
    }
    // The event and the channel name are captured by copy because the table and the loop variable
    // are gone when a message arrives.
    messenger.setMessageHandler(
        channel, [receiver, channel, event](const engine::BinaryMessenger::Message& message,
                                            engine::BinaryMessenger::Reply reply) {
          const engine::StandardMessageCodec& codec = tunnelApiCodec();
          auto errorReply = [&](const std::string& code, const std::optional<std::string>& text,
                                const EncodableValue& details) {
            // Sends three items even when text or details are missing, so the reply cannot be
            // mistaken for a success of one item.
            reply(codec.encodeMessage(EncodableValue(EncodableList{
                EncodableValue(code), text ? EncodableValue(*text) : EncodableValue(), details})));
          };
          try {
            // Decoding happens inside the try block, so a CodecError derived from std::exception
            // is answered as an error reply.
            EncodableValue decoded = codec.decodeMessage(message);
            const auto* arguments = std::get_if<EncodableList>(&decoded);
            // A message that is not a list, an empty list and a null first item all end up as null
            // and get the same error reply. Items after the first are ignored.
            EncodableValue argument =
                arguments != nullptr && !arguments->empty() ? (*arguments)[0] : EncodableValue();
            if (argument.isNull()) {
              errorReply("error",
                         "Argument for " + channel + " was null, expected non-null " +
                             event.argumentType + ".",
                         {});
              return;
            }
            event.deliver(*receiver, argument);
            // The empty list tells the sender that the event was delivered; it is sent only after
            // the receiver has returned.
            reply(codec.encodeMessage(EncodableValue(EncodableList{})));
          } catch (const HostCallError& e) {
            // A receiver can throw HostCallError to choose the code, message and details of the
            // reply. The handler below passes on just the text of what(), under the code "error".
            errorReply(e.code(), e.message(),
                       e.details() ? jsonToEncodable(*e.details()) : EncodableValue());
          } catch (const std::exception& e) {
            errorReply("error", std::string(e.what()), {});
          }
        });
  }
}

Future<std::vector<std::optional<LaunchableAppInfo>>> AppInventoryApi::listLaunchableApps() {
  using Apps = std::vector<std::optional<LaunchableAppInfo>>;
  return mapValue<Apps>(
      sendHostCall(messenger_, tunnelApiCodec(),
                   hostChannelName("AppInventoryApi", "listLaunchableApps", suffix_), {}, true),
      [](const EncodableValue& value) {
        const auto* list = std::get_if<EncodableList>(&value);
        if (list == nullptr) throw engine::CodecError("host result is not a list");
        Apps apps;
        for (const EncodableValue& item : *list) {
          if (item.isNull()) {
            // A null item becomes an empty optional, so the result keeps the length and order of
            // the host's list.
            apps.emplace_back();
            continue;
          }
          const auto* app = messageIn<LaunchableAppInfo>(item);
          // One item of the wrong type fails the whole call; no partial list is returned.
          if (app == nullptr) throw engine::CodecError("list item is not a LaunchableAppInfo");
          apps.emplace_back(*app);
        }
        return apps;
      });
}

Future<bool> AndroidInitialAttemptApi::releaseFailedInitialAttempt(std::string attemptId) {
  // Only a string and a boolean cross this channel, so the plain codec is enough. It is static
  // because the reply callback still refers to it after this function has returned.
  static const engine::StandardMessageCodec codec;
  return mapValue<bool>(sendHostCall(messenger_, codec,
                                     hostChannelName("AndroidInitialAttemptApi",
                                                     "releaseFailedInitialAttempt", suffix_),
                                     EncodableList{EncodableValue(std::move(attemptId))}, true),
                        [](const EncodableValue& value) {
                          const auto* flag = std::get_if<bool>(&value);
                          if (flag == nullptr)
                            throw engine::CodecError("host result is not a boolean");
                          return *flag;
                        });
}

}  // namespace tunnel_api

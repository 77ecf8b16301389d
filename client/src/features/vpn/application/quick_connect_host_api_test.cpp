// The quick-connect host APIs over the generated-call framing: the desktop answers nothing (the
// channel error), a scripted host's replies and malformed replies, and the app-side handler.

#include "client/src/features/vpn/application/quick_connect_host_api.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "packages/tunnel_api/testing/loop_messenger.h"
#include "packages/tunnel_api/tunnel_api.h"

namespace clientcore::vpn {
namespace {

using engine::EncodableList;
using engine::EncodableValue;

// Followed by the API name, a dot and the method name, this gives the full channel name. The tests
// pass no suffix, so nothing comes after the method.
const std::string kPrefix = "vantorell.host_channel.tunnel_api.";

// Answers a host call of the quick-connect host API with the reply.
void answer(tunnel_api::testing::LoopMessenger& host, const std::string& call,
            EncodableValue reply) {
  host.answer(kPrefix + "QuickConnectHostApi." + call, std::move(reply));
}

// The app's handler on the channel, called as the host would; its decoded reply.
EncodableValue announce(tunnel_api::testing::LoopMessenger& host, const std::string& channel) {
  // Stays null unless the handler replies. The event loop is not run here, so the reply has to
  // arrive before deliver returns.
  EncodableValue decoded;
  host.deliver(channel, tunnel_api::tunnelApiCodec().encodeMessage(EncodableValue(EncodableList{})),
               [&](const engine::BinaryMessenger::Message& reply) {
                 decoded = tunnel_api::tunnelApiCodec().decodeMessage(reply);
               });
  return decoded;
}

// Runs the loop until idle and flattens the future's result into one string, so that values and
// errors can be compared alike. A void result gives "done", a bool "true" or "false", and an empty
// optional "none". A host-call error gives its code and message, as in "busy: later", and other
// exceptions get the prefix "other: ".
template <typename T>
std::string outcome(base::async::FakeEventLoop& loop, base::async::Future<T> f) {
  f.onComplete([] {});
  loop.runUntilIdle();
  try {
    if constexpr (std::is_void_v<T>) {
      f.value();
      return "done";
    } else if constexpr (std::is_same_v<T, bool>) {
      return f.value() ? "true" : "false";
    } else {
      auto v = f.value();
      return v ? *v : "none";
    }
  } catch (const tunnel_api::HostCallError& e) {
    // This handler stands before the general one so that the error's code is kept in the string.
    return e.code() + ": " + e.message().value_or("");
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// With a messenger that answers nothing, the futures still complete, with an error that names the
// channel. The full text is checked once; the other two calls compare only the first 14
// characters, the length of "channel-error:".
TEST(QuickConnectHostApiTest, DesktopAnswersTheChannelError) {
  base::async::FakeEventLoop loop;
  tunnel::testing::SilentMessenger messenger;
  QuickConnectHostApi api(messenger);
  EXPECT_EQ(outcome(loop, api.consumeOpenConnectIntent()),
            "channel-error: Unable to establish connection on channel: \"" + kPrefix +
                "QuickConnectHostApi.consumeOpenConnectIntent\".");
  EXPECT_EQ(outcome(loop, api.peekPendingRoutingModeIntent()).substr(0, 14), "channel-error:");
  EXPECT_EQ(outcome(loop, api.clearPendingRoutingModeIntent()).substr(0, 14), "channel-error:");
}

TEST(QuickConnectHostApiTest, ScriptedRepliesAndMalformedOnes) {
  base::async::FakeEventLoop loop;
  tunnel_api::testing::LoopMessenger host;
  QuickConnectHostApi api(host);
  answer(host, "consumeOpenConnectIntent", EncodableValue(EncodableList{EncodableValue(true)}));
  // The upper-case text comes back unchanged because this layer does not interpret modes; the
  // coordinator decides which spellings it accepts.
  answer(host, "peekPendingRoutingModeIntent",
         EncodableValue(EncodableList{EncodableValue(std::string("FULL_TUNNEL"))}));
  // A void call still needs a framed answer: a list holding a single null.
  answer(host, "clearPendingRoutingModeIntent", EncodableValue(EncodableList{EncodableValue()}));
  EXPECT_EQ(outcome(loop, api.consumeOpenConnectIntent()), "true");
  EXPECT_EQ(outcome(loop, api.peekPendingRoutingModeIntent()), "FULL_TUNNEL");
  EXPECT_EQ(outcome(loop, api.clearPendingRoutingModeIntent()), "done");

  struct Case {
    const char* name;
    EncodableValue reply;
    std::string consume;
    std::string peek;
  };
  // A list of one entry is a result, and a list of three is an error made of code, message and
  // details. The number 7 passes the framing and is rejected by the API's own type check, while a
  // bare text already fails in the framing.
  const Case cases[] = {
      {"no intent", EncodableValue(EncodableList{EncodableValue()}),
       "null-error: Host platform returned null value for non-null return value.", "none"},
      {"host error",
       EncodableValue(EncodableList{EncodableValue(std::string("busy")),
                                    EncodableValue(std::string("later")), EncodableValue()}),
       "busy: later", "busy: later"},
      {"wrong types", EncodableValue(EncodableList{EncodableValue(int64_t{7})}),
       "other: host result is not a bool", "other: host result is not a text"},
      {"not a list", EncodableValue(std::string("x")), "other: host reply is not a list",
       "other: host reply is not a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both calls get the same reply, so the "no intent" row shows the difference between them:
    // null is an error for consume and a plain "none" for peek.
    answer(host, "consumeOpenConnectIntent", c.reply);
    answer(host, "peekPendingRoutingModeIntent", c.reply);
    EXPECT_EQ(outcome(loop, api.consumeOpenConnectIntent()), c.consume);
    EXPECT_EQ(outcome(loop, api.peekPendingRoutingModeIntent()), c.peek);
  }
}

TEST(QuickConnectAppApiTest, HandlerRepliesAndIsRemoved) {
  base::async::FakeEventLoop loop;
  tunnel_api::testing::LoopMessenger host;
  const std::string channel = kPrefix + "QuickConnectAppApi.onQuickConnectIntentAvailable";
  int calls = 0;
  QuickConnectAppApi::setUp(host, [&] { ++calls; });
  ASSERT_TRUE(host.hasHandler(channel));
  EncodableValue ok = announce(host, channel);
  ASSERT_NE(std::get_if<EncodableList>(&ok), nullptr);
  EXPECT_TRUE(std::get<EncodableList>(ok).empty());
  EXPECT_EQ(calls, 1);

  // Installing again on the same channel replaces the earlier handler, so no removal is needed in
  // between.
  QuickConnectAppApi::setUp(host, [] { throw tunnel_api::HostCallError("gone", "host left"); });
  EncodableValue hostError = announce(host, channel);
  const auto& list = std::get<EncodableList>(hostError);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(std::get<std::string>(list[0]), "gone");
  EXPECT_EQ(std::get<std::string>(list[1]), "host left");

  // An exception that is not a host-call error has no code of its own, so the reply carries the
  // fixed code "error" and the exception's text.
  QuickConnectAppApi::setUp(host, [] { throw std::runtime_error("broken"); });
  EncodableValue other = announce(host, channel);
  EXPECT_EQ(std::get<std::string>(std::get<EncodableList>(other)[0]), "error");
  EXPECT_EQ(std::get<std::string>(std::get<EncodableList>(other)[1]), "broken");

  QuickConnectAppApi::setUp(host, {});
  EXPECT_FALSE(host.hasHandler(channel));
  // Announcements came in and were answered through their reply callbacks; the app made no host
  // call of its own.
  EXPECT_TRUE(host.sent.empty());
}

}  // namespace
}  // namespace clientcore::vpn

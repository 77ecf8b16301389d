/*
 * Joins an app side and a host side through a MessengerLink and checks what travels between them:
 * each kind of answer, missing handlers, handler lifetime, undecodable bytes and teardown.
 * Messages are delivered by the default GLib main loop, so a test sends first and then turns the
 * loop until a predicate holds. The fixture's call() does both for one request from the app side.
 */
#include "engine/method_channel.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace engine {
namespace {

// Runs the default main loop until `done` holds or five seconds pass.
template <typename Predicate>
bool runLoopUntil(Predicate done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    // FALSE keeps the iteration from blocking, so the deadline is checked again even when no event
    // comes. The short sleep keeps an idle wait from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// Runs what is ready now and returns, without waiting for anything that might come later.
void drainLoop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class MethodChannelTest : public ::testing::Test {
 protected:
  std::optional<MethodResponse> call(const std::string& channel, const std::string& method,
                                     const EncodableValue& arguments = {}) {
    std::optional<MethodResponse> response;
    // This channel is a temporary, destroyed at the end of the statement and before the loop
    // delivers the answer. The answer still arrives because the reply closure holds the codec and
    // the callback itself.
    MethodChannel(link_.app(), channel)
        .invokeMethod(method, arguments, [&](const MethodResponse& r) { response = r; });
    // The ASSERT macros need a function that returns void, so a timeout is recorded here and the
    // empty optional goes back to the test, which asserts on it.
    EXPECT_TRUE(runLoopUntil([&] { return response.has_value(); }));
    return response;
  }

  MessengerLink link_;
};

TEST_F(MethodChannelTest, AnswersTravelBackAsTheHandlerGaveThem) {
  MethodChannel host(link_.host(), "test/echo");
  host.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method == "echo") {
      result->success(call.arguments);
    } else if (call.method == "fail") {
      result->error("CODE", std::string("message"), EncodableList{1});
    } else if (call.method == "twice") {
      result->success("first");
      // The first answer has already emptied reply_, so this one is encoded and then discarded.
      result->success("second");
    } else if (call.method == "unknown") {
      result->notImplemented();
    }
    // "dropped": the result goes away unanswered.
  });

  auto echoed = call("test/echo", "echo", EncodableMap{{"k", "v"}});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->kind, MethodResponse::Kind::kSuccess);
  EXPECT_EQ(echoed->value, EncodableValue(EncodableMap{{"k", "v"}}));

  auto failed = call("test/echo", "fail");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, MethodResponse::Kind::kError);
  EXPECT_EQ(failed->code, "CODE");
  EXPECT_EQ(failed->message, "message");
  EXPECT_EQ(failed->details, EncodableValue(EncodableList{1}));

  auto twice = call("test/echo", "twice");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->value, EncodableValue("first")) << "only the first answer counts";

  // "unknown" is answered by the handler itself; "dropped" matches no branch there, so the answer
  // comes from the destructor of MethodResult.
  for (const char* method : {"unknown", "dropped"}) {
    SCOPED_TRACE(method);
    auto response = call("test/echo", method);
    ASSERT_TRUE(response) << "the caller must not wait forever";
    EXPECT_EQ(response->kind, MethodResponse::Kind::kNotImplemented);
  }
}

TEST_F(MethodChannelTest, ChannelWithoutHandlerAnswersNotImplemented) {
  auto response = call("test/nobody", "anything");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->kind, MethodResponse::Kind::kNotImplemented);
}

TEST_F(MethodChannelTest, SidesAreSeparateForOneChannelName) {
  // Both sides serve the same name: each call reaches the other side's handler only.
  std::vector<std::string> seen;
  MethodChannel host(link_.host(), "test/both");
  MethodChannel app(link_.app(), "test/both");
  host.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    seen.push_back("host:" + call.method);
    result->success();
  });
  app.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    seen.push_back("app:" + call.method);
    result->success();
  });

  bool handledDuringSend = false;
  host.invokeMethod("push", {});
  // Sampled before the loop has turned, so an entry here could only come from a handler run inside
  // invokeMethod.
  handledDuringSend = !seen.empty();
  // Turns the loop until the host has answered. The push was sent earlier, which is why "app:push"
  // is expected ahead of "host:ask".
  call("test/both", "ask");
  ASSERT_TRUE(runLoopUntil([&] { return seen.size() == 2; }));
  EXPECT_FALSE(handledDuringSend) << "handlers run from the loop, never inside send";
  EXPECT_EQ(seen, (std::vector<std::string>{"app:push", "host:ask"}));
}

TEST_F(MethodChannelTest, SendingChannelLeavesTheRegisteredHandlerInPlace) {
  MethodChannel served(link_.host(), "test/links");
  served.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
    result->success("still here");
  });
  {
    // Has the same side and name as the serving channel but sets no handler. Its installedHandler_
    // stays false, so leaving this scope does not touch the registration.
    MethodChannel sender(link_.host(), "test/links");
    sender.invokeMethod("push", "x");
  }
  auto response = call("test/links", "get");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->value, EncodableValue("still here"));
}

TEST_F(MethodChannelTest, UndecodableCallGetsAnErrorReply) {
  MethodChannel host(link_.host(), "test/raw");
  host.setMethodCallHandler(
      [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->success(); });
  std::optional<BinaryMessenger::Message> reply;
  // Goes to the messenger directly, because a MethodChannel would encode a well-formed call. The
  // handler answers success, so an error reply shows that it was bypassed.
  link_.app().send("test/raw", {9, 9}, [&](const BinaryMessenger::Message& r) { reply = r; });
  ASSERT_TRUE(runLoopUntil([&] { return reply.has_value(); }));
  MethodResponse response = StandardMethodCodec().decodeEnvelope(*reply);
  EXPECT_EQ(response.kind, MethodResponse::Kind::kError);
  EXPECT_EQ(response.code, "decode-error");
}

// The link is destroyed before the loop turns even once, with a message still queued. The flags
// live outside the inner scope, so that a late callback would be noticed.
TEST(MessengerLinkTest, MessagesInFlightAreDroppedWithTheLink) {
  bool handled = false;
  bool replied = false;
  {
    MessengerLink link;
    link.host().setMessageHandler("test/late", [&](const auto&, auto reply) {
      handled = true;
      reply({1});
    });
    link.app().send("test/late", {0}, [&](const auto&) { replied = true; });
  }
  // Nothing is expected to arrive, so there is no predicate to wait for; draining gives leftover
  // sources their chance to run.
  drainLoop();
  EXPECT_FALSE(handled);
  EXPECT_FALSE(replied);
}

}  // namespace
}  // namespace engine

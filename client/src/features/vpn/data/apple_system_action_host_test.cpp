/*
 * Runs the real action host against a scripted fake host, with both ends joined by an in-memory
 * link and driven by a GLib event loop. The fake records each call before it looks up the answer,
 * so a test can inspect the arguments that crossed the channel even when no answer follows. Tests
 * set the table first, start a call on host_, and let run turn the loop until the future is done.
 * The last test reverses the direction and has the fake call the app.
 */
#include "client/src/features/vpn/data/apple_system_action_host.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "base/async/glib_event_loop.h"
#include "client/src/core/tunnel/host_call_error.h"

namespace clientcore::vpn {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;

// A host that answers each method from a table and records what it was called with.
class AppleSystemActionHostTest : public ::testing::Test {
 protected:
  AppleSystemActionHostTest() {
    fakeHost_.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
          // Recorded before the lookup, so unanswered calls are in calls_ too.
          calls_.push_back(call);
          auto answer = answers_.find(call.method);
          if (answer == answers_.end()) return;  // dropped: not implemented
          // This check comes after the table lookup, so peekFails_ takes effect only while the
          // table still has a "peek" entry.
          if (call.method == "peek" && peekFails_) {
            result->error("HOST_BUSY", std::string("busy"));
            return;
          }
          result->success(answer->second);
        });
  }

  // Turns the loop until the future completes, for at most five seconds; a call that gets no reply
  // then fails the expectation instead of hanging the test.
  template <typename T>
  base::async::Future<T> run(base::async::Future<T> f) {
    f.onComplete([] {});
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(5)));
    return f;
  }
  // Gives "ok" for a future without an error and the exception's text otherwise, so one string
  // comparison covers success and the exact failure.
  template <typename T>
  std::string failure(const base::async::Future<T>& f) {
    if (f.error() == nullptr) return "ok";
    try {
      std::rethrow_exception(f.error());
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  base::async::GlibEventLoop loop_{g_main_context_default()};
  // Declared before both channels, which are built on its two ends, so it is constructed before
  // them and destroyed after them.
  engine::MessengerLink link_;
  engine::MethodChannel fakeHost_{link_.host(), kAppleSystemActionsChannel};
  std::map<std::string, EncodableValue> answers_;
  bool peekFails_ = false;
  std::vector<MethodCall> calls_;
  AppleSystemActionHost host_{link_.app()};
};

EncodableValue pending(const char* id, const char* action) {
  return EncodableMap{{EncodableValue("id"), EncodableValue(id)},
                      {EncodableValue("action"), EncodableValue(action)}};
}

TEST_F(AppleSystemActionHostTest, PeekChecksThePendingAction) {
  // A want of "ok" covers two outcomes: a null answer must give no action, and any other answer
  // must give the map with id "a" and "pause15". A new successful row with other values needs that
  // fixed expectation changed as well.
  struct Case {
    const char* name;
    EncodableValue answer;
    std::string want;
  };
  const Case cases[] = {
      {"nothing pending", EncodableValue(), "ok"},
      {"one-letter id and a 15-minute pause", pending("a", "pause15"), "ok"},
      {"a 30-minute pause", pending("a", "pause30"), "apple_action_invalid"},
      {"empty id", pending("", "connect"), "apple_action_invalid"},
      {"no id", EncodableMap{{EncodableValue("action"), EncodableValue("resume")}},
       "apple_action_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answers_["peek"] = c.answer;
    auto got = run(host_.peek());
    EXPECT_EQ(failure(got), c.want);
    if (c.want == "ok" && !c.answer.isNull()) {
      ASSERT_TRUE(got.value().has_value());
      EXPECT_EQ(*got.value(),
                (std::map<std::string, std::string>{{"id", "a"}, {"action", "pause15"}}));
    } else if (c.want == "ok") {
      EXPECT_FALSE(got.value().has_value());
    }
  }
  // The table still holds the last row's "peek" answer, so the fake reaches its failure branch and
  // the channel error arrives as HostCallError.
  peekFails_ = true;
  auto refused = run(host_.peek());
  ASSERT_NE(refused.error(), nullptr);
  EXPECT_THROW(std::rethrow_exception(refused.error()), tunnel::HostCallError);
}

TEST_F(AppleSystemActionHostTest, ClaimCompleteAndAMissingHandler) {
  for (auto [answer, want] :
       std::vector<std::pair<EncodableValue, bool>>{{EncodableValue(true), true},
                                                    {EncodableValue(), false},
                                                    {EncodableValue("true"), false}}) {
    answers_["claim"] = answer;
    auto claimed = run(host_.claim("a1"));
    ASSERT_EQ(failure(claimed), "ok");
    EXPECT_EQ(claimed.value(), want);
  }
  EXPECT_EQ(calls_.back().arguments, EncodableValue("a1"));

  answers_["complete"] = EncodableValue();
  ASSERT_EQ(failure(run(host_.complete("a1", std::nullopt, true))), "ok");
  EXPECT_EQ(calls_.back().arguments,
            EncodableValue(EncodableMap{{EncodableValue("id"), EncodableValue("a1")},
                                        {EncodableValue("success"), EncodableValue(true)}}));
  // With an error code the map has three entries; the call before it had two, without an
  // "errorCode" key.
  ASSERT_EQ(failure(run(host_.complete("a2", "vpn_denied", false))), "ok");
  const auto& args = std::get<EncodableMap>(calls_.back().arguments);
  EXPECT_EQ(args.size(), 3u);
  EXPECT_EQ(args.at(EncodableValue("errorCode")), EncodableValue("vpn_denied"));

  // With no table entry the fake drops the reply object, and the claim must end in an error rather
  // than in false.
  answers_.erase("claim");
  auto unanswered = run(host_.claim("a3"));
  EXPECT_NE(unanswered.error(), nullptr);
}

TEST_F(AppleSystemActionHostTest, ListensForAvailableUntilDisposed) {
  int available = 0;
  host_.listen([&] {
    ++available;
    return base::async::Future<void>::ready();
  });
  auto call = [&](const char* method) {
    std::optional<engine::MethodResponse> response;
    fakeHost_.invokeMethod(method, EncodableValue(),
                           [&](const engine::MethodResponse& r) { response = r; });
    EXPECT_TRUE(loop_.runUntil([&] { return response.has_value(); }, std::chrono::seconds(5)));
    return response;
  };
  EXPECT_EQ(call("available")->kind, engine::MethodResponse::Kind::kSuccess);
  // An unknown method is answered with success too, so the counter is what shows that the callback
  // ran only for "available".
  EXPECT_EQ(call("somethingElse")->kind, engine::MethodResponse::Kind::kSuccess);
  EXPECT_EQ(available, 1);
  host_.dispose();
  EXPECT_EQ(call("available")->kind, engine::MethodResponse::Kind::kNotImplemented);
  EXPECT_EQ(available, 1);
}

}  // namespace
}  // namespace clientcore::vpn

/*
 * Checks the import at three depths: the controller over a scripted bridge, the reading of answer
 * maps by itself, and the channel bridge over a fake messenger. In the fixture a test sets the
 * payload to be returned, starts an import and lets the fake loop run idle before it reads the
 * future. The code parser is the real one behind a counter, which lets a test show that a text
 * never got as far as parsing.
 */
#include "client/src/features/onboarding/application/native_setup_import.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "client/src/features/onboarding/application/activation_setup_input_parser.h"
#include "client/src/features/session/data/link_messenger_test_support.h"

namespace clientcore::onboarding {
namespace {

using base::async::Future;
using engine::EncodableMap;
using engine::EncodableValue;
using Source = ClientNativeSetupImportSource;
using Status = ClientNativeSetupImportStatus;

// The prefix and four groups of four, the shape that the screen's pattern counts.
constexpr char kCode[] = "VT-AB12-CD34-EF56-GH78";
constexpr char kHost[] = "vantorell.app";

// Answers at once with a copy of next, so the same payload serves every call until a test replaces
// it. The calls are recorded as method names, which also runs the mapping from source to name.
class ScriptedBridge final : public ClientNativeSetupImportBridge {
 public:
  Future<ClientNativeSetupImportPayload> call(Source source) override {
    calls.push_back(std::string(nativeSetupImportMethod(source)));
    return Future<ClientNativeSetupImportPayload>::ready(next);
  }
  // Starts as badPayload, the struct's default, so a test that forgets to set it cannot see an
  // import succeed by accident.
  ClientNativeSetupImportPayload next;
  std::vector<std::string> calls;
};

class NativeSetupImportTest : public ::testing::Test {
 protected:
  // The bridge reports "imported" each time, so any other status in the result was decided by the
  // controller.
  ClientNativeSetupImportResult importText(std::optional<std::string> text,
                                           Source source = Source::sharedText) {
    bridge->next = {Status::imported, std::move(text), std::nullopt};
    return settle(controller.importFrom(source));
  }
  // The loop must run before value() is read, as the import is a coroutine. EXPECT_TRUE does not
  // stop the test, so an unfinished future is reported first and then still read.
  ClientNativeSetupImportResult settle(Future<ClientNativeSetupImportResult> f) {
    loop.runUntilIdle();
    EXPECT_TRUE(f.isDone());
    return f.value();
  }

  // Declaration order counts: the controller's initialiser copies bridge, so bridge has to stand
  // above it. Destruction runs in reverse, so the controller goes first and the loop last.
  base::async::FakeEventLoop loop;
  ActivationSetupInputParser parser{kHost};
  std::shared_ptr<ScriptedBridge> bridge = std::make_shared<ScriptedBridge>();
  int parsed = 0;
  ClientNativeSetupImportController controller{bridge,
                                               [this](std::string_view text) {
                                                 ++parsed;
                                                 return parser.parseCode(text);
                                               },
                                               kHost};
};

TEST_F(NativeSetupImportTest, ImportedTextsAgainstTheSafetyScreen) {
  const std::string code = kCode;
  struct Case {
    std::string name;
    std::optional<std::string> text;
    Status status;
  };
  // Apart from "no code", "no text" and "blank", the refused texts all contain a well-formed code,
  // so a missing code cannot explain the refusal. The link cases differ from the accepted ones in
  // one point each, such as the host or an added query parameter.
  const std::vector<Case> cases = {
      {"one code", "  " + code + "\n", Status::imported},
      {"client setup link", "vantorell://activate?code=" + code, Status::imported},
      {"web setup link", "https://vantorell.app/activate?code=" + code, Status::imported},
      {"two different codes", code + " VT-ZZ99-YY88-XX77-WW66", Status::badPayload},
      {"nested link in the query",
       "vantorell://activate?code=" + code + "&next=https%3A%2F%2Fevil.example",
       Status::badPayload},
      {"vless value in the query", "vantorell://activate?code=" + code + "&x=vless:abc",
       Status::badPayload},
      {"file reference", "file:/etc/passwd " + code, Status::badPayload},
      {"intent reference", "intent:#Intent;end " + code, Status::badPayload},
      {"link to another host", "https://example.com/activate?code=" + code, Status::badPayload},
      {"raw configuration", "{\"type\": \"vless\", \"id\": \"" + code + "\"}", Status::badPayload},
      {"encoded foreign link", "see%20vless%3Aabc " + code, Status::badPayload},
      {"undecodable layer", "100%zz " + code, Status::badPayload},
      {"control character", code + "\x01", Status::badPayload},
      {"no code", "hello", Status::badPayload},
      {"no text", std::nullopt, Status::badPayload},
      {"blank", "   ", Status::badPayload},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since all cases share the same expectations.
    SCOPED_TRACE(c.name);
    auto result = importText(c.text);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.source, Source::sharedText);
    // Checks both directions: a code comes with "imported" and with no other status.
    EXPECT_EQ(result.activationCode.has_value(), c.status == Status::imported);
  }
  // Earlier cases reached the parser and raised the counter, so it starts again from zero here.
  parsed = 0;
  // The code has 22 characters, so with the space and the filler this is 2071 UTF-16 units. The
  // code stands first, so a reader that merely cut the text short would still find it.
  auto tooLong = importText(code + " " + std::string(2048, 'a'));
  EXPECT_EQ(tooLong.status, Status::badPayload);
  EXPECT_EQ(parsed, 0) << "text over the limit is never parsed";
}

TEST_F(NativeSetupImportTest, StatusesOtherThanImportedPassThroughWithoutACode) {
  for (Status s :
       {Status::cancelled, Status::permissionDenied, Status::unavailable, Status::badPayload}) {
    // badPayload is in the list too: here it comes from the bridge itself, not from the screen.
    // The expected result is compared whole, which also shows that no code was added.
    bridge->next = {s, std::nullopt, std::nullopt};
    auto result = settle(controller.importFrom(Source::qrScan));
    EXPECT_EQ(result, (ClientNativeSetupImportResult{Source::qrScan, s, std::nullopt}));
  }
  EXPECT_EQ(bridge->calls.back(), "scanQrCode");
}

TEST(NativeSetupImportAnswersTest, AnswerMaps) {
  // Wraps plain string keys as encodable values, the key type that the answer reader looks up.
  auto map = [](std::vector<std::pair<std::string, EncodableValue>> members) {
    EncodableMap m;
    for (auto& [k, v] : members) m[EncodableValue(k)] = v;
    return EncodableValue(m);
  };
  const std::string standard = kNativeSetupImportUnavailable;
  // Malformed answers share this one payload: neither a partial text nor a reason may leak out of
  // them.
  const ClientNativeSetupImportPayload kBad{Status::badPayload, std::nullopt, std::nullopt};
  struct Case {
    std::string name;
    EncodableValue answer;
    ClientNativeSetupImportPayload expected;
  };
  // The two incomplete answers differ on purpose: "imported" without a text is refused, while
  // "unavailable" without a reason gets the standard message. The last case shows that a bare
  // string is not taken for a status.
  const std::vector<Case> cases = {
      {"imported",
       map({{"status", "imported"}, {"text", "abc"}}),
       {Status::imported, "abc", std::nullopt}},
      {"imported without text", map({{"status", "imported"}}), kBad},
      {"imported with a number", map({{"status", "imported"}, {"text", 7}}), kBad},
      {"permission denied",
       map({{"status", "permissionDenied"}}),
       {Status::permissionDenied, std::nullopt, std::nullopt}},
      {"cancelled",
       map({{"status", "cancelled"}}),
       {Status::cancelled, std::nullopt, std::nullopt}},
      {"unavailable with reason",
       map({{"status", "unavailable"}, {"blockedReason", "no camera"}}),
       {Status::unavailable, std::nullopt, "no camera"}},
      {"unavailable without reason",
       map({{"status", "unavailable"}}),
       {Status::unavailable, std::nullopt, standard}},
      {"other status", map({{"status", "done"}}), kBad},
      {"not a map", EncodableValue("imported"), kBad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(payloadFromAnswer(c.answer), c.expected);
  }
}

// The runner leaves the channel without a handler, or a platform answers with an error.
TEST(NativeSetupImportChannelTest, ChannelFailures) {
  base::async::FakeEventLoop loop;
  session::testing_support::FakeMessenger messenger;
  auto bridge = std::make_shared<MethodChannelClientNativeSetupImportBridge>(messenger);
  // Each call runs the loop until the reply has been delivered, so the cases below never overlap.
  auto call = [&](Source source) {
    auto f = bridge->call(source);
    loop.runUntilIdle();
    EXPECT_TRUE(f.isDone());
    return f.value();
  };
  const std::string standard = kNativeSetupImportUnavailable;
  // No handler is registered yet, so each source has to end as unavailable with the standard
  // message.
  for (Source s : {Source::qrScan, Source::photoImport, Source::sharedText}) {
    EXPECT_EQ(call(s),
              (ClientNativeSetupImportPayload{Status::unavailable, std::nullopt, standard}));
  }
  // One entry per request in the order made, channel name first; this pins the names the native
  // side has to answer to.
  EXPECT_EQ(messenger.asked,
            (std::vector<std::string>{
                "com.vantorell.client/native_setup_import scanQrCode",
                "com.vantorell.client/native_setup_import importPhotoText",
                "com.vantorell.client/native_setup_import consumeSharedSetupText"}));

  struct Case {
    std::string code;
    std::optional<std::string> message;
    ClientNativeSetupImportPayload expected;
  };
  // The message matters only for a code the bridge does not know: "x" is dropped for "cancelled",
  // but "Camera in use" becomes the reason for "camera_busy".
  const std::vector<Case> cases = {
      {"permission_denied", std::nullopt, {Status::permissionDenied, std::nullopt, std::nullopt}},
      {"cancelled", "x", {Status::cancelled, std::nullopt, std::nullopt}},
      {"bad_payload", std::nullopt, {Status::badPayload, std::nullopt, std::nullopt}},
      {"camera_busy", "Camera in use", {Status::unavailable, std::nullopt, "Camera in use"}},
      {"camera_busy", std::nullopt, {Status::unavailable, std::nullopt, standard}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The handler refers to the loop's c, so it is valid for this round only. The next round
    // overwrites it, and the clear() after the loop removes the last one before another call is
    // made.
    messenger.calls[kNativeSetupImportChannel] = [&](const engine::MethodCall&) {
      return messenger.codec.encodeErrorEnvelope(c.code, c.message, EncodableValue());
    };
    EXPECT_EQ(call(Source::photoImport), c.expected);
  }

  // Through the controller, as on Linux: unavailable and no code.
  ClientNativeSetupImportController controller(
      std::make_shared<MethodChannelClientNativeSetupImportBridge>(messenger),
      [](std::string_view) { return std::optional<std::string>(kCode); }, kHost);
  // Without handlers the channel is unanswered again. The controller's parser returns a code for
  // any text, so the empty code below shows that it was not consulted.
  messenger.calls.clear();
  auto f = controller.importFrom(Source::sharedText);
  loop.runUntilIdle();
  EXPECT_EQ(f.value(),
            (ClientNativeSetupImportResult{Source::sharedText, Status::unavailable, std::nullopt}));
}

}  // namespace
}  // namespace clientcore::onboarding

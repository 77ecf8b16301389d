/*
 * Runs the window sequence against a scripted messenger and compares the calls it received,
 * flattened to one line of text each. Replies are posted to a fake event loop, so a test starts
 * the sequence, runs the loop until idle and then inspects the finished future and the recorded
 * calls. The centring arithmetic and the no-op shell hook are checked directly, without the
 * messenger.
 */
#include "client/src/features/shell/desktop_shell_integration.h"

#include <gtest/gtest.h>

#include <map>

#include "base/async/fake_event_loop.h"
#include "engine/standard_codec.h"

namespace clientcore::shell {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;

// Flattens a value to text for comparison. Types it does not know become "?", so they show up as a
// mismatch.
std::string text(const EncodableValue& v) {
  if (v.isNull()) return "null";
  // The fraction is cut off: the scale factor 1.5 reads as 1 in the expected calls.
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(static_cast<int64_t>(*d));
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* m = std::get_if<EncodableMap>(&v)) {
    std::string out = "{";
    // Entries come out in the map's own order, so height stands before width although the code
    // under test lists width first. A comma follows the last entry too.
    for (const auto& [k, val] : *m) out += text(k) + "=" + text(val) + ",";
    return out + "}";
  }
  return "?";
}

// Values are stored as doubles even when written as whole numbers, so these replies take the
// double branch of the number reader.
EncodableValue map(std::initializer_list<std::pair<const char*, double>> members) {
  EncodableMap m;
  for (const auto& [k, v] : members) m.emplace(EncodableValue(k), EncodableValue(v));
  return EncodableValue(m);
}

// Answers the window-manager and screen channels from a script and records every call.
class RecordingWindowMessenger : public engine::BinaryMessenger {
 public:
  std::vector<std::string> calls;
  std::map<std::string, EncodableValue> answers;
  std::map<std::string, std::string> errors;  // method -> error code

  void send(const std::string& channel, Message message, Reply onReply) override {
    auto call = codec_.decodeMethodCall(message);
    calls.push_back(channel + " " + call.method + " " + text(call.arguments));
    // Errors and answers are looked up by method name alone, without the channel. A method with
    // neither gets a successful null reply, which is enough for calls whose result is not read.
    Message reply = errors.count(call.method) != 0
                        ? codec_.encodeErrorEnvelope(errors[call.method], "no window", {})
                        : codec_.encodeSuccessEnvelope(answers[call.method]);
    // Posted rather than called at once, so the reply arrives after send() has returned, as it
    // would from a real platform.
    base::async::EventLoop::current().post([onReply, reply] {
      if (onReply) onReply(reply);
    });
  }
  void setMessageHandler(const std::string&, Handler) override {}
  void setObjectData(const std::string&, std::shared_ptr<void>) override {}
  void* objectData(const std::string&) const override { return nullptr; }

 private:
  engine::StandardMethodCodec codec_;
};

class WindowContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A display without panels: the visible area is the whole screen. A 1040 by 720 window then
    // belongs at (1280 - 1040) / 2 = 120 and (1024 - 720) / 2 = 152.
    messenger.answers["getPrimaryDisplay"] = map({{"width", 1280},
                                                  {"height", 1024},
                                                  {"visibleX", 0},
                                                  {"visibleY", 0},
                                                  {"visibleWidth", 1280},
                                                  {"visibleHeight", 1024},
                                                  {"scaleFactor", 1.5}});
    messenger.answers["getBounds"] = map({{"x", 0}, {"y", 0}, {"width", 1040}, {"height", 720}});
  }
  base::async::FakeEventLoop loop;
  RecordingWindowMessenger messenger;
};

TEST_F(WindowContractTest, CallsInOrderWithTheirArguments) {
  auto done = applyDesktopShellWindowContract(messenger);
  loop.runUntilIdle();
  ASSERT_TRUE(done.isDone());
  EXPECT_FALSE(done.hasError());
  // Compares the whole list, so an extra, missing or reordered call fails the test as well as a
  // wrong argument.
  EXPECT_EQ(
      messenger.calls,
      (std::vector<std::string>{
          "vantorell/window_manager ensureInitialized null",
          "vantorell/screen_retriever getPrimaryDisplay null",
          "vantorell/window_manager setMinimumSize {devicePixelRatio=1,height=620,width=420,}",
          "vantorell/window_manager setSize {height=720,width=1040,}",
          "vantorell/window_manager getBounds null",
          "vantorell/window_manager setPosition {x=120,y=152,}",
          "vantorell/window_manager show null",
          "vantorell/window_manager focus null",
      }));
}

TEST_F(WindowContractTest, BoundsThatStillCarryTheOldSizeDoNotMoveTheCentre) {
  // The old size would centre at (1280 - 560) / 2 = 360 and (1024 - 760) / 2 = 132, so using it
  // would give a position visibly different from the expected one.
  messenger.answers["getBounds"] = map({{"x", 360}, {"y", 132}, {"width", 560}, {"height", 760}});
  auto done = applyDesktopShellWindowContract(messenger);
  loop.runUntilIdle();
  ASSERT_FALSE(done.hasError());
  // Index 5 is the sixth call, right after getBounds.
  EXPECT_EQ(messenger.calls[5], "vantorell/window_manager setPosition {x=120,y=152,}");
}

TEST_F(WindowContractTest, FirstFailingCallEndsTheContract) {
  messenger.errors["setSize"] = "no-window";
  auto done = applyDesktopShellWindowContract(messenger);
  loop.runUntilIdle();
  ASSERT_TRUE(done.hasError());
  try {
    // An error of another type is not caught here and fails the test.
    std::rethrow_exception(done.error());
  } catch (const WindowManagerError& e) {
    EXPECT_EQ(e.code(), "no-window");
  }
  // The failing call is the last one recorded: the window was neither placed nor shown.
  EXPECT_EQ(messenger.calls.back(), "vantorell/window_manager setSize {height=720,width=1040,}");
}

TEST(WindowPositionTest, CentredAndClampedIntoTheVisibleArea) {
  // The areas below give 64 + 176 / 2 = 152 and 32 + 272 / 2 = 168 for the one with panels. For
  // the small one they give -110 and -40 before clamping, so its own corner, 10 and 20, stands.
  EXPECT_EQ(centredWindowPosition(1040, 720, 0, 0, 1280, 1024), (WindowPosition{120, 152}));
  // A panel on the left and at the top moves the area.
  EXPECT_EQ(centredWindowPosition(1040, 720, 64, 32, 1216, 992), (WindowPosition{152, 168}));
  // A window larger than the area keeps its top-left corner inside it.
  EXPECT_EQ(centredWindowPosition(1040, 720, 10, 20, 800, 600), (WindowPosition{10, 20}));
}

TEST(ShellIntegrationTest, NoOpIntegrationAndTheProof) {
  base::async::FakeEventLoop loop;
  base::state::ProviderContainer container;
  auto integration = container.read(windowsShellIntegrationProvider);
  // Compares pointers: the container hands out the shared instance, not a new one.
  EXPECT_EQ(integration, NoOpWindowsShellIntegration::instance());
  EXPECT_TRUE(integration->start(nullptr).isDone());
  EXPECT_TRUE(integration->refreshSnapshot().isDone());
  EXPECT_EQ(desktopTransitionNotificationProofStore().current().toJson().dump(),
            R"({"supported":false,"enabled":false,"rate_limited":false,)"
            R"("suppressed_reason":"unsupported_platform"})");
  DesktopTransitionNotificationsProof shown{true, true, true, std::nullopt};
  EXPECT_EQ(shown.toJson().dump(), R"({"supported":true,"enabled":true,"rate_limited":false})");
}

}  // namespace
}  // namespace clientcore::shell

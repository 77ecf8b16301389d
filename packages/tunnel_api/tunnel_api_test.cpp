/*
 * Checks the codec byte by byte, then the calls and events that use it. The codec tests need no
 * loop: they encode to byte vectors, decode them back and damage single fields. The HostCallTest
 * cases run on a fake event loop with LoopMessenger in the host's place: a test installs a reply
 * for a channel, makes the call, and lets settle() or failure() run the loop before it looks at
 * the result. Without that run the posted message would not reach its handler.
 */
#include "packages/tunnel_api/tunnel_api.h"

#include <gtest/gtest.h>

#include <map>

#include "base/async/fake_event_loop.h"
#include "packages/tunnel_api/testing/loop_messenger.h"

namespace tunnel_api {
namespace {

using engine::CodecError;
using engine::EncodableList;
using engine::EncodableValue;
using ::tunnel_api::testing::LoopMessenger;

std::vector<uint8_t> encode(const EncodableValue& value) {
  return tunnelApiCodec().encodeMessage(value);
}
EncodableValue decode(const std::vector<uint8_t>& bytes) {
  return tunnelApiCodec().decodeMessage(bytes);
}

// Expected bytes of a small integer: tag 4, then eight bytes with the lowest first. int64Bytes(7)
// is 4, 7 and seven zeros.
std::vector<uint8_t> int64Bytes(uint8_t low) { return {4, low, 0, 0, 0, 0, 0, 0, 0}; }

// Sets each optional field, so one that gets lost on the way shows up in a comparison. Some
// optional booleans are false on purpose to tell false from absent.
TunnelSnapshot fullSnapshot() {
  TunnelSnapshot s;
  s.phase = TunnelPhase::degraded;
  s.protocol = "amneziawg";
  s.serverId = "srv-1";
  s.selectedProtocol = "xray.reality";
  s.routingMode = "smart";
  s.connectedSinceMs = 1700000000000;
  s.txBytes = 12;
  s.rxBytes = -3;
  s.lastHandshakeAtMs = 1700000000500;
  s.killSwitchArmed = true;
  s.alwaysOnEnabled = false;
  s.lockdownEnabled = true;
  s.includeAllNetworksEnabled = false;
  s.strictDnsRequired = true;
  s.dnsProofObserved = false;
  s.strictDnsProofId = "proof";
  s.lastErrorCode = "host_start_failed";
  s.lastErrorMessage = "previous engine restored";
  s.enforceRoutesEnabled = true;
  s.reservedInteger = 7;
  s.filteringDegraded = true;
  s.killSwitchMode = "strict";
  s.killSwitchCapability = "desktop";
  s.pauseResumesAtMs = 99;
  s.pauseUnavailableReason = "os_lockdown_active";
  s.auxiliaryInteger1 = 1;
  s.auxiliaryText = "aux";
  // This and the next field hold the two ends of the 64-bit range, which a narrower encoding would
  // cut off.
  s.auxiliaryInteger2 = INT64_MIN;
  s.runtimeStartedAtMs = INT64_MAX;
  return s;
}

TEST(TunnelApiCodecTest, IntegersAlwaysTakeTheSixtyFourBitTag) {
  EXPECT_EQ(encode(EncodableValue(int64_t{1})), int64Bytes(1));
  EXPECT_EQ(encode(EncodableValue(int64_t{-1})),
            (std::vector<uint8_t>{4, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  // Tag 12 starts a list and 1 is its item count. The item is the integer zero, so the whole is
  // 12, 1, 4 and eight zero bytes.
  std::vector<uint8_t> inList = {12, 1};
  auto one = int64Bytes(0);
  inList.insert(inList.end(), one.begin(), one.end());
  EXPECT_EQ(encode(EncodableValue(EncodableList{EncodableValue(int64_t{0})})), inList);
}

TEST(TunnelApiCodecTest, PhaseTravelsAsItsIndex) {
  std::vector<uint8_t> connected = {129};
  auto index = int64Bytes(7);
  connected.insert(connected.end(), index.begin(), index.end());
  EXPECT_EQ(encode(toEncodable(TunnelPhase::connected)), connected);

  EncodableValue back = decode(connected);
  ASSERT_NE(messageIn<TunnelPhase>(back), nullptr);
  EXPECT_EQ(*messageIn<TunnelPhase>(back), TunnelPhase::connected);

  // The 0 after the id is the tag of a null value.
  EXPECT_TRUE(decode({129, 0}).isNull()) << "a null index is an absent phase";

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The cases stop at different checks: 13 fails the upper bound, -1 the lower one, the text is no
  // integer, and the last has two of the eight bytes its integer needs.
  const Case bad[] = {
      {"index 13", {129, 4, 13, 0, 0, 0, 0, 0, 0, 0}},
      {"index -1", {129, 4, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"a text", {129, 7, 1, 'x'}},
      {"truncated", {129, 4, 1, 0}},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(decode(c.bytes), CodecError);
  }
}

TEST(TunnelApiCodecTest, SnapshotRoundTripsAllFieldsAndStartsWithItsId) {
  TunnelSnapshot snapshot = fullSnapshot();
  std::vector<uint8_t> bytes = encode(toEncodable(snapshot));
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes[0], 131);
  EXPECT_EQ(bytes[1], 12) << "a standard list follows the id";
  // The item count, small enough for a single byte, so the first item starts right after it.
  EXPECT_EQ(bytes[2], 29);
  EXPECT_EQ(bytes[3], 129) << "the phase inside is itself an extension value";
  EncodableValue back = decode(bytes);
  ASSERT_NE(messageIn<TunnelSnapshot>(back), nullptr);
  EXPECT_EQ(*messageIn<TunnelSnapshot>(back), snapshot);
}

TEST(TunnelApiCodecTest, ShortSnapshotListsLeaveTheLaterFieldsAbsent) {
  EncodableList full = fullSnapshot().encode();
  ASSERT_EQ(full.size(), 29u);

  // Items 0 to 18, the shortest list decode() accepts.
  EncodableList nineteen(full.begin(), full.begin() + 19);
  TunnelSnapshot s19 = TunnelSnapshot::decode(nineteen);
  EXPECT_EQ(s19.lastErrorMessage, "previous engine restored");
  EXPECT_EQ(s19.enforceRoutesEnabled, true);
  EXPECT_FALSE(s19.reservedInteger.has_value());
  EXPECT_FALSE(s19.runtimeStartedAtMs.has_value());

  // Items 0 to 23, so pauseResumesAtMs is the last field present and pauseUnavailableReason the
  // first one missing.
  EncodableList twentyFour(full.begin(), full.begin() + 24);
  TunnelSnapshot s24 = TunnelSnapshot::decode(twentyFour);
  EXPECT_EQ(s24.reservedInteger, 7);
  EXPECT_EQ(s24.pauseResumesAtMs, 99);
  EXPECT_FALSE(s24.pauseUnavailableReason.has_value());
  EXPECT_FALSE(s24.auxiliaryInteger2.has_value());

  // One item below the minimum. enforceRoutesEnabled is optional, but its item has to be there.
  EncodableList eighteen(full.begin(), full.begin() + 18);
  EXPECT_THROW(TunnelSnapshot::decode(eighteen), CodecError);
}

// Each case changes one item of a list that is otherwise valid, so the exception can only come
// from that item. The integer 7 is refused as a phase although it is the index of connected,
// because the list must hold the extension value.
TEST(TunnelApiCodecTest, SnapshotRefusesNullRequiredAndWronglyTypedFields) {
  struct Case {
    const char* name;
    size_t index;
    EncodableValue value;
  };
  const Case cases[] = {
      {"null phase", 0, EncodableValue()},
      {"phase as an integer", 0, EncodableValue(int64_t{7})},
      {"null bytes sent", 6, EncodableValue()},
      {"null bytes received", 7, EncodableValue()},
      {"null kill switch", 9, EncodableValue()},
      {"null lockdown", 11, EncodableValue()},
      {"protocol as an integer", 1, EncodableValue(int64_t{1})},
      {"bytes sent as a real", 6, EncodableValue(1.5)},
      {"strict DNS as a text", 13, EncodableValue("true")},
      {"late field of the wrong type", 28, EncodableValue("now")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodableList list = fullSnapshot().encode();
    list[c.index] = c.value;
    EXPECT_THROW(TunnelSnapshot::decode(list), CodecError);
    // The same fault arrives through the codec as a decoding error.
    std::vector<uint8_t> bytes = {131};
    // The id is written by hand and the damaged list follows it. Encoding a TunnelSnapshot could
    // not produce these bytes, since its typed fields can't hold the faults.
    engine::ByteWriter writer(bytes);
    TunnelApiCodecSerializer().writeValue(EncodableValue(list), writer);
    EXPECT_THROW(decode(bytes), CodecError);
  }
}

TEST(TunnelApiCodecTest, OtherMessagesRoundTripAndRequireLists) {
  // Initialized by position, so the order follows the struct: platform, supported, action, two
  // counts, two flags and three absent texts.
  AppleNetworkExtensionRepairResult repair{
      "linux", false,        "unsupported_platform", 0,           0, true,
      false,   std::nullopt, std::nullopt,           std::nullopt};
  LaunchableAppInfo app{"org.example", "Example"};
  TunnelPermissionState permission{{true, false, true}};
  TunnelInstallStatus install{{false, true}};

  std::vector<uint8_t> repairBytes = encode(toEncodable(repair));
  EXPECT_EQ(repairBytes[0], 133);
  // Ten items although three fields are absent: those travel as nulls.
  EXPECT_EQ(repairBytes[2], 10);
  EXPECT_EQ(*messageIn<AppleNetworkExtensionRepairResult>(decode(repairBytes)), repair);
  std::vector<uint8_t> appBytes = encode(toEncodable(app));
  EXPECT_EQ(appBytes[0], 134);
  EXPECT_EQ(*messageIn<LaunchableAppInfo>(decode(appBytes)), app);
  std::vector<uint8_t> permissionBytes = encode(toEncodable(permission));
  // Id 130, list tag 12, three items, then true, false, true. A boolean is its tag alone: 1 for
  // true, 2 for false.
  EXPECT_EQ(permissionBytes, (std::vector<uint8_t>{130, 12, 3, 1, 2, 1}));
  EXPECT_EQ(*messageIn<TunnelPermissionState>(decode(permissionBytes)), permission);
  std::vector<uint8_t> installBytes = encode(toEncodable(install));
  // The first 2 after the list tag is the item count, the second is the flag false.
  EXPECT_EQ(installBytes, (std::vector<uint8_t>{132, 12, 2, 2, 1}));
  EXPECT_EQ(*messageIn<TunnelInstallStatus>(decode(installBytes)), install);

  // The payload 7, 0 is an empty text and 12, 0 an empty list. The empty list fails on the item
  // count for 131 and 133, and on the null field 0 for 130, 132 and 134.
  for (uint8_t id : {130, 131, 132, 133, 134}) {
    SCOPED_TRACE(static_cast<int>(id));
    EXPECT_THROW(decode({id, 7, 0}), CodecError) << "a message must be a list";
    EXPECT_THROW(decode({id, 12, 0}), CodecError) << "an empty list lacks the required fields";
  }
  // The first id after this API's own goes to the standard reader, which refuses it.
  EXPECT_THROW(decode({135}), CodecError);
}

TEST(TunnelApiCodecTest, DeepNestingFailsToDecode) {
  // Builds lists of one item inside each other around a null: nested(2) is 12, 1, 12, 1, 0.
  auto nested = [](size_t depth) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < depth; ++i) {
      bytes.push_back(12);
      bytes.push_back(1);
    }
    bytes.push_back(0);
    return bytes;
  };
  // 511 lists and the null inside them make 512 nested reads, exactly the limit.
  EXPECT_NO_THROW(decode(nested(TunnelApiCodecSerializer::kMaxNesting - 1)));
  // Throws at the 513th read, long before the end of the input.
  EXPECT_THROW(decode(nested(1000000)), CodecError);
  EXPECT_NO_THROW(decode(nested(10))) << "the depth is counted back after a failure";
}

class HostCallTest : public ::testing::Test {
 protected:
  // Runs the loop until the message and its reply have been handled. A failed future counts as
  // done too, so the outcome shows only when the caller asks for value(). The check is an EXPECT
  // because ASSERT can't be used in a function that returns a value.
  template <typename T>
  base::async::Future<T> settle(base::async::Future<T> future) {
    loop_.runUntilIdle();
    EXPECT_TRUE(future.isDone());
    return future;
  }
  // Returns the HostCallError a call ended with. Another exception type is not caught and fails
  // the test by leaving it, so decoding failures have to be checked with settle() instead.
  template <typename T>
  HostCallError failure(base::async::Future<T> future) {
    // settle() gets a copy; the copies share one outcome, which value() reads below.
    settle(future);
    try {
      future.value();
    } catch (const HostCallError& e) {
      return e;
    }
    ADD_FAILURE() << "no host-channel error";
    // Only there to return something: ADD_FAILURE has already failed the test.
    return HostCallError("none");
  }

  // Members are destroyed in reverse order, so api_, which keeps a reference to messenger_, goes
  // before it.
  base::async::FakeEventLoop loop_;
  LoopMessenger messenger_;
  TunnelControlApi api_{messenger_};
};

// With no handler on the channel LoopMessenger answers with an empty message, which the call
// reports as "channel-error" with the channel in its text.
TEST_F(HostCallTest, ChannelWithoutHandlerIsAChannelError) {
  HostCallError e = failure(api_.getPhysicalNetwork());
  EXPECT_EQ(e.code(), "channel-error");
  EXPECT_EQ(e.message(),
            "Unable to establish connection on channel: "
            "\"vantorell.host_channel.tunnel_api.TunnelControlApi.getPhysicalNetwork\".");
  // send() notes the channel before it looks for a handler, so unanswered calls are listed as
  // well.
  EXPECT_EQ(messenger_.sent.back(),
            "vantorell.host_channel.tunnel_api.TunnelControlApi.getPhysicalNetwork");

  TunnelControlApi suffixed(messenger_, "second");
  EXPECT_EQ(*failure(suffixed.disconnect()).message(),
            "Unable to establish connection on channel: "
            "\"vantorell.host_channel.tunnel_api.TunnelControlApi.disconnect.second\".");

  // The other two APIs follow the same rule, each with its own name in the channel.
  AppInventoryApi inventory(messenger_);
  EXPECT_EQ(failure(inventory.listLaunchableApps()).code(), "channel-error");
  AndroidInitialAttemptApi attempts(messenger_);
  EXPECT_EQ(*failure(attempts.releaseFailedInitialAttempt("a1")).message(),
            "Unable to establish connection on channel: "
            "\"vantorell.host_channel.tunnel_api.AndroidInitialAttemptApi."
            "releaseFailedInitialAttempt\".");
}

TEST_F(HostCallTest, RepliesFollowTheFourRules) {
  const std::string prefix = "vantorell.host_channel.tunnel_api.TunnelControlApi.";
  // A void call succeeds on a one-item reply, whatever the item.
  messenger_.answer(prefix + "disconnect", EncodableList{EncodableValue("ignored")});
  // value() throws when the call failed, so this line is itself the check.
  settle(api_.disconnect()).value();
  // A void call succeeds on an empty list too.
  messenger_.answer(prefix + "resume", EncodableList{});
  settle(api_.resume()).value();

  // Three items: the host's error with code, message and details.
  messenger_.answer(prefix + "reconnect",
                    EncodableList{EncodableValue("no_active_session"), EncodableValue("gone"),
                                  EncodableValue(int64_t{5})});
  HostCallError e = failure(api_.reconnect());
  EXPECT_EQ(e.code(), "no_active_session");
  EXPECT_EQ(e.message(), "gone");
  // The details crossed the channel as a 64-bit integer and come out as a JSON number.
  EXPECT_EQ(e.details(), base::json::Json(5));
  // Two items: absent message and details.
  messenger_.answer(prefix + "connect", EncodableList{EncodableValue("refused"), EncodableValue()});
  HostCallError two = failure(api_.connect("{}"));
  EXPECT_EQ(two.code(), "refused");
  EXPECT_FALSE(two.message().has_value());
  EXPECT_FALSE(two.details().has_value());

  // A result call with a null item fails with null-error; the empty list too.
  messenger_.answer(prefix + "exportDiagnostics", EncodableList{EncodableValue()});
  HostCallError null = failure(api_.exportDiagnostics());
  EXPECT_EQ(null.code(), "null-error");
  EXPECT_EQ(null.message(), "Host platform returned null value for non-null return value.");
  // The same empty list was a success for resume above, but this call needs an item 0 to return.
  messenger_.answer(prefix + "prepareForFailover", EncodableList{});
  EXPECT_EQ(failure(api_.prepareForFailover()).code(), "null-error");

  // A result call returns item 0.
  messenger_.answer(prefix + "getSnapshot", EncodableList{toEncodable(fullSnapshot())});
  EXPECT_EQ(settle(api_.getSnapshot()).value(), fullSnapshot());
  messenger_.answer(prefix + "getOrCreateAwgClientPublicKey", EncodableList{EncodableValue("k")});
  EXPECT_EQ(settle(api_.getOrCreateAwgClientPublicKey()).value(), "k");
  // A result of the wrong type is a decoding failure, not a value.
  messenger_.answer(prefix + "getPhysicalNetwork", EncodableList{EncodableValue(int64_t{1})});
  // Uses settle() because the error here is a CodecError, which failure() would not catch.
  auto wrong = settle(api_.getPhysicalNetwork());
  EXPECT_THROW(wrong.value(), CodecError);
}

TEST_F(HostCallTest, CallsSendTheirArgumentsInOrder) {
  std::map<std::string, EncodableValue> received;
  for (const char* call : {"connect", "setKillSwitchEnabled", "pause"}) {
    std::string channel = std::string("vantorell.host_channel.tunnel_api.TunnelControlApi.") + call;
    // channel is captured by value since it ends with each turn of the loop, while the handler
    // runs later. The empty list it replies with is a success for these void calls.
    messenger_.setMessageHandler(channel, [&received, channel](const auto& message, auto reply) {
      received[channel] = decode(message);
      reply(encode(EncodableList{}));
    });
  }
  settle(api_.connect("handoff")).value();
  settle(api_.setKillSwitchEnabled(true)).value();
  settle(api_.pause(15, "manual", std::nullopt)).value();
  const std::string prefix = "vantorell.host_channel.tunnel_api.TunnelControlApi.";
  EXPECT_EQ(received[prefix + "connect"], EncodableValue(EncodableList{EncodableValue("handoff")}));
  EXPECT_EQ(received[prefix + "setKillSwitchEnabled"],
            EncodableValue(EncodableList{EncodableValue(true)}));
  // The absent extra is sent as a null third item, so the host still gets three arguments.
  EXPECT_EQ(received[prefix + "pause"],
            EncodableValue(EncodableList{EncodableValue(int64_t{15}), EncodableValue("manual"),
                                         EncodableValue()}));
}

// The outer list is the reply and has one item, the list of apps. Sent without that wrapping, the
// two entries would make a reply of more than one item and be read as a host error.
TEST_F(HostCallTest, LaunchableAppsKeepAbsentEntries) {
  messenger_.answer("vantorell.host_channel.tunnel_api.AppInventoryApi.listLaunchableApps",
                    EncodableList{EncodableValue(EncodableList{
                        toEncodable(LaunchableAppInfo{"a", "A"}), EncodableValue()})});
  AppInventoryApi inventory(messenger_);
  auto apps = settle(inventory.listLaunchableApps()).value();
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0], (LaunchableAppInfo{"a", "A"}));
  EXPECT_FALSE(apps[1].has_value());
}

// Stores what it is given, except for two marker lines that make onLogLine throw before it stores
// them. lines therefore holds only lines that were accepted.
class RecordingReceiver : public TunnelEventApi {
 public:
  void onSnapshot(const TunnelSnapshot& snapshot) override { snapshots.push_back(snapshot); }
  void onLogLine(const std::string& line) override {
    if (line == "host-error") throw HostCallError("bad_line", "refused", base::json::Json(1));
    if (line == "other-error") throw std::runtime_error("plain failure");
    lines.push_back(line);
  }
  void onUserDisconnectRequested(int64_t at) override { requests.push_back(at); }

  std::vector<TunnelSnapshot> snapshots;
  std::vector<std::string> lines;
  std::vector<int64_t> requests;
};

TEST_F(HostCallTest, EventHandlersDeliverAndAnswer) {
  RecordingReceiver receiver;
  TunnelEventApi::setUp(messenger_, &receiver);
  const std::string prefix = "vantorell.host_channel.tunnel_api.TunnelEventApi.";

  // Plays the host: sends the argument as a list of one item, runs the loop and returns the
  // decoded answer. The callback may write to the local reply because the loop has run before post
  // returns.
  auto post = [&](const std::string& event, EncodableValue argument) {
    std::optional<EncodableValue> reply;
    messenger_.send(prefix + event, encode(EncodableList{std::move(argument)}),
                    [&reply](const auto& bytes) { reply = decode(bytes); });
    loop_.runUntilIdle();
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(EncodableValue());
  };

  // An empty list is the answer to an event that was delivered without error.
  EXPECT_EQ(post("onSnapshot", toEncodable(fullSnapshot())), EncodableValue(EncodableList{}));
  ASSERT_EQ(receiver.snapshots.size(), 1u);
  EXPECT_EQ(receiver.snapshots[0], fullSnapshot());
  EXPECT_EQ(post("onLogLine", "line"), EncodableValue(EncodableList{}));
  EXPECT_EQ(post("onUserDisconnectRequested", int64_t{42}), EncodableValue(EncodableList{}));
  EXPECT_EQ(receiver.lines, std::vector<std::string>{"line"});
  EXPECT_EQ(receiver.requests, std::vector<int64_t>{42});

  // A null argument is answered with an error list whose code is "error". The size is asserted
  // first, so nullList[0] exists when it is read.
  EncodableValue nullReply = post("onLogLine", EncodableValue());
  const auto& nullList = std::get<EncodableList>(nullReply);
  ASSERT_EQ(nullList.size(), 3u);
  EXPECT_EQ(nullList[0], EncodableValue("error"));
  // A HostCallError keeps its own code, message and details in the answer.
  EXPECT_EQ(post("onLogLine", "host-error"),
            EncodableValue(EncodableList{EncodableValue("bad_line"), EncodableValue("refused"),
                                         EncodableValue(1)}));
  // Another exception has no code, so the answer uses "error", the text of what() and null
  // details.
  EXPECT_EQ(post("onLogLine", "other-error"),
            EncodableValue(EncodableList{EncodableValue("error"), EncodableValue("plain failure"),
                                         EncodableValue()}));

  // A null receiver takes all three handlers out again, so none is left pointing at the local
  // receiver when the test ends.
  TunnelEventApi::setUp(messenger_, nullptr);
  for (const char* event : {"onSnapshot", "onLogLine", "onUserDisconnectRequested"}) {
    EXPECT_FALSE(messenger_.hasHandler(prefix + event)) << event;
  }
}

}  // namespace
}  // namespace tunnel_api

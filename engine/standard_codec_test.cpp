/*
 * Checks the codecs against literal bytes, through round trips and with malformed input. The
 * literal bytes matter because a round trip alone would still pass if reader and writer shared the
 * same mistake. PhaseSerializer, defined between the tests, shows how an extension type plugs into
 * the serializer and is used by the last test.
 */
#include "engine/standard_codec.h"

#include <gtest/gtest.h>

#include <cstring>

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const EncodableValue& value) { return StandardMessageCodec().encodeMessage(value); }

TEST(StandardCodecTest, WritesTheExactBytesOfEachKind) {
  struct Case {
    const char* name;
    EncodableValue value;
    Bytes want;
  };
  // The double shows the padding: type byte 6, seven zeros, then 1.0 (0x3ff0000000000000) with its
  // lowest byte first. The string's size counts bytes, so the two characters of the text give 3.
  const Case cases[] = {
      {"null", EncodableValue(), {0}},
      {"true", EncodableValue(true), {1}},
      {"false", EncodableValue(false), {2}},
      {"small integer takes the 64-bit tag and eight bytes",
       EncodableValue(1),
       {4, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"negative integer",
       EncodableValue(int64_t{-2}),
       {4, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"large integer", EncodableValue(int64_t{0x0102030405060708}), {4, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"double aligned to eight bytes",
       EncodableValue(1.0),
       {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {"string as UTF-8 bytes", EncodableValue("h\xc3\xa9"), {7, 3, 'h', 0xc3, 0xa9}},
      {"bytes", EncodableValue(Bytes{9, 8}), {8, 2, 9, 8}},
      {"list", EncodableValue(EncodableList{true, EncodableValue()}), {12, 2, 1, 0}},
      {"map", EncodableValue(EncodableMap{{"a", false}}), {13, 1, 7, 1, 'a', 2}},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure report, which otherwise would not tell which entry of the
    // table failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.value), c.want);
  }
}

TEST(StandardCodecTest, LongSizesUseTheTwoAndFourByteForms) {
  std::string text(300, 'x');
  Bytes twoBytes = encode(EncodableValue(text));
  // One type byte, a three-byte size and the text. It is an ASSERT because the next line needs at
  // least four bytes to slice.
  ASSERT_EQ(twoBytes.size(), 1 + 3 + 300u);
  // 300 is 0x012c, so the marker 254 is followed by 0x2c, 0x01.
  EXPECT_EQ(Bytes(twoBytes.begin(), twoBytes.begin() + 4), (Bytes{7, 254, 0x2c, 0x01}));

  Bytes big(70000, 1);
  Bytes fourBytes = encode(EncodableValue(big));
  // 70000 is 0x11170, too large for two bytes, so marker 255 and four size bytes are expected.
  EXPECT_EQ(Bytes(fourBytes.begin(), fourBytes.begin() + 6), (Bytes{8, 255, 0x70, 0x11, 0x01, 0}));
  EXPECT_EQ(StandardMessageCodec().decodeMessage(fourBytes), EncodableValue(big));
}

TEST(StandardCodecTest, NestedValuesRoundTrip) {
  // Mixes key types and puts doubles behind data of varying length, so the padding differs from
  // the simple case at offset 0.
  EncodableValue value(EncodableMap{
      {"list", EncodableList{int64_t{-5}, 2.5, "text", Bytes{0, 255}, EncodableValue()}},
      {int64_t{7}, EncodableMap{{true, "yes"}}},
      {"double after odd offset", EncodableList{"abc", -0.125}},
  });
  StandardMessageCodec codec;
  EXPECT_EQ(codec.decodeMessage(codec.encodeMessage(value)), value);
}

TEST(StandardCodecTest, RefusesMalformedMessages) {
  struct Case {
    const char* name;
    Bytes message;
  };
  // Most entries fail at different checks: the integer has 3 of its 8 bytes, the string claims 5
  // with 1 left, and the padding needs 7 with 2 left. The four-byte size, 0x7fffffff, must be
  // refused before a buffer of that length is made.
  const Case cases[] = {
      {"integer cut short", {4, 1, 0, 0}},
      {"unknown type", {3, 1, 0, 0, 0}},
      {"string longer than the message", {7, 5, 'a'}},
      {"list count beyond the message", {12, 200, 0}},
      {"four-byte size beyond the message", {8, 255, 0xff, 0xff, 0xff, 0x7f}},
      {"bytes after the value", {0, 0}},
      {"padding cut short", {6, 0, 0}},
  };
  StandardMessageCodec codec;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(codec.decodeMessage(c.message), CodecError);
  }
}

TEST(StandardMethodCodecTest, EncodesCallsAndEnvelopes) {
  StandardMethodCodec codec;
  EXPECT_EQ(codec.encodeMethodCall({"get", EncodableValue(true)}), (Bytes{7, 3, 'g', 'e', 't', 1}));
  EXPECT_EQ(codec.encodeSuccessEnvelope(EncodableValue(1)), (Bytes{0, 4, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(codec.encodeErrorEnvelope("E", std::string("m"), EncodableValue()),
            (Bytes{1, 7, 1, 'E', 7, 1, 'm', 0}));
  // The absent message still takes one null byte, ahead of the false in the details.
  EXPECT_EQ(codec.encodeErrorEnvelope("E", std::nullopt, EncodableValue(false)),
            (Bytes{1, 7, 1, 'E', 0, 2}));
  EXPECT_TRUE(codec.encodeNotImplemented().empty());

  MethodCall call = codec.decodeMethodCall(
      codec.encodeMethodCall({"onDeepLink", EncodableValue("vantorell://a")}));
  EXPECT_EQ(call.method, "onDeepLink");
  EXPECT_EQ(call.arguments, EncodableValue("vantorell://a"));
}

TEST(StandardMethodCodecTest, DecodesEveryKindOfReply) {
  StandardMethodCodec codec;

  MethodResponse success = codec.decodeEnvelope(codec.encodeSuccessEnvelope("line"));
  EXPECT_EQ(success.kind, MethodResponse::Kind::kSuccess);
  EXPECT_EQ(success.value, EncodableValue("line"));

  MethodResponse error = codec.decodeEnvelope(codec.encodeErrorEnvelope(
      "DAEMON_UNAVAILABLE", std::string("daemon_unavailable"), EncodableList{1}));
  EXPECT_EQ(error.kind, MethodResponse::Kind::kError);
  EXPECT_EQ(error.code, "DAEMON_UNAVAILABLE");
  EXPECT_EQ(error.message, "daemon_unavailable");
  EXPECT_EQ(error.details, EncodableValue(EncodableList{1}));

  // The empty braces stand for no message and null details; the absent message must come back as
  // absent, not as an empty string.
  MethodResponse noMessage = codec.decodeEnvelope(codec.encodeErrorEnvelope("X", {}, {}));
  EXPECT_FALSE(noMessage.message.has_value());

  EXPECT_EQ(codec.decodeEnvelope({}).kind, MethodResponse::Kind::kNotImplemented);
}

TEST(StandardMethodCodecTest, RefusesMalformedCallsAndEnvelopes) {
  StandardMethodCodec codec;
  // An integer followed by null: two complete values, so only the type of the name can cause the
  // refusal.
  EXPECT_THROW(codec.decodeMethodCall({4, 1, 0, 0, 0, 0, 0, 0, 0, 0}), CodecError)
      << "method name must be a string";
  EXPECT_THROW(codec.decodeMethodCall({7, 1, 'm'}), CodecError) << "arguments missing";
  EXPECT_THROW(codec.decodeEnvelope({2, 0}), CodecError) << "unknown envelope flag";
  // Flag, integer code, null message and null details are all complete, which leaves the code's
  // type as the only fault.
  EXPECT_THROW(codec.decodeEnvelope({1, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}), CodecError)
      << "error code must be a string";
  EXPECT_THROW(codec.decodeEnvelope({0, 0, 0}), CodecError) << "bytes after the result";
}

// An extension type written the way a client package adds its own messages.
enum class Phase { kIdle = 0, kConnected = 7 };

// Overrides both hooks as a pair: what writeValue puts after the type byte, readValueOfType must
// consume exactly. Anything that is not a Phase goes to the base class, which throws for other
// custom payloads.
class PhaseSerializer : public StandardCodecSerializer {
 public:
  static constexpr uint8_t kPhaseType = kFirstExtensionType;

  void writeValue(const EncodableValue& value, ByteWriter& writer) const override {
    if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
      // The pointer form of any_cast gives null for another payload type instead of throwing, so
      // such values fall through.
      if (const auto* phase = std::any_cast<Phase>(&custom->value())) {
        writer.writeByte(kPhaseType);
        // The number is written as a complete value with its own type byte, so kConnected becomes
        // 129, then 4, then 7 in eight bytes.
        StandardCodecSerializer::writeValue(EncodableValue(static_cast<int64_t>(*phase)), writer);
        return;
      }
    }
    StandardCodecSerializer::writeValue(value, writer);
  }

 protected:
  EncodableValue readValueOfType(uint8_t type, ByteReader& reader) const override {
    if (type == kPhaseType) {
      // The type byte 129 is already consumed, so this reads the nested integer together with its
      // own type byte.
      EncodableValue index = readValue(reader);
      return CustomEncodableValue(static_cast<Phase>(std::get<int64_t>(index)));
    }
    return StandardCodecSerializer::readValueOfType(type, reader);
  }
};

TEST(StandardCodecTest, ExtensionTypesGoThroughTheHook) {
  StandardMessageCodec codec(std::make_shared<PhaseSerializer>());
  // Placing the extension inside a list proves that the base class's list code calls back into the
  // overrides for its elements.
  EncodableValue value(EncodableList{CustomEncodableValue(Phase::kConnected), 1});

  Bytes bytes = codec.encodeMessage(value);
  EXPECT_EQ(bytes, (Bytes{12, 2, 129, 4, 7, 0, 0, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0}));

  auto decoded = std::get<EncodableList>(codec.decodeMessage(bytes));
  // Stops the test before the elements are accessed if the count is wrong.
  ASSERT_EQ(decoded.size(), 2u);
  const auto& custom = std::get<CustomEncodableValue>(decoded[0]);
  EXPECT_EQ(std::any_cast<Phase>(custom.value()), Phase::kConnected);
  EXPECT_EQ(decoded[1], EncodableValue(1));

  EXPECT_THROW(StandardMessageCodec().encodeMessage(CustomEncodableValue(Phase::kIdle)), CodecError)
      << "the plain codec does not know the extension";
  // The plain codec reads the list header, then meets type 129 in the first element and throws.
  EXPECT_THROW(StandardMessageCodec().decodeMessage(bytes), CodecError);
}

}  // namespace
}  // namespace engine

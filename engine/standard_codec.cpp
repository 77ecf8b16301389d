/*
 * Converts EncodableValue trees to and from tagged bytes. ByteWriter and ByteReader handle
 * primitives, padding and bounds; the serializer puts a type byte before each payload and recurses
 * into lists and maps. The message and method codecs add the framing around those values and
 * refuse bytes left over after them. Padding is counted from the start of the whole buffer, so
 * reading must start at the same offset as writing did.
 */
#include "engine/standard_codec.h"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace engine {
namespace {

// Shifts the unsigned form, lowest byte first, so the result does not depend on the host's byte
// order. As a uint16_t, 300 (0x012c) gives 0x2c, 0x01; negative numbers come out in two's
// complement.
template <typename T>
void writeLittleEndian(std::vector<uint8_t>& out, T value) {
  using U = std::make_unsigned_t<T>;
  auto bits = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
}

// Replaces a null serializer with one default instance, created on first use and shared by the
// codecs; sharing works because the class holds no data.
std::shared_ptr<const StandardCodecSerializer> orStandard(
    std::shared_ptr<const StandardCodecSerializer> serializer) {
  if (serializer) {
    return serializer;
  }
  static const auto standard = std::make_shared<const StandardCodecSerializer>();
  return standard;
}

}  // namespace

void ByteWriter::writeUint16(uint16_t value) { writeLittleEndian(out_, value); }
void ByteWriter::writeUint32(uint32_t value) { writeLittleEndian(out_, value); }
void ByteWriter::writeInt64(int64_t value) { writeLittleEndian(out_, value); }
void ByteWriter::writeDouble(double value) {
  writeLittleEndian(out_, std::bit_cast<uint64_t>(value));
}
// Adds nothing when the length already fits. With a length of 1 and an alignment of 8 it adds
// seven zeros. The alignment must not be zero.
void ByteWriter::writeAlignment(size_t alignment) {
  while (out_.size() % alignment != 0) {
    out_.push_back(0);
  }
}

uint8_t ByteReader::readByte() {
  uint8_t byte;
  readBytes(&byte, 1);
  return byte;
}

// The other reads get their bytes through here, which makes this their bounds check. On failure
// the position stays unchanged.
void ByteReader::readBytes(uint8_t* out, size_t size) {
  // pos_ never passes size_, so the subtraction cannot wrap, whereas pos_ + size could for a huge
  // size.
  if (size > size_ - pos_) {
    throw CodecError("message ends inside a value");
  }
  // An empty buffer may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size > 0) {
    std::memcpy(out, data_ + pos_, size);
  }
  pos_ += size;
}

uint16_t ByteReader::readUint16() {
  uint8_t b[2];
  readBytes(b, 2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t ByteReader::readUint32() {
  uint8_t b[4];
  readBytes(b, 4);
  // Each byte is widened before shifting; as a plain int, a top byte of 0x80 or more would
  // overflow when shifted by 24.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

int64_t ByteReader::readInt64() {
  uint8_t b[8];
  readBytes(b, 8);
  uint64_t bits = 0;
  // Starts with the last byte because it is the most significant; each round pushes the earlier
  // ones up by eight bits.
  for (int i = 7; i >= 0; --i) {
    bits = (bits << 8) | b[i];
  }
  return static_cast<int64_t>(bits);
}

double ByteReader::readDouble() { return std::bit_cast<double>(readInt64()); }

void ByteReader::readAlignment(size_t alignment) {
  // The outer remainder turns a full step into none: at position 1 the padding is 7, at position 8
  // it is 0 and not 8. The skipped bytes are not checked for being zero.
  size_t padding = (alignment - pos_ % alignment) % alignment;
  if (padding > size_ - pos_) {
    throw CodecError("message ends inside padding");
  }
  pos_ += padding;
}

// A first byte below 254 is the size itself; 254 announces two more bytes and 255 four. The limit
// against the remaining bytes also holds for list and map counts, since each element takes at
// least its type byte.
size_t StandardCodecSerializer::readSize(ByteReader& reader) {
  uint8_t first = reader.readByte();
  size_t size;
  if (first < 254) {
    size = first;
  } else if (first == 254) {
    size = reader.readUint16();
  } else {
    size = reader.readUint32();
  }
  // A size can never exceed the bytes left; refusing early keeps a hostile size from
  // reserving gigabytes.
  if (size > reader.remaining()) {
    throw CodecError("size larger than the message");
  }
  return size;
}

// Picks the shortest form. 253 fits in one byte, but 254 must become 254, 0xfe, 0x00, because the
// reader takes a first byte of 254 or 255 as a marker. 300 becomes 254, 0x2c, 0x01.
void StandardCodecSerializer::writeSize(size_t size, ByteWriter& writer) {
  if (size < 254) {
    writer.writeByte(static_cast<uint8_t>(size));
  } else if (size <= std::numeric_limits<uint16_t>::max()) {
    writer.writeByte(254);
    writer.writeUint16(static_cast<uint16_t>(size));
  } else if (size <= std::numeric_limits<uint32_t>::max()) {
    writer.writeByte(255);
    writer.writeUint32(static_cast<uint32_t>(size));
  } else {
    throw CodecError("value too large to encode");
  }
}

// Nested elements come back through here too, so an overridden readValueOfType sees the type byte
// at any depth.
EncodableValue StandardCodecSerializer::readValue(ByteReader& reader) const {
  return readValueOfType(reader.readByte(), reader);
}

EncodableValue StandardCodecSerializer::readValueOfType(uint8_t type, ByteReader& reader) const {
  switch (type) {
    case kNull:
      return EncodableValue();
    case kTrue:
      return EncodableValue(true);
    case kFalse:
      return EncodableValue(false);
    case kInt64:
      return EncodableValue(reader.readInt64());
    case kFloat64:
      // Padding follows the type byte, as in the writer. A double at the start of a message has
      // its type at 0, seven bytes of padding, and its bits from 8.
      reader.readAlignment(8);
      return EncodableValue(reader.readDouble());
    case kString: {
      std::string text(readSize(reader), '\0');
      reader.readBytes(reinterpret_cast<uint8_t*>(text.data()), text.size());
      return EncodableValue(std::move(text));
    }
    case kUint8List: {
      std::vector<uint8_t> bytes(readSize(reader));
      reader.readBytes(bytes.data(), bytes.size());
      return EncodableValue(std::move(bytes));
    }
    case kList: {
      size_t count = readSize(reader);
      EncodableList list;
      list.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        list.push_back(readValue(reader));
      }
      return EncodableValue(std::move(list));
    }
    case kMap: {
      size_t count = readSize(reader);
      EncodableMap map;
      for (size_t i = 0; i < count; ++i) {
        // The key is decoded in its own statement because the order in which call arguments are
        // evaluated is not fixed, and the key comes first in the bytes.
        EncodableValue key = readValue(reader);
        // When a key occurs twice, the later value wins.
        map.insert_or_assign(std::move(key), readValue(reader));
      }
      return EncodableValue(std::move(map));
    }
    default:
      throw CodecError("unknown value type " + std::to_string(type));
  }
}

// Chooses the overload for the kind of value held. Elements go through the virtual writeValue of
// self, so a subclass also gets to write extension values inside lists and maps.
void StandardCodecSerializer::writeValue(const EncodableValue& value, ByteWriter& writer) const {
  struct Visitor {
    const StandardCodecSerializer& self;
    ByteWriter& writer;

    void operator()(std::monostate) { writer.writeByte(kNull); }
    void operator()(bool flag) { writer.writeByte(flag ? kTrue : kFalse); }
    void operator()(int64_t number) {
      writer.writeByte(kInt64);
      writer.writeInt64(number);
    }
    void operator()(double number) {
      writer.writeByte(kFloat64);
      writer.writeAlignment(8);
      writer.writeDouble(number);
    }
    void operator()(const std::string& text) {
      writer.writeByte(kString);
      writeSize(text.size(), writer);
      writer.writeBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    void operator()(const std::vector<uint8_t>& bytes) {
      writer.writeByte(kUint8List);
      writeSize(bytes.size(), writer);
      writer.writeBytes(bytes.data(), bytes.size());
    }
    void operator()(const EncodableList& list) {
      writer.writeByte(kList);
      writeSize(list.size(), writer);
      for (const auto& item : list) {
        self.writeValue(item, writer);
      }
    }
    void operator()(const EncodableMap& map) {
      writer.writeByte(kMap);
      writeSize(map.size(), writer);
      for (const auto& [key, item] : map) {
        self.writeValue(key, writer);
        self.writeValue(item, writer);
      }
    }
    // Reached when no subclass has written the payload first; the base format has no type byte for
    // it.
    void operator()(const CustomEncodableValue& custom) {
      throw CodecError(std::string("no serializer for extension type ") + custom.type().name());
    }
  };
  std::visit(Visitor{*this, writer}, static_cast<const EncodableVariant&>(value));
}

StandardMessageCodec::StandardMessageCodec(
    std::shared_ptr<const StandardCodecSerializer> serializer)
    : serializer_(orStandard(std::move(serializer))) {}

std::vector<uint8_t> StandardMessageCodec::encodeMessage(const EncodableValue& value) const {
  std::vector<uint8_t> out;
  ByteWriter writer(out);
  serializer_->writeValue(value, writer);
  return out;
}

EncodableValue StandardMessageCodec::decodeMessage(const std::vector<uint8_t>& message) const {
  if (message.empty()) {
    return EncodableValue();
  }
  ByteReader reader(message.data(), message.size());
  // Exactly one value makes a message, so the check below treats anything after it as an error.
  EncodableValue value = serializer_->readValue(reader);
  if (!reader.atEnd()) {
    throw CodecError("bytes after the value");
  }
  return value;
}

StandardMethodCodec::StandardMethodCodec(std::shared_ptr<const StandardCodecSerializer> serializer)
    : serializer_(orStandard(std::move(serializer))) {}

// Name and arguments follow each other with no list header. The name's length shifts the padding
// of the arguments: "get" takes 5 bytes, so a double's type lands at 5 and two zeros bring its
// bits to 8.
std::vector<uint8_t> StandardMethodCodec::encodeMethodCall(const MethodCall& call) const {
  std::vector<uint8_t> out;
  ByteWriter writer(out);
  serializer_->writeValue(EncodableValue(call.method), writer);
  serializer_->writeValue(call.arguments, writer);
  return out;
}

// An empty message is an error here, unlike in decodeMessage: reading the name's type byte throws.
MethodCall StandardMethodCodec::decodeMethodCall(const std::vector<uint8_t>& message) const {
  ByteReader reader(message.data(), message.size());
  EncodableValue name = serializer_->readValue(reader);
  const auto* method = std::get_if<std::string>(&name);
  if (method == nullptr) {
    throw CodecError("method name is not a string");
  }
  MethodCall call{*method, serializer_->readValue(reader)};
  if (!reader.atEnd()) {
    throw CodecError("bytes after the method call");
  }
  return call;
}

std::vector<uint8_t> StandardMethodCodec::encodeSuccessEnvelope(
    const EncodableValue& result) const {
  std::vector<uint8_t> out;
  ByteWriter writer(out);
  // The flag counts towards alignment, so the result has to be written into this same buffer;
  // encoded separately, a double would have the wrong padding.
  writer.writeByte(0);
  serializer_->writeValue(result, writer);
  return out;
}

std::vector<uint8_t> StandardMethodCodec::encodeErrorEnvelope(
    const std::string& code, const std::optional<std::string>& message,
    const EncodableValue& details) const {
  std::vector<uint8_t> out;
  ByteWriter writer(out);
  writer.writeByte(1);
  serializer_->writeValue(EncodableValue(code), writer);
  // A missing message is written as null to keep its place, since the reader finds code, message
  // and details by order alone.
  serializer_->writeValue(message ? EncodableValue(*message) : EncodableValue(), writer);
  serializer_->writeValue(details, writer);
  return out;
}

MethodResponse StandardMethodCodec::decodeEnvelope(const std::vector<uint8_t>& envelope) const {
  MethodResponse response;
  // The response starts out as kNotImplemented, so returning it untouched reports the empty reply.
  if (envelope.empty()) {
    return response;
  }
  ByteReader reader(envelope.data(), envelope.size());
  uint8_t flag = reader.readByte();
  if (flag == 0) {
    response.kind = MethodResponse::Kind::kSuccess;
    response.value = serializer_->readValue(reader);
  } else if (flag == 1) {
    response.kind = MethodResponse::Kind::kError;
    EncodableValue code = serializer_->readValue(reader);
    EncodableValue message = serializer_->readValue(reader);
    // The code must be a string and the message a string or null; with that settled, the std::get
    // calls below cannot throw.
    if (!std::holds_alternative<std::string>(code) ||
        !(message.isNull() || std::holds_alternative<std::string>(message))) {
      throw CodecError("malformed error envelope");
    }
    response.code = std::get<std::string>(code);
    if (!message.isNull()) {
      response.message = std::get<std::string>(message);
    }
    response.details = serializer_->readValue(reader);
  } else {
    throw CodecError("unknown envelope flag " + std::to_string(flag));
  }
  if (!reader.atEnd()) {
    throw CodecError("bytes after the envelope");
  }
  return response;
}

}  // namespace engine

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/encodable_value.h"

namespace engine {

// Raised when bytes do not decode as the codec's format.
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Appends the codec's primitives in little-endian order.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  void writeByte(uint8_t byte) { out_.push_back(byte); }
  void writeBytes(const uint8_t* data, size_t size) { out_.insert(out_.end(), data, data + size); }
  void writeUint16(uint16_t value);
  void writeUint32(uint32_t value);
  void writeInt64(int64_t value);
  void writeDouble(double value);
  // Pads with zero bytes until the buffer length is a multiple of `alignment`.
  void writeAlignment(size_t alignment);
  size_t size() const { return out_.size(); }

 private:
  std::vector<uint8_t>& out_;
};

// Reads what ByteWriter wrote; every read past the end raises CodecError.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t readByte();
  void readBytes(uint8_t* out, size_t size);
  uint16_t readUint16();
  uint32_t readUint32();
  int64_t readInt64();
  double readDouble();
  void readAlignment(size_t alignment);
  bool atEnd() const { return pos_ == size_; }
  size_t remaining() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The standard serialisation of EncodableValue. Subclasses add extension types with ids from
// kFirstExtensionType on by overriding writeValue (for their CustomEncodableValue payloads) and
// readValueOfType (for their ids), delegating everything else to this class.
class StandardCodecSerializer {
 public:
  enum Type : uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt64 = 4,
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kList = 12,
    kMap = 13,
  };
  static constexpr uint8_t kFirstExtensionType = 129;

  virtual ~StandardCodecSerializer() = default;

  EncodableValue readValue(ByteReader& reader) const;
  virtual void writeValue(const EncodableValue& value, ByteWriter& writer) const;

 protected:
  virtual EncodableValue readValueOfType(uint8_t type, ByteReader& reader) const;
  static size_t readSize(ByteReader& reader);
  static void writeSize(size_t size, ByteWriter& writer);
};

// Single values as whole messages.
class StandardMessageCodec {
 public:
  explicit StandardMessageCodec(std::shared_ptr<const StandardCodecSerializer> serializer = {});

  std::vector<uint8_t> encodeMessage(const EncodableValue& value) const;
  // An empty message decodes as null.
  EncodableValue decodeMessage(const std::vector<uint8_t>& message) const;

 private:
  std::shared_ptr<const StandardCodecSerializer> serializer_;
};

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

// What comes back from a method call. An empty reply (no handler, or a handler that does not
// know the method) is kNotImplemented.
struct MethodResponse {
  enum class Kind { kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kNotImplemented;
  EncodableValue value;  // success
  std::string code;      // error
  std::optional<std::string> message;
  EncodableValue details;
};

// Method calls as [name, arguments] and replies as success or error envelopes.
class StandardMethodCodec {
 public:
  explicit StandardMethodCodec(std::shared_ptr<const StandardCodecSerializer> serializer = {});

  std::vector<uint8_t> encodeMethodCall(const MethodCall& call) const;
  MethodCall decodeMethodCall(const std::vector<uint8_t>& message) const;

  std::vector<uint8_t> encodeSuccessEnvelope(const EncodableValue& result) const;
  std::vector<uint8_t> encodeErrorEnvelope(const std::string& code,
                                           const std::optional<std::string>& message,
                                           const EncodableValue& details) const;
  // The not-implemented reply is the empty message.
  std::vector<uint8_t> encodeNotImplemented() const { return {}; }
  MethodResponse decodeEnvelope(const std::vector<uint8_t>& envelope) const;

 private:
  std::shared_ptr<const StandardCodecSerializer> serializer_;
};

}  // namespace engine

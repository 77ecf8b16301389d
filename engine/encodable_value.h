#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace engine {

class EncodableValue;

// Orders values by kind, then by content. A comparator of our own keeps the map type from
// reaching for the variant's three-way comparison, which cannot be checked on a type that
// contains itself.
struct EncodableValueLess {
  bool operator()(const EncodableValue& a, const EncodableValue& b) const;
};

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue, EncodableValueLess>;

// A value of an extension type (type ids 129 and up). The codec that knows the type reads
// and writes it; everyone else passes it along untouched.
class CustomEncodableValue {
 public:
  explicit CustomEncodableValue(std::any value) : value_(std::move(value)) {}

  const std::any& value() const { return value_; }
  const std::type_info& type() const { return value_.type(); }

  // Extension values have no natural equality; two are equal only when they are one object.
  bool operator==(const CustomEncodableValue& other) const { return this == &other; }

 private:
  std::any value_;
};

// The values the standard codec carries. Integers of every size are 64-bit.
using EncodableVariant =
    std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>,
                 EncodableList, EncodableMap, CustomEncodableValue>;

class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  using EncodableVariant::operator=;

  EncodableValue() = default;
  // Keeps a string literal from turning into a bool.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
  // Any integer is carried as a 64-bit one.
  EncodableValue(int value) : EncodableVariant(static_cast<int64_t>(value)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(*this); }
};

}  // namespace engine

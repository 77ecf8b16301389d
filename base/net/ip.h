#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::net {

// An IPv4 or IPv6 address, optionally with an IPv6 zone. IPv4 addresses are kept as four bytes,
// so 192.0.2.1 and ::ffff:192.0.2.1 are different addresses until unmapped.
class IpAddress {
 public:
  IpAddress() = default;

  static IpAddress v4(const std::array<uint8_t, 4>& bytes);
  static IpAddress v6(const std::array<uint8_t, 16>& bytes, std::string zone = {});

  // Dotted IPv4 (exactly four decimal parts 0..255, no leading zeros) or textual IPv6 with an
  // optional dotted IPv4 tail and an optional non-empty zone after "%". Nothing else: no
  // brackets, no blanks.
  static Result<IpAddress> parse(std::string_view text);

  bool is4() const { return family_ == Family::kV4; }
  bool is6() const { return family_ == Family::kV6; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool is4In6() const;
  // The IPv4 address behind an IPv4-mapped IPv6 address (zone dropped); any other address as it
  // is.
  IpAddress unmap() const;

  const std::string& zone() const { return zone_; }
  IpAddress withoutZone() const;
  // 32 for IPv4, 128 for IPv6.
  int bitLen() const { return is4() ? 32 : 128; }
  // Four bytes for IPv4 (in the first four places), sixteen for IPv6.
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  // Properties look through an IPv4-mapped form to the IPv4 address.
  bool isUnspecified() const;
  bool isLoopback() const;
  bool isMulticast() const;

  // Dotted IPv4; IPv6 in the compressed lower-case form of RFC 5952, IPv4-mapped addresses with
  // a dotted tail; "%" and the zone when there is one.
  std::string toString() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  enum class Family : uint8_t { kNone, kV4, kV6 };
  Family family_ = Family::kNone;
  std::array<uint8_t, 16> bytes_{};
  std::string zone_;
};

// Whether text is an IPv4 or IPv6 address literal without a zone.
bool isIpLiteral(std::string_view text);

// Sixteen bytes as eight groups of lower-case hexadecimal without leading zeros, the longest run
// of two or more zero groups (the first on a tie) written "::"; never a dotted IPv4 tail.
std::string ipv6GroupsText(const std::array<uint8_t, 16>& bytes);

// A prefix length written after "/" as decimal digits only (no sign, blank or hexadecimal form;
// leading zeros allowed), at most maxBits.
std::optional<int> parsePrefixLength(std::string_view text, int maxBits);

// An address and a prefix length. Bits beyond the length are kept as written.
struct IpPrefix {
  IpAddress address;
  int bits = 0;

  // "address/length": the address without a zone, the length in decimal without sign or
  // leading zero, at most 32 for IPv4 and 128 for IPv6.
  static Result<IpPrefix> parse(std::string_view text);

  std::string toString() const;
  friend bool operator==(const IpPrefix&, const IpPrefix&) = default;
};

// An address and a port: "192.0.2.1:443" or "[2001:db8::1]:443".
struct IpAddressPort {
  IpAddress address;
  uint16_t port = 0;

  static Result<IpAddressPort> parse(std::string_view text);

  // IPv4 as "a.b.c.d:port", IPv6 in brackets as "[addr]:port".
  std::string toString() const;
  friend bool operator==(const IpAddressPort&, const IpAddressPort&) = default;
};

}  // namespace base::net

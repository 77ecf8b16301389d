#pragma once

// The bundle's "awg" block: WireGuard keys, addresses, DNS and the AmneziaWG 3.1 parameters.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::runtime {

struct AwgConfig {
  std::string privateKey;
  std::string publicKey;
  std::optional<std::string> presharedKey;
  std::vector<std::string> addresses;
  std::vector<std::string> dns;
  std::string headerProtectionKey;
  // Each pair is [min, max].
  std::vector<int64_t> h1, h2, h3, h4;
  int64_t s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  bool randomTrailers = false;
  bool disableCookies = false;
  std::vector<int64_t> contentPaddingAddition;
  std::vector<int64_t> rekeyAfterTime;
  std::vector<int64_t> rekeyTimeout;
  std::vector<int64_t> rejectAfterTime;
  std::vector<int64_t> keepaliveTimeout;
  std::vector<int64_t> maxHandshakeAttempts;
  std::vector<int64_t> persistentKeepalive;
  std::optional<std::string> i1, i2, i3, i4, i5;
  int64_t jc = 0;
  std::optional<int64_t> jmin, jmax;

  static AwgConfig fromJson(const JsonValue& object);
  JsonValue toJson() const;

  bool operator==(const AwgConfig&) const = default;
  size_t hash() const;
};

// Shared IP-literal and CIDR tests of the bundle: four decimal parts without leading zeros, or
// RFC 4291 text without brackets or zone; a prefix of decimal digits only.
bool isIpv4Literal(std::string_view text);
bool isIpv6Literal(std::string_view text);
bool isIpLiteralText(std::string_view text);
bool isValidCidrText(std::string_view text);

}  // namespace clientcore::runtime

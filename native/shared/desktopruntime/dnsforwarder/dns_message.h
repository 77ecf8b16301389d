#pragma once

// The little of the DNS wire format the forwarder reads and writes: the header, the first
// question, the Extended DNS Error of an answer, the health-probe query and the SERVFAIL reply
// made from a query. Every reader is bounds-checked and safe on any input.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dnsforwarder {

inline constexpr size_t kHeaderSize = 12;

struct DNSHeader {
  uint16_t id = 0;
  uint16_t flags = 0;
  uint16_t questions = 0;
  uint16_t answers = 0;
  uint16_t authorities = 0;
  uint16_t additionals = 0;

  bool isResponse() const { return (flags & 0x8000) != 0; }
  uint8_t responseCode() const { return flags & 0x000f; }
};

struct DNSQuestion {
  // The name in uncompressed wire form (length-prefixed labels and the final zero), with the
  // letters as they were written.
  std::string name;
  uint16_t type = 0;
  uint16_t klass = 0;

  friend bool operator==(const DNSQuestion&, const DNSQuestion&) = default;
};

inline constexpr uint8_t kResponseCodeServFail = 2;

std::optional<DNSHeader> readHeader(std::string_view message);

// The first question after the header; none when the message has no question or it does not
// read (a truncated name, a bad label, a pointer that does not point back, a name over 255
// bytes, or fewer than four bytes of type and class).
std::optional<DNSQuestion> readFirstQuestion(std::string_view message);

// Whether the message reads as a whole, is a response, and carries in an OPT record of its
// additional section an Extended DNS Error whose info code is 15 (Blocked) or 17 (Filtered).
bool carriesBlockedSignal(std::string_view message);

// The query itself with the response bit set and the response code SERVFAIL; every other byte as
// the query had it. The query must be at least a header long.
std::string servFailReply(std::string_view query);

// The label every health probe carries between its random label and "invalid".
inline constexpr std::string_view kProbeLabel = "vantorell-dns-probe";

// A health-probe query for type A, class IN whose id is the first two random bytes and whose
// first label is the eight random bytes in lower-case hexadecimal.
std::string makeProbeQuery(const std::array<uint8_t, 8>& random);

}  // namespace dnsforwarder

/*
 * Reads DNS messages by moving one offset through the bytes, and builds two messages of its own, a
 * SERVFAIL reply and a health probe. The public readers start with readHeader, so the twelve
 * header bytes are known to exist before anything else is read. The helpers then advance the
 * shared offset only past bytes they have checked. A step that fails makes the caller give up on
 * the whole message rather than on one record.
 */
#include "native/shared/desktopruntime/dnsforwarder/dns_message.h"

namespace dnsforwarder {
namespace {

constexpr size_t kMaxNameSize = 255;
constexpr uint16_t kTypeOPT = 41;
constexpr uint16_t kOptionExtendedError = 15;
constexpr uint16_t kExtendedErrorBlocked = 15;
constexpr uint16_t kExtendedErrorFiltered = 17;

// Big-endian; the caller must have checked that off + 1 is inside the message. Without the casts a
// byte from 0x80 up could sign-extend; with them 0xab 0xcd gives 0xabcd.
uint16_t read16(std::string_view m, size_t off) {
  return static_cast<uint16_t>((static_cast<uint8_t>(m[off]) << 8) |
                               static_cast<uint8_t>(m[off + 1]));
}

// Reads the name at off into its uncompressed wire form and moves off past the name as written.
// A compression pointer must point before itself and past the header (a name is never in the
// header, and reading one there would make the name depend on the id and flags); together with
// the 255-byte limit that ends every chain of pointers.
std::optional<std::string> readName(std::string_view m, size_t& off) {
  std::string name;
  size_t pos = off;
  // Set at the first pointer only: the name as written ends two bytes after it, however often the
  // labels jump from there.
  std::optional<size_t> after;
  while (true) {
    if (pos >= m.size()) return std::nullopt;
    const auto len = static_cast<uint8_t>(m[pos]);
    if ((len & 0xc0) == 0xc0) {
      if (pos + 1 >= m.size()) return std::nullopt;
      const size_t target =
          (static_cast<size_t>(len & 0x3f) << 8) | static_cast<uint8_t>(m[pos + 1]);
      if (target < kHeaderSize || target >= pos) return std::nullopt;
      if (!after) after = pos + 2;
      pos = target;
      continue;
    }
    if ((len & 0xc0) != 0) return std::nullopt;
    // The extra one counts the length byte. The check stands before the root case so that the
    // final zero is counted too: 254 bytes so far still leave room for it.
    if (name.size() + len + 1 > kMaxNameSize) return std::nullopt;
    if (len == 0) {
      name.push_back('\0');
      off = after ? *after : pos + 1;
      return name;
    }
    if (pos + 1 + len > m.size()) return std::nullopt;
    name.append(m.substr(pos, 1 + len));
    pos += 1 + len;
  }
}

std::optional<DNSQuestion> readQuestion(std::string_view m, size_t& off) {
  auto name = readName(m, off);
  // readName has moved off to the type field, and type and class take two bytes each.
  if (!name || off + 4 > m.size()) return std::nullopt;
  DNSQuestion q{std::move(*name), read16(m, off), read16(m, off + 2)};
  off += 4;
  return q;
}

// Walks the options of one OPT record, each a code, a length and that many bytes. The caller sets
// readable to true beforehand; an option that overruns the record clears it. The walk goes on
// after a match, because a broken option further on still voids the result.
bool optionsCarryBlockedSignal(std::string_view options, bool& readable) {
  bool found = false;
  size_t p = 0;
  while (p < options.size()) {
    if (p + 4 > options.size()) {
      readable = false;
      return false;
    }
    const uint16_t code = read16(options, p);
    const uint16_t len = read16(options, p + 2);
    if (p + 4 + len > options.size()) {
      readable = false;
      return false;
    }
    // The info code fills the first two bytes, and any text after it is ignored. The data 00 0f 00
    // 02 00 11 gives code 15, length 2 and info 17, which is a match.
    if (code == kOptionExtendedError && len >= 2) {
      const uint16_t info = read16(options, p + 4);
      if (info == kExtendedErrorBlocked || info == kExtendedErrorFiltered) found = true;
    }
    p += 4 + len;
  }
  return found;
}

}  // namespace

std::optional<DNSHeader> readHeader(std::string_view message) {
  if (message.size() < kHeaderSize) return std::nullopt;
  return DNSHeader{read16(message, 0), read16(message, 2), read16(message, 4),
                   read16(message, 6), read16(message, 8), read16(message, 10)};
}

std::optional<DNSQuestion> readFirstQuestion(std::string_view message) {
  const auto header = readHeader(message);
  if (!header || header->questions == 0) return std::nullopt;
  size_t off = kHeaderSize;
  return readQuestion(message, off);
}

bool carriesBlockedSignal(std::string_view message) {
  const auto header = readHeader(message);
  if (!header || !header->isResponse()) return false;
  size_t off = kHeaderSize;
  for (uint16_t i = 0; i < header->questions; ++i) {
    if (!readQuestion(message, off)) return false;
  }
  // Three 16-bit counts can add up to 196605, so the sum is made in size_t.
  const size_t records = size_t{header->answers} + header->authorities + header->additionals;
  const size_t firstAdditional = size_t{header->answers} + header->authorities;
  bool found = false;
  for (size_t i = 0; i < records; ++i) {
    // Ten fixed bytes follow the owner name: type 2, class 2, TTL 4 and data length 2, which puts
    // the length at off + 8.
    if (!readName(message, off) || off + 10 > message.size()) return false;
    const uint16_t type = read16(message, off);
    const uint16_t rdLength = read16(message, off + 8);
    off += 10;
    if (off + rdLength > message.size()) return false;
    // Sections are told apart by position alone: with one answer and two authorities, the
    // additional records start at index 3.
    if (i >= firstAdditional && type == kTypeOPT) {
      bool readable = true;
      if (optionsCarryBlockedSignal(message.substr(off, rdLength), readable)) found = true;
      if (!readable) return false;
    }
    off += rdLength;
  }
  return found;
}

std::string servFailReply(std::string_view query) {
  std::string reply(query);
  reply[2] = static_cast<char>(static_cast<uint8_t>(reply[2]) | 0x80);
  // The low four bits are cleared first, so a code already in the query cannot mix with the new
  // one.
  reply[3] = static_cast<char>((static_cast<uint8_t>(reply[3]) & 0xf0) | kResponseCodeServFail);
  return reply;
}

// 12 header bytes, 1 + 16 for the random label, 1 + 19 for this one, 1 + 7 for "invalid", 1 for
// the root and 4 for type and class make 62.
static_assert(kProbeLabel.size() == 19, "the probe query is 62 bytes");

std::string makeProbeQuery(const std::array<uint8_t, 8>& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string q;
  q.reserve(62);
  q.push_back(static_cast<char>(random[0]));
  q.push_back(static_cast<char>(random[1]));
  // A character list, because a plain string literal would end at its first zero byte. It sets
  // recursion desired and a question count of 1.
  q.append({'\x01', '\x00', '\x00', '\x01', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00'});
  q.push_back(16);
  // Eight bytes give the sixteen digits announced by the length byte above; 0x0a becomes "0a", so
  // the width is fixed.
  for (uint8_t b : random) {
    q.push_back(kHex[b >> 4]);
    q.push_back(kHex[b & 0x0f]);
  }
  q.push_back(static_cast<char>(kProbeLabel.size()));
  q.append(kProbeLabel);
  q.push_back(7);
  q.append("invalid");
  q.push_back('\0');
  q.append({'\x00', '\x01', '\x00', '\x01'});
  return q;
}

}  // namespace dnsforwarder

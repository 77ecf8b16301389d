/*
 * Checks an instruction text made of tags in angle brackets and limits the packet it describes.
 * validateAWGInstruction cuts the text into tags, parseAWGCPSTagBytes picks the rule for each by
 * its first word, and the two helpers behind it return the byte count of static and sized tags.
 * The counts are summed against the packet limit; no packet is built.
 */
#include <string>
#include <vector>

#include "base/text/text.h"
#include "native/shared/profilerules/profilerules.h"

namespace profilerules {
namespace {

using base::Error;
using base::Result;
using base::Status;
using base::text::quote;
using base::text::trimSpace;

constexpr int64_t kCPSPacketMax = 1280;
constexpr size_t kCPSInstructionMax = 4096;
constexpr int64_t kCPSTagBytesMax = 1000;

// Splits at runs of Unicode white space.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Takes the UTF-8 sequence length from the lead byte, so that a multi-byte space is tested
    // whole. Stray bytes count as one.
    size_t len = b < 0x80           ? 1
                 : (b >> 5) == 0x6  ? 2
                 : (b >> 4) == 0xE  ? 3
                 : (b >> 3) == 0x1E ? 4
                                    : 1;
    // A sequence cut off by the end of the text is stepped through byte by byte, so i never passes
    // the end.
    if (i + len > s.size()) len = 1;
    const bool space = trimSpace(s.substr(i, len)).empty();
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace

// Blank text passes as no instruction. "<b 0x0102><r 10><t>" counts 2 + 10 + 4 = 16 bytes.
Status validateAWGInstruction(std::string_view name, std::string_view text) {
  const std::string prefix = "awg " + std::string(name) + " cps ";
  // 1.
  const std::string_view instruction = trimSpace(text);
  if (instruction.empty()) return {};
  // 2.
  if (instruction.size() > kCPSInstructionMax) {
    return Error(prefix + "instruction must be <= 4096 bytes");
  }
  // 3.
  for (char c : instruction) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) {
      return Error(prefix + "instruction contains control characters");
    }
  }
  // 4.
  int64_t total = 0;
  size_t pos = 0;
  while (pos < instruction.size()) {
    // Even a blank between two tags is refused, since the next tag must start right after the
    // closing bracket.
    if (instruction[pos] != '<') {
      return Error(prefix + "instruction must be a contiguous sequence of tags");
    }
    const size_t close = instruction.find('>', pos + 1);
    if (close == std::string_view::npos || close == pos + 1) {
      return Error(prefix + "instruction has an invalid tag");
    }
    auto bytes = parseAWGCPSTagBytes(trimSpace(instruction.substr(pos + 1, close - pos - 1)));
    if (!bytes.ok()) {
      return Error::wrap(prefix + "instruction: " + bytes.error().message(), bytes.error());
    }
    total += *bytes;
    // Testing after each tag keeps the sum small, as one tag adds at most 1000. "<r 1000><r 280>"
    // just fits; 281 would not.
    if (total > kCPSPacketMax) return Error(prefix + "packet exceeds 1280 bytes");
    pos = close + 1;
  }
  return {};
}

Result<int64_t> parseAWGCPSTagBytes(std::string_view tag) {
  const auto words = fields(tag);
  // The t tag takes no argument and counts 4 bytes; "t 4" has two words and ends as unsupported.
  if (words.size() == 1 && words[0] == "t") return int64_t{4};
  if (words.size() != 2) return Error("unsupported tag");
  if (words[0] == "b") return parseAWGStaticBytesTag(words[1]);
  if (words[0] == "r" || words[0] == "rc" || words[0] == "rd") return parseAWGCPSSize(words[1]);
  return Error("unsupported tag " + quote(words[0]));
}

Result<int64_t> parseAWGStaticBytesTag(std::string_view word) {
  if (word.substr(0, 2) != "0x" && word.substr(0, 2) != "0X") {
    return Error("static bytes tag must start with 0x");
  }
  const std::string_view digits = word.substr(2);
  // Two digits make one byte, so "0x" alone and "0x123" are both refused.
  if (digits.size() < 2 || digits.size() % 2 != 0) {
    return Error("static bytes tag must contain an even number of hex digits");
  }
  for (char c : digits) {
    if (!isHexDigit(c)) return Error("static bytes tag contains non-hex characters");
  }
  if (digits.size() > 2 * static_cast<size_t>(kCPSTagBytesMax)) {
    return Error("static bytes tag must be <= 1000 bytes");
  }
  return static_cast<int64_t>(digits.size() / 2);
}

Result<int64_t> parseAWGCPSSize(std::string_view word) {
  if (word.empty()) return Error("random tag size is required");
  for (char c : word) {
    if (c < '0' || c > '9') return Error("random tag size must be a non-negative integer");
  }
  auto n = base::text::parseDecimal(word);
  // Only digits get this far, so a failed parse means the number is too large.
  if (!n) {
    const Error cause("parsing " + quote(word) + ": value out of range");
    return Error::wrap("random tag size is invalid: " + cause.message(), cause);
  }
  // No lower bound is needed because a minus sign was refused above; 0 is valid and adds nothing.
  if (*n > kCPSTagBytesMax) return Error("random tag size must be between 0 and 1000");
  return *n;
}

}  // namespace profilerules

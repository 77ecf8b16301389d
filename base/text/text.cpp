/*
 * Works on UTF-8 text held in string views: trimming, decimal parsing, ASCII case changes, name
 * matching, validation and quoting. The functions that look at whole characters share one decoder,
 * which reports a malformed sequence as code point -1 with length 1, so a caller can stop, fail or
 * escape that single byte and go on. Nothing here keeps state between calls, and trimSpace returns
 * a view into its argument, so the caller's buffer must outlive the result.
 */
#include "base/text/text.h"

#include <cstdio>
#include <limits>

namespace base::text {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length, or -1 and 1 when
// the bytes there are not a valid sequence.
std::pair<int32_t, size_t> decodeRune(std::string_view s, size_t i) {
  // The caller must pass i < s.size(), since the lead byte is read before any bounds check.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len = 0;
  int32_t cp = 0;
  // min is the smallest code point that needs this length. It rejects overlong forms: C0 80
  // decodes to 0, below 0x80.
  int32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (i + len > s.size()) return {-1, 1};
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Surrogates and values above 0x10FFFF fit the bit pattern but are not valid UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, len};
}

bool isUnicodeSpace(int32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range stops before U+200B, the zero width space, which trimming must keep.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Code points that are not printed as they are.
bool isPrintable(int32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0xA0) return false;
  if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  if (cp >= 0x200B && cp <= 0x200F) return false;
  if (cp >= 0x202A && cp <= 0x202E) return false;
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  // Catches the last two code points of each plane, such as U+FFFE and U+1FFFF, which are
  // noncharacters.
  if ((cp & 0xFFFE) == 0xFFFE) return false;
  if (cp >= 0xF0000) return false;
  return true;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto [cp, len] = decodeRune(s, start);
    if (cp < 0 || !isUnicodeSpace(cp)) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Walk back to the start of the last sequence.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    // A sequence must end exactly at end. For a space followed by a stray byte 80, k lands on the
    // space with length 1, so k + len falls short and trimming stops.
    auto [cp, len] = decodeRune(s, k);
    if (cp < 0 || k + len != end || !isUnicodeSpace(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::optional<int64_t> parseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  uint64_t value = 0;
  // The magnitude is gathered unsigned because the negative side reaches one further, to 2^63.
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(s[i] - '0');
    // Tests before multiplying, so value never exceeds limit. With value 922337203685477580 and
    // the positive limit, digit 7 passes, but digit 8 lowers the quotient to 922337203685477579
    // and is refused.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Unsigned negation wraps, so a magnitude of 2^63 becomes INT64_MIN without signed overflow.
  if (negative) return static_cast<int64_t>(0 - value);
  return static_cast<int64_t>(value);
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Walks both names together, one decoded code point of memberName against one byte of fieldName.
// The indexes advance separately because the Kelvin sign takes three bytes but matches one.
bool memberNameMatches(std::string_view memberName, std::string_view fieldName) {
  size_t i = 0;
  size_t j = 0;
  while (i < memberName.size() && j < fieldName.size()) {
    auto [cp, len] = decodeRune(memberName, i);
    const char f = static_cast<char>(
        fieldName[j] >= 'A' && fieldName[j] <= 'Z' ? fieldName[j] - 'A' + 'a' : fieldName[j]);
    if (cp == 0x212A)
      cp = 'k';  // KELVIN SIGN folds to k
    else if (cp == 0x17F)
      cp = 's';  // LATIN SMALL LETTER LONG S folds to s
    else if (cp >= 'A' && cp <= 'Z')
      cp = cp - 'A' + 'a';
    // An invalid sequence gives -1, which no byte value equals, so it fails here.
    if (cp != static_cast<unsigned char>(f)) return false;
    i += len;
    ++j;
  }
  // Both must be used up, or a prefix such as "metho" would match "method".
  return i == memberName.size() && j == fieldName.size();
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = decodeRune(s, i);
    if (cp < 0) return false;
    i += len;
  }
  return true;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = decodeRune(s, i);
    if (cp < 0) {
      // Escapes the raw byte and moves on by one, so decoding resumes at the next byte.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      i += 1;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Printable text is copied as its original bytes. The rest is escaped by size: two hex
        // digits below 0x80, four below 0x10000, otherwise eight.
        if (isPrintable(cp)) {
          out.append(s.substr(i, len));
        } else if (cp < 0x80) {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
          out += buf;
        } else if (cp < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
          out += buf;
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace base::text

/*
 * Lower-cases UTF-8 text one sequence at a time: each is decoded to a code point, mapped and
 * re-encoded, while bytes that don't decode pass through unchanged. The character classes come
 * from a locale object held for the life of the process and handed to each mapping call, so the
 * program's global locale plays no part. When that object can't be created, the whole text takes
 * the ASCII-only route instead.
 */
#include "native/shared/desktopruntime/config/text_fold.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "base/text/text.h"

namespace desktopruntime::config {
namespace {

// The C.UTF-8 character classes, loaded once; null when the system lacks them, in which case
// only ASCII letters are lowered.
locale_t utf8Locale() {
  // A function-local static runs newlocale once, even with concurrent first calls, and a failed
  // result is kept too, so there is no retry. The handle is never freed because later calls keep
  // using it.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when it is not valid.
size_t decodeRune(std::string_view text, size_t i, char32_t& rune) {
  const auto b = static_cast<uint8_t>(text[i]);
  // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation
  // byte such as 0x89, or 0xF8 and above, matches no case and gives 0.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // The size check has to come before the loop, which reads up to text[i + n - 1]; a sequence cut
  // off by the end of the text is refused here.
  if (n == 0 || i + n > text.size()) return 0;
  rune = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<uint8_t>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: for C3 89 the lead leaves 0x03, and (0x03 << 6) | 0x09
    // gives 0xC9.
    rune = (rune << 6) | (c & 0x3F);
  }
  return n;
}

void encodeRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace

std::string lowerText(std::string_view text) {
  const locale_t locale = utf8Locale();
  if (locale == static_cast<locale_t>(0)) return base::text::asciiLower(text);
  std::string out;
  // Only a size hint, since a lower-case form can encode to a different number of bytes than its
  // capital.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    const size_t n = decodeRune(text, i, rune);
    if (n == 0) {  // not UTF-8: kept byte for byte
      out.push_back(text[i]);
      // Stepping a single byte lets decoding pick up again at the next valid lead byte, so one bad
      // byte doesn't swallow the text after it.
      ++i;
      continue;
    }
    if (n == 1) {
      // ASCII is mapped by arithmetic, without a locale call: 'A' is 65 and becomes 97, 'a'.
      out.push_back(static_cast<char>(rune >= 'A' && rune <= 'Z' ? rune + 32 : rune));
    } else {
      // U+00C9, read from C3 89, maps to U+00E9 and is written as C3 A9; characters with no
      // lower-case form come back from towlower_l unchanged.
      encodeRune(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(rune), locale)));
    }
    i += n;
  }
  return out;
}

// Trimming comes first, so the lowering loop never visits the surrounding white space.
std::string trimLower(std::string_view text) { return lowerText(base::text::trimSpace(text)); }

}  // namespace desktopruntime::config

/*
 * Checks and converts the raw JSON values of the bundle, and builds JSON values for the writers.
 * Text goes through one path: readSingleLineText rejects blank or control-bearing values and trims
 * the rest, parseDateTime adds the offset test and the strict date layout on top, and every
 * rejection ends in formatError, which throws. Trimming and white-space search share decodeAt,
 * which walks UTF-8 by hand and steps over malformed bytes one at a time. No state is kept between
 * calls.
 */
#include "client/src/core/runtime/reading_rules.h"

#include "client/src/core/text/utf16.h"

namespace clientcore::runtime {

namespace {

// The code point at s[i] and its length; an invalid byte reads as (-1, 1).
std::pair<int32_t, size_t> decodeAt(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  size_t len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {-1, 1};
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For E3 80 80 it leaves 3, and two shifts by six bits give 0x3000.
  int32_t cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {-1, 1};
    cp = cp << 6 | (c & 0x3F);
  }
  return {cp, len};
}

// The -1 that decodeAt returns for a malformed byte matches nothing here, so such a byte ends
// trimming and is kept in the text.
bool isTrimmed(int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

bool digitsAt(std::string_view s, size_t pos, size_t n) {
  // The bounds test comes first so that callers may probe at or past the end of the text and
  // simply get false.
  if (pos + n > s.size()) return false;
  for (size_t k = 0; k < n; ++k) {
    if (s[pos + k] < '0' || s[pos + k] > '9') return false;
  }
  return true;
}

}  // namespace

void formatError(std::string message) { throw FormatException(message); }

// Looking at single bytes is enough for UTF-8, since every byte of a multi-byte character is 0x80
// or higher and cannot be mistaken for a control character.
bool containsUnsafeControlCharacters(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

bool containsWhiteSpace(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto [cp, len] = decodeAt(text, i);
    if (isTrimmed(cp)) return true;
    i += len;
  }
  return false;
}

std::string_view trimUnicode(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    auto [cp, len] = decodeAt(text, start);
    if (!isTrimmed(cp)) break;
    start += len;
  }
  size_t end = text.size();
  while (end > start) {
    // Finds the start of the last character by stepping back over at most three continuation
    // bytes. The decoded length must then reach exactly to end; otherwise the tail is malformed
    // and trimming stops there.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    auto [cp, len] = decodeAt(text, k);
    if (k + len != end || !isTrimmed(cp)) break;
    end = k;
  }
  return text.substr(start, end - start);
}

size_t textLength(std::string_view text) { return clientcore::text::utf16Length(text); }

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<int64_t> jsonInt(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  return value->asInt64();
}

std::optional<bool> jsonBool(const JsonValue* value) {
  if (value == nullptr || !value->isBool()) return std::nullopt;
  return value->boolean;
}

bool isJsonTrue(const JsonValue* value) {
  return value != nullptr && value->isBool() && value->boolean;
}

std::string readSingleLineText(const JsonValue* value, std::string_view path,
                               std::string_view missing, std::string_view unsafe) {
  // A value made only of white space, even a lone line feed, is reported as missing, because this
  // test runs before the control-character one.
  if (value == nullptr || !value->isString() || trimUnicode(value->text).empty()) {
    formatError(std::string(path) + std::string(missing));
  }
  // Tests the untrimmed text on purpose of order: "abc\n" is refused here, although trimming would
  // have removed the line feed.
  if (containsUnsafeControlCharacters(value->text)) {
    formatError(std::string(path) + std::string(unsafe));
  }
  return std::string(trimUnicode(value->text));
}

std::string parseRequiredSingleLineString(const JsonValue* value, std::string_view path) {
  return readSingleLineText(value, path, " is required", " must be a safe single-line string");
}

bool hasExplicitUtcOffset(std::string_view text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) return true;
  if (text.size() < 6) return false;
  // Six characters are the length of "+hh:mm". A bare date such as "2026-12-18" has the tail
  // "-12-18", which starts like an offset but fails on the missing colon.
  const std::string_view tail = text.substr(text.size() - 6);
  return (tail[0] == '+' || tail[0] == '-') && digitsAt(tail, 1, 2) && tail[3] == ':' &&
         digitsAt(tail, 4, 2);
}

std::optional<Instant> parseIso8601(std::string_view s) {
  // The bundle's own form, narrower than what the general reader takes: extended date, "T" or a
  // blank, "hh:mm" with optional seconds and fraction, an optional blank, then the offset. The
  // general reader does the arithmetic on the text without that blank.
  if (s.size() < 16 || !digitsAt(s, 0, 4) || s[4] != '-' || !digitsAt(s, 5, 2) || s[7] != '-' ||
      !digitsAt(s, 8, 2) || (s[10] != 'T' && s[10] != ' ') || !digitsAt(s, 11, 2) || s[13] != ':' ||
      !digitsAt(s, 14, 2)) {
    return std::nullopt;
  }
  // The first 16 characters, "YYYY-MM-DDThh:mm", have matched by now. Only digit positions were
  // tested, so an impossible day or hour is left to the general reader.
  size_t pos = 16;
  if (pos < s.size() && s[pos] == ':') {
    if (!digitsAt(s, pos + 1, 2)) return std::nullopt;
    pos += 3;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      // Steps past the point or comma and remembers the place, so that a separator with no digit
      // after it can be refused.
      const size_t start = ++pos;
      while (digitsAt(s, pos, 1)) ++pos;
      if (pos == start) return std::nullopt;
    }
  }
  std::string_view zone = s.substr(pos);
  if (zone.starts_with(' ')) zone.remove_prefix(1);
  const bool offset = zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
                      digitsAt(zone, 1, 2) && zone[3] == ':' && digitsAt(zone, 4, 2);
  if (zone != "Z" && zone != "z" && !offset) return std::nullopt;
  return base::time::parseIso8601(std::string(s.substr(0, pos)).append(zone));
}

Instant parseDateTime(const JsonValue* value, std::string_view path) {
  const std::string text = parseRequiredSingleLineString(value, path);
  if (!hasExplicitUtcOffset(text)) {
    formatError(std::string(path) + " must include an explicit UTC offset");
  }
  auto t = parseIso8601(text);
  if (!t) formatError(std::string(path) + " is not a valid ISO 8601 date-time");
  // Reached only with a value, since formatError never returns.
  return *t;
}

JsonValue jsonString(std::string_view text) {
  JsonValue v;
  v.kind = base::json::ValueKind::kString;
  v.text = std::string(text);
  return v;
}

JsonValue jsonInteger(int64_t value) {
  JsonValue v;
  v.kind = base::json::ValueKind::kNumber;
  // Numbers are carried as their decimal text, so no digits are lost through a floating-point
  // type.
  v.text = std::to_string(value);
  return v;
}

JsonValue jsonBoolean(bool value) {
  JsonValue v;
  v.kind = base::json::ValueKind::kBool;
  v.boolean = value;
  return v;
}

JsonValue jsonStrings(const std::vector<std::string>& texts) {
  JsonValue v;
  v.kind = base::json::ValueKind::kArray;
  for (const auto& t : texts) v.elements.push_back(jsonString(t));
  return v;
}

JsonValue jsonIntegers(const std::vector<int64_t>& values) {
  JsonValue v;
  v.kind = base::json::ValueKind::kArray;
  for (auto n : values) v.elements.push_back(jsonInteger(n));
  return v;
}

JsonValue jsonObject() {
  JsonValue v;
  v.kind = base::json::ValueKind::kObject;
  return v;
}

void putMember(JsonValue& object, std::string name, JsonValue value) {
  // Appends without looking for the name, so a caller must add each name once; a second call gives
  // a duplicate member.
  object.members.push_back(base::json::Member{std::move(name), std::move(value)});
}

}  // namespace clientcore::runtime

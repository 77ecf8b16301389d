#pragma once

// The reading rules every strict reader of the runtime bundle shares: the one format error,
// single-line and trimming tests, JSON integers and booleans, the date-time reader and the UTC
// writer, and small builders for the JSON the writers return.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/errors.h"
#include "base/hash.h"
#include "base/json/tokens.h"
#include "base/time/iso8601.h"

namespace clientcore::runtime {

using base::async::FormatException;
using JsonValue = base::json::Value;

// A point in time in UTC with microsecond resolution.
using Instant = base::time::UtcMicros;

// The UTC writer: "YYYY-MM-DDTHH:MM:SS.mmmZ", with three more digits when the microseconds are
// not zero.
using base::time::formatIso8601Utc;

// Raises the format error with exactly this message.
[[noreturn]] void formatError(std::string message);

// Whether the text holds a code unit in U+0000..U+001F or U+007F.
bool containsUnsafeControlCharacters(std::string_view text);

// Whether the text holds a White_Space character or U+FEFF anywhere.
bool containsWhiteSpace(std::string_view text);

// Removes leading and trailing White_Space characters and U+FEFF.
std::string_view trimUnicode(std::string_view text);

// Length in UTF-16 code units.
size_t textLength(std::string_view text);

// ASCII letters lowered.
std::string lowerAscii(std::string_view text);

// A JSON integer (no fraction, no exponent) that fits a signed 64-bit integer.
std::optional<int64_t> jsonInt(const JsonValue* value);
// A JSON boolean.
std::optional<bool> jsonBool(const JsonValue* value);
bool isJsonTrue(const JsonValue* value);
// Absent (no member) or null.
inline bool isAbsentOrNull(const JsonValue* value) { return value == nullptr || value->isNull(); }

// The trimmed text of a single-line string value: path + missing for an absent, null, non-text
// or blank value, path + unsafe for one that holds a control character. The readers differ only
// in those two messages.
std::string readSingleLineText(const JsonValue* value, std::string_view path,
                               std::string_view missing, std::string_view unsafe);

// path + " is required" for an absent, null, non-text or blank value; path + " must be a safe
// single-line string" for an unsafe one; else the trimmed text.
std::string parseRequiredSingleLineString(const JsonValue* value, std::string_view path);

// Whether the trimmed text ends in "Z", "z" or an offset "+hh:mm" / "-hh:mm".
bool hasExplicitUtcOffset(std::string_view text);

// An ISO 8601 date-time with an explicit offset: date, "T" or a blank, hours and minutes with
// optional seconds and fraction, an optional blank, then the offset. None for any other text
// (the basic forms, "t" and offsets without a colon included).
std::optional<Instant> parseIso8601(std::string_view text);

// The bundle's date-time reader: required, single-line, explicit offset, valid; stored in UTC.
Instant parseDateTime(const JsonValue* value, std::string_view path);

// JSON builders for the writers: members keep the order they are added in.
JsonValue jsonString(std::string_view text);
JsonValue jsonInteger(int64_t value);
JsonValue jsonBoolean(bool value);
JsonValue jsonStrings(const std::vector<std::string>& texts);
JsonValue jsonIntegers(const std::vector<int64_t>& values);
JsonValue jsonObject();
void putMember(JsonValue& object, std::string name, JsonValue value);

// Member-by-member hashing of the model's records.
using base::HasHashMember;
using base::hashCombine;
using base::hashField;

// Hash functor for the model's records in unordered containers.
struct RecordHash {
  template <HasHashMember T>
  size_t operator()(const T& record) const {
    return record.hash();
  }
};

}  // namespace clientcore::runtime

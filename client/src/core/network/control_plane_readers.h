#pragma once

// Field readers shared by the answer readers of the control plane. Each failure is a
// FormatException whose message begins with the offending key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/time/iso8601.h"

namespace clientcore::network {

using base::json::Json;

// The key's value when it is a non-empty string (not trimmed), else "<key> is required".
std::string _readRequiredString(const Json& object, std::string_view key);

// Absent or null: none; not a string: "<key> must be a string"; trimmed, empty: none; longer than
// maximum (UTF-16 units) or holding a line break: "<key> contains an invalid value".
std::optional<std::string> _readOptionalSingleLineString(const Json& object, std::string_view key,
                                                         size_t maximum);
// The same, but none fails with "<key> is required".
std::string _readRequiredSingleLineString(const Json& object, std::string_view key, size_t maximum);

// Trimmed and lower-cased; must match "^[a-z0-9][a-z0-9._-]*$", else
// "<label> contains an invalid value".
std::string _normalizeRuntimeToken(std::string_view value, std::string_view label);

// None for none (or null); a non-empty date-time text gives its instant in UTC; anything else
// fails with "Invalid date-time value".
std::optional<base::time::UtcMicros> _parseDateTime(const Json* value);

// Absent or null: none; an integer, or a finite number equal to its integer part, gives it;
// anything else fails with "<key> must be an integer, got: <value> (<type>)".
std::optional<int64_t> _readInt(const Json& object, std::string_view key);
// _readInt, then "<key> must be in <minimum>..<maximum>" outside the closed range.
std::optional<int64_t> _readOptionalRangedInt(const Json& object, std::string_view key,
                                              int64_t maximum, int64_t minimum);

// Null or blank: none; not a string: "<key> must be a string"; an https URL with a host and no
// user information, query or fragment gives the URL rebuilt from its parts (scheme and host
// lower-cased, an explicit port 443 dropped, the rest as written); else
// "<key> contains an unsafe URL".
std::optional<std::string> _readOptionalManifestUrl(const Json& object, std::string_view key);

// The member of key, or null when the object lacks it (or is no object).
const Json* _memberOf(const Json& object, std::string_view key);

// Optional values read "as text", "as bool" and "as integer": absent or null gives none, another
// JSON type is a TypeError (an integer must be written without fraction or exponent).
std::optional<std::string> _readOptionalText(const Json& object, std::string_view key);
std::optional<bool> _readOptionalBool(const Json& object, std::string_view key);
std::optional<int64_t> _readOptionalInteger(const Json& object, std::string_view key);

// Required values of the JSON type named; missing, null or another type is a TypeError.
std::string _readTypedText(const Json& object, std::string_view key);
bool _readTypedBool(const Json& object, std::string_view key);
int64_t _readTypedInteger(const Json& object, std::string_view key);
const Json& _readTypedList(const Json& object, std::string_view key);
const Json& _readTypedObject(const Json& object, std::string_view key);
// A required date-time text: TypeError when not a string, "Invalid date-time value" when it does
// not parse.
base::time::UtcMicros _readTypedDateTime(const Json& object, std::string_view key);

// _readInt, then "<key> must be non-negative" below zero.
std::optional<int64_t> _readNonNegativeInt(const Json& object, std::string_view key);

// The first key whose value is present and not null, read by _parseDateTime; none without one.
std::optional<base::time::UtcMicros> _parseDateTimeAny(const Json& object,
                                                       const std::vector<std::string_view>& keys);

// The first key in order whose value is a non-empty string; values of other types are passed.
std::optional<std::string> _readFirstNonEmptyString(const Json& object,
                                                    const std::vector<std::string_view>& keys);

// For the cached forms, which write an absent value as null: the value, or null.
template <typename T>
Json _optionalJson(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}
// The time as UTC text with milliseconds, or null.
Json _optionalTimeJson(const std::optional<base::time::UtcMicros>& value);

}  // namespace clientcore::network

/*
 * Looks up one key of a JSON object and turns its value into a typed result, none, or an
 * exception. Lookups go through _memberOf, and stricter readers are built on looser ones, adding a
 * range, a sign check or a refusal of none. The readers named typed or optional mostly throw a
 * TypeError with empty text, while the others throw a FormatException that usually names the key.
 * No state is kept, and the list and object readers return references into the caller's Json,
 * which must outlive them.
 */
#include "client/src/core/network/control_plane_readers.h"

#include <cmath>
#include <limits>

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::network {

using base::async::FormatException;

namespace {

const Json* member(const Json& object, std::string_view key) { return _memberOf(object, key); }

// The text in what brings its own leading space: "port" and " is required" give "port is
// required".
FormatException keyError(std::string_view key, const char* what) {
  return FormatException(std::string(key) + what);
}

}  // namespace

// The pointer refers into object and is valid only while that member stays in place. A JSON null
// gives a non-null pointer, so callers test for both.
const Json* _memberOf(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> _readOptionalText(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw base::async::TypeError("");
  return v->get<std::string>();
}

std::optional<bool> _readOptionalBool(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) throw base::async::TypeError("");
  return v->get<bool>();
}

std::optional<int64_t> _readOptionalInteger(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  // The comparison is made in uint64 before the cast, so a value above the int64 maximum cannot
  // wrap to a negative number; 9223372036854775808 goes on to the TypeError below.
  if (v->is_number_unsigned() &&
      v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v->get<uint64_t>());
  }
  // Floats end here, even whole ones: 3.0 is a TypeError, while _readInt accepts it as 3.
  if (!v->is_number_integer() || v->is_number_unsigned()) throw base::async::TypeError("");
  return v->get<int64_t>();
}

// An empty string passes here, unlike in _readRequiredString.
std::string _readTypedText(const Json& object, std::string_view key) {
  auto value = _readOptionalText(object, key);
  if (!value) throw base::async::TypeError("");
  return *value;
}

bool _readTypedBool(const Json& object, std::string_view key) {
  auto value = _readOptionalBool(object, key);
  if (!value) throw base::async::TypeError("");
  return *value;
}

int64_t _readTypedInteger(const Json& object, std::string_view key) {
  auto value = _readOptionalInteger(object, key);
  if (!value) throw base::async::TypeError("");
  return *value;
}

// An empty array passes. The reference points into object, so do not call this on a temporary.
const Json& _readTypedList(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || !v->is_array()) throw base::async::TypeError("");
  return *v;
}

const Json& _readTypedObject(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || !v->is_object()) throw base::async::TypeError("");
  return *v;
}

base::time::UtcMicros _readTypedDateTime(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || !v->is_string()) throw base::async::TypeError("");
  // The dereference cannot meet none: _parseDateTime returns none only for a missing or null
  // value, which the check above has ruled out, and throws on text it cannot parse.
  return *_parseDateTime(v);
}

// Zero and none pass. A value that is no integer has already failed in _readInt with that reader's
// message.
std::optional<int64_t> _readNonNegativeInt(const Json& object, std::string_view key) {
  auto value = _readInt(object, key);
  if (value && *value < 0) throw keyError(key, " must be non-negative");
  return value;
}

std::optional<base::time::UtcMicros> _parseDateTimeAny(const Json& object,
                                                       const std::vector<std::string_view>& keys) {
  for (auto key : keys) {
    const Json* v = member(object, key);
    // The first key with a non-null value decides alone. If its text is empty or malformed the
    // call throws, even when a later key holds a good time.
    if (v != nullptr && !v->is_null()) return _parseDateTime(v);
  }
  return std::nullopt;
}

std::optional<std::string> _readFirstNonEmptyString(const Json& object,
                                                    const std::vector<std::string_view>& keys) {
  for (auto key : keys) {
    const Json* v = member(object, key);
    // An empty string or a wrong type moves on to the next key instead of failing. Text is not
    // trimmed, so a value of spaces is taken.
    if (v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty()) {
      return v->get<std::string>();
    }
  }
  return std::nullopt;
}

// Null, a wrong type and an empty string all give the same message, so a number is reported as "is
// required" too.
std::string _readRequiredString(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) {
    throw keyError(key, " is required");
  }
  return v->get<std::string>();
}

std::optional<std::string> _readOptionalSingleLineString(const Json& object, std::string_view key,
                                                         size_t maximum) {
  const Json* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw keyError(key, " must be a string");
  // Trimming comes before the checks, so outer spaces do not count towards maximum: "  a b  "
  // measures 3.
  std::string value(base::text::trimSpace(v->get_ref<const std::string&>()));
  if (value.empty()) return std::nullopt;
  // Length is in UTF-16 units, not bytes: an emoji of four UTF-8 bytes counts as 2, so two of them
  // fit a maximum of 4 but not 3.
  if (text::utf16Length(value) > maximum || value.find_first_of("\r\n") != std::string::npos) {
    throw keyError(key, " contains an invalid value");
  }
  return value;
}

std::string _readRequiredSingleLineString(const Json& object, std::string_view key,
                                          size_t maximum) {
  auto value = _readOptionalSingleLineString(object, key, maximum);
  // Blank text arrives here as none and so counts as missing.
  if (!value) throw keyError(key, " is required");
  return *value;
}

std::string _normalizeRuntimeToken(std::string_view value, std::string_view label) {
  // Lower-casing first lets the check below test lower-case ranges alone. Bytes outside ASCII
  // match no range and are refused.
  std::string token = base::text::asciiLower(base::text::trimSpace(value));
  auto ok = [](char c, bool first) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // Dot, underscore and hyphen are allowed after the first character: "a_b-c.9" passes and "-x"
    // fails.
    return alnum || (!first && (c == '.' || c == '_' || c == '-'));
  };
  bool valid = !token.empty();
  for (size_t i = 0; valid && i < token.size(); ++i) valid = ok(token[i], i == 0);
  if (!valid) throw keyError(label, " contains an invalid value");
  return token;
}

std::optional<base::time::UtcMicros> _parseDateTime(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  // An empty string, a failed parse and a wrong type all fall through to the one throw below.
  if (value->is_string() && !value->get_ref<const std::string&>().empty()) {
    if (auto t = base::time::parseIso8601(value->get_ref<const std::string&>())) return t;
  }
  throw FormatException("Invalid date-time value");
}

std::optional<int64_t> _readInt(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  // A non-negative integer may be stored as unsigned, so it is range-checked before the cast. One
  // above the int64 maximum skips the float branch as well and ends in the error, labelled
  // "double".
  if (v->is_number_unsigned() &&
      v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v->get<uint64_t>());
  }
  if (v->is_number_float()) {
    // Whole floats count as integers: 443.0 gives 443 and 1e2 gives 100, while 3.5 differs from
    // its integer part and fails. The bounds must be tested before the cast, because converting an
    // out-of-range double is undefined.
    double d = v->get<double>();
    // 2^63 is the first double past the int64 range.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return static_cast<int64_t>(d);
    }
  }
  // Strings are shown without quotes, so the text "3" reads "got: 3 (String)"; other values are
  // shown as compact JSON.
  std::string rendered = v->is_string() ? v->get<std::string>() : base::json::writeCompact(*v);
  const char* type = v->is_string()    ? "String"
                     : v->is_number()  ? "double"
                     : v->is_boolean() ? "bool"
                     : v->is_array()   ? "List"
                                       : "Map";
  throw FormatException(std::string(key) + " must be an integer, got: " + rendered + " (" + type +
                        ")");
}

// The maximum comes before the minimum in the argument list: (object, key, 65535, 1) means
// 1..65535. None passes unchecked.
std::optional<int64_t> _readOptionalRangedInt(const Json& object, std::string_view key,
                                              int64_t maximum, int64_t minimum) {
  auto value = _readInt(object, key);
  if (value && (*value < minimum || *value > maximum)) {
    throw FormatException(std::string(key) + " must be in " + std::to_string(minimum) + ".." +
                          std::to_string(maximum));
  }
  return value;
}

std::optional<std::string> _readOptionalManifestUrl(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw keyError(key, " must be a string");
  std::string_view text = base::text::trimSpace(v->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  auto uri = platform::Uri::parse(text);
  // Query and fragment are tested for presence, not for content. The scheme comparison relies on
  // the parser having lower-cased it.
  if (!uri || uri->scheme != "https" || uri->host.empty() || !uri->userInfo.empty() || uri->query ||
      uri->fragment) {
    throw keyError(key, " contains an unsafe URL");
  }
  // The parsed host has no brackets, and a colon in it marks an IPv6 address. Without the brackets
  // its last group would read as a port.
  std::string host = uri->host.find(':') != std::string::npos ? "[" + uri->host + "]" : uri->host;
  std::string out = "https://" + host;
  // Dropping 443 gives both spellings of one address the same text, and reading the result again
  // leaves it unchanged.
  if (uri->port && *uri->port != 443) out += ":" + std::to_string(*uri->port);
  return out + uri->path;
}

Json _optionalTimeJson(const std::optional<base::time::UtcMicros>& value) {
  return value ? Json(base::time::formatIso8601Utc(*value)) : Json();
}

}  // namespace clientcore::network

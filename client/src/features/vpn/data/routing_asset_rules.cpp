/*
 * Turns the bytes of a routing asset into RoutingAssetRules; a check that fails throws
 * RoutingAssetUnavailableException with the reason. _parseVerifiedRules drives the work: it tests
 * UTF-8 and nesting over the raw text, builds the tree in one pass, then checks identity, signed
 * metadata, selector lists and engine formats. That order matters, because later steps read
 * members that earlier ones have proved to exist. The selector lists pass through RoutingConfig,
 * and the engine formats are compared with what comes back. The bytes are not compared with an
 * expected digest here. The SHA-256 helpers also serve the source proof, which hashes a canonical
 * text.
 */
#include "client/src/features/vpn/data/routing_asset_rules.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/crypto/crypto.h"
#include "base/text/text.h"
#include "client/src/core/runtime/reading_rules.h"
#include "client/src/core/text/utf16.h"
#include "client/src/features/vpn/data/routing_asset_checks.h"

namespace clientcore::vpn {

namespace {

using base::json::Json;
using runtime::RoutingMode;
using Strings = std::vector<std::string>;

// A document with this schema must pass the signed metadata checks, and only such a document may
// carry engine formats.
constexpr std::string_view kSignedSchema = "vantorell.routing-asset.v1";
// Shared by the checks that find an object missing or of the wrong type, so this message does not
// say which one it was.
constexpr std::string_view kMetadataInvalid = "routing asset signed policy metadata is invalid";
// Far beyond any real asset (which nests a few levels), far below what the recursive copies and
// comparisons of a parsed document can take on a worker's stack.
constexpr size_t kMaxNesting = 128;

// ---- reading the text ------------------------------------------------------------------------

// The index of the first byte at or after i that is at or above 0x80, or n. The asset is almost
// all ASCII, so the text is tested 16 bytes at a time where the processor allows.
size_t skipAscii(const char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    // The load is an unaligned one because i can be any index. The mask holds the top bit of each
    // byte, lowest byte first, so its lowest set bit is the offset of the first byte at or above
    // 0x80: a mask of 0b1000 means i + 3.
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (const int high = _mm_movemask_epi8(block); high != 0)
      return i + std::countr_zero(static_cast<unsigned>(high));
    i += 16;
  }
#endif
  // Handles what is left after the 16-byte blocks, or the whole text without SSE2. A word with a
  // high bit only stops this loop; the byte loop after it finds the exact index, and also covers a
  // tail shorter than eight bytes.
  while (i + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// validUtf8 over the runs of bytes at or above 0x80 only: such a run is valid exactly when it is
// valid on its own (no sequence can take an ASCII byte).
bool validUtf8Quickly(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    i = skipAscii(p, i, n);
    if (i == n) break;
    size_t j = i;
    while (j < n && static_cast<unsigned char>(p[j]) >= 0x80) ++j;
    // The run spans i to j and holds no ASCII byte. A multi-byte sequence cut short by an ASCII
    // letter therefore ends its run too early and fails here, as it would in the whole text.
    if (!base::text::validUtf8(text.substr(i, j - i))) return false;
    i = j;
  }
  return true;
}

// Whether arrays and objects nest deeper than the limit anywhere in the text. A string's end is
// found with memchr: a quote ends it exactly when an even number of backslashes stands before it.
bool nestsTooDeep(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  // Counts open brackets without matching their kinds: "[}" passes here and is refused by the
  // reader. 128 open brackets are accepted and the 129th is not.
  size_t depth = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == '"') {
      const size_t open = i;
      for (;;) {
        const void* q = std::memchr(p + i + 1, '"', n - i - 1);
        // An unterminated string is a syntax error, not a nesting one, so it is left for the
        // parser to report. No bracket can follow outside the string anyway.
        if (q == nullptr) return false;
        i = static_cast<size_t>(static_cast<const char*>(q) - p);
        // The count stops at the opening quote, so it never takes in bytes before the string. In
        // "a\"b" the quote at index 3 has one backslash before it and the search goes on; the
        // quote at index 5 has none and ends the string. Brackets inside strings are skipped this
        // way and do not count as nesting.
        size_t backslashes = 0;
        while (i - backslashes - 1 > open && p[i - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Word-at-a-time tests of eight bytes: any byte equal to b; any byte below 0x20.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
// The xor turns a byte equal to b into zero, and subtracting one from a zero byte borrows and sets
// its top bit. The borrow can also mark the byte above a real match, so the answer holds for the
// word as a whole but does not tell which byte matched.
bool hasByte(uint64_t word, unsigned char b) {
  const uint64_t x = word ^ (kOnes * b);
  return ((x - kOnes) & ~x & kHighs) != 0;
}
// Works by the same borrow: 0x1F - 0x20 sets the top bit, while 0x20 - 0x20 does not. Bytes at or
// above 0x80 are masked out by ~word, so parts of UTF-8 sequences are not taken for control
// characters.
bool hasControl(uint64_t word) { return ((word - kOnes * 0x20) & ~word & kHighs) != 0; }

// The index of the first quote, backslash or control character at or after j, or n.
size_t skipPlainStringBytes(const char* p, size_t j, size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  while (j + 16 <= n) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    // A byte is a control character exactly when its unsigned maximum with 0x1F is 0x1F.
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(block, lastControl), lastControl));
    // The lowest set bit is the first stopping byte of the block, whichever of the three kinds it
    // is. The caller looks at the byte itself to tell them apart.
    if (const int found = _mm_movemask_epi8(stop); found != 0) {
      return j + std::countr_zero(static_cast<unsigned>(found));
    }
    j += 16;
  }
#endif
  while (j + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, p + j, 8);
    // Only leaves the word loop; the byte loop below rescans these eight bytes to find the exact
    // place, since the word tests cannot give it.
    if (hasByte(word, '"') || hasByte(word, '\\') || hasControl(word)) break;
    j += 8;
  }
  while (j < n) {
    const auto c = static_cast<unsigned char>(p[j]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++j;
  }
  return j;
}

// The reader's tree of a text in one pass, each string copied once from the text rather than
// character by character. For every text it reads it gives exactly what base::json::parse
// gives (numbers and strings with escapes are handed to the same parser); anything it does not
// read (a syntax error, a byte order mark, a control character) it leaves to base::json::parse,
// so every failure and its message stay that reader's. Given the names the caller looks at, it
// checks every other member of the outer object just as strictly but keeps none of it: an asset
// may carry megabytes the rules never read.
class AssetJsonReader {
 public:
  // Both the text and the list of names are held by reference and must outlive the reader. A null
  // list keeps every member.
  explicit AssetJsonReader(std::string_view text,
                           const std::vector<std::string_view>* kept = nullptr)
      : t_(text), kept_(kept) {}

  // Single use, as i_ is not reset. An empty optional means only that this reader gave up, and a
  // partly built tree is dropped with it. Anything but white space after the value, such as a
  // second value, also ends in nullopt.
  std::optional<Json> read() {
    if (t_.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    Json out;
    skipSpace();
    if (!value(&out, 0)) return std::nullopt;
    skipSpace();
    if (i_ != t_.size()) return std::nullopt;
    return out;
  }

 private:
  void skipSpace() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }

  // Takes just the word: for "truex" it succeeds, and the stray x is then refused by separator, or
  // by the end-of-text test in read. A text that ends early gives a shorter substr and so no
  // match.
  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // A string at i_ (its opening quote), into out unless out is null; plain ones are copied
  // whole, one with an escape is decoded by the common parser.
  bool string(std::string* out) {
    const char* p = t_.data();
    const size_t n = t_.size();
    // Plain bytes are copied without a UTF-8 check, so the text has to be validated before it gets
    // here; _parseVerifiedRules does that first.
    const size_t j = skipPlainStringBytes(p, i_ + 1, n);
    if (j >= n || p[j] != '"') {
      std::string unused;
      // A dropped string is still decoded, into a throwaway, so that a bad escape fails the same
      // way whether or not the member is kept. A control character or the end of the text gives
      // false.
      return j < n && p[j] == '\\' ? escapedString(out != nullptr ? *out : unused) : false;
    }
    if (out != nullptr) out->assign(p + i_ + 1, j - i_ - 1);
    i_ = j + 1;
    return true;
  }

  bool escapedString(std::string& out) {
    // A backslash steps over the character after it, so an escaped quote does not end the string:
    // for "a\"b" the index goes 1, 2, 4, 5 and stops at the closing quote. A backslash as the last
    // character steps past the end, which the size test below catches.
    size_t j = i_ + 1;
    while (j < t_.size() && t_[j] != '"') j += t_[j] == '\\' ? 2 : 1;
    if (j >= t_.size()) return false;
    // The slice includes both quotes, so it is a complete JSON document of its own. With
    // exceptions switched off a bad escape gives a discarded value, which is not a string.
    Json decoded = Json::parse(t_.substr(i_, j + 1 - i_), nullptr, false);
    if (!decoded.is_string()) return false;
    out = std::move(decoded.get_ref<std::string&>());
    i_ = j + 1;
    return true;
  }

  bool number(Json& out) {
    // Gathers every character that can occur in a number and leaves the grammar to the parser,
    // which must accept the whole slice: "1-2" is taken as one slice and refused. Any other
    // unexpected character gives an empty slice, which is refused too.
    size_t j = i_;
    while (j < t_.size()) {
      const char c = t_[j];
      if ((c < '0' || c > '9') && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') break;
      ++j;
    }
    Json decoded = Json::parse(t_.substr(i_, j - i_), nullptr, false);
    if (!decoded.is_number()) return false;
    out = std::move(decoded);
    i_ = j;
    return true;
  }

  // A value into out, or checked and dropped when out is null.
  bool value(Json* out, size_t depth) {
    // The root has depth 0, so the innermost of 128 nested arrays is at depth 127 and its items at
    // 128, still allowed. This matches the limit of nestsTooDeep and bounds the recursion even if
    // that test was not run.
    if (i_ >= t_.size() || depth > kMaxNesting) return false;
    Json unused;
    // Gives the scalar cases one target whether or not the value is kept. Objects and arrays get
    // out itself, because a null there makes them drop their children as well.
    Json& into = out != nullptr ? *out : unused;
    switch (t_[i_]) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"': {
        if (out == nullptr) return string(nullptr);
        std::string s;
        if (!string(&s)) return false;
        into = std::move(s);
        return true;
      }
      case 't':
        into = true;
        return literal("true");
      case 'f':
        into = false;
        return literal("false");
      case 'n':
        into = nullptr;
        return literal("null");
      default:
        return number(into);
    }
  }

  bool array(Json* out, size_t depth) {
    ++i_;
    Json::array_t items;
    skipSpace();
    // The empty array is handled apart because the loop expects a value first. That is also why
    // "[1,]" fails: after the comma, value meets the bracket and finds no number.
    if (i_ < t_.size() && t_[i_] == ']') {
      ++i_;
      if (out != nullptr) *out = std::move(items);
      return true;
    }
    for (;;) {
      skipSpace();
      Json* item = nullptr;
      // The pointer stays good while the item is read, since items does not grow again until the
      // next round.
      if (out != nullptr) item = &items.emplace_back();
      if (!value(item, depth + 1)) return false;
      const int after = separator(']');
      if (after < 0) return false;
      if (after == 0) {
        if (out != nullptr) *out = std::move(items);
        return true;
      }
    }
  }

  // After an element or member: 1 for a comma, 0 for the closing bracket, -1 for anything else.
  int separator(char close) {
    skipSpace();
    if (i_ >= t_.size()) return -1;
    // The character is consumed even when it is wrong, which does no harm: the callers then return
    // false and the whole read is given up.
    const char c = t_[i_++];
    if (c == ',') return 1;
    return c == close ? 0 : -1;
  }

  bool keeps(size_t depth, const std::string& name) const {
    // The list of names applies to the outer object only. Inside a kept member everything is kept,
    // and inside a dropped one out is already null, so nothing is.
    return kept_ == nullptr || depth > 0 ||
           std::find(kept_->begin(), kept_->end(), name) != kept_->end();
  }

  // A member named again replaces the earlier one and takes the last place, as the common
  // reader does.
  bool object(Json* out, size_t depth) {
    ++i_;
    std::vector<std::pair<std::string, Json>> members;
    skipSpace();
    bool done = i_ < t_.size() && t_[i_] == '}';
    if (done) ++i_;
    while (!done) {
      skipSpace();
      // A name must start with a quote, also after a comma, so a trailing comma as in {"a":1,} is
      // refused here.
      if (i_ >= t_.size() || t_[i_] != '"') return false;
      std::string name;
      if (!string(&name)) return false;
      skipSpace();
      if (i_ >= t_.size() || t_[i_] != ':') return false;
      ++i_;
      skipSpace();
      const bool kept = out != nullptr && keeps(depth, name);
      Json item;
      if (!value(kept ? &item : nullptr, depth + 1)) return false;
      if (kept) {
        // The search is linear in the kept members of this object. For {"a":1,"b":2,"a":3} the
        // first a is erased and the result is b then a, with the value 3.
        auto same = std::find_if(members.begin(), members.end(),
                                 [&](const auto& m) { return m.first == name; });
        if (same != members.end()) members.erase(same);
        members.emplace_back(std::move(name), std::move(item));
      }
      const int after = separator('}');
      if (after < 0) return false;
      done = after == 0;
    }
    if (out == nullptr) return true;
    Json object = Json::object();
    auto& target = object.get_ref<Json::object_t&>();
    target.reserve(members.size());
    // Filled directly rather than by key lookup, which is sound only because the names are already
    // unique at this point.
    for (auto& [name, item] : members) target.emplace_back(std::move(name), std::move(item));
    *out = std::move(object);
    return true;
  }

  std::string_view t_;
  const std::vector<std::string_view>* kept_;
  // The next unread byte. A method that returns true leaves it just past what it read; after a
  // false it has no defined place.
  size_t i_ = 0;
};

[[noreturn]] void fail(std::string message) {
  throw RoutingAssetUnavailableException(std::move(message));
}

// Null means the key is absent or the parent is not an object. A member whose value is JSON null
// still gives a pointer, so callers test the type as well.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value as the failure messages write it: a string bare, "null" when absent, JSON otherwise.
std::string valueText(const Json* value) {
  if (value == nullptr || value->is_null()) return "null";
  if (value->is_string()) return value->get<std::string>();
  return value->dump();
}

bool isString(const Json* value, std::string_view want) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == want;
}

bool isBool(const Json* value, bool want) {
  return value != nullptr && value->is_boolean() && value->get<bool>() == want;
}

// Numeric equality, so 7 and 7.0 both equal 7.
bool isNumber(const Json* value, int64_t want) {
  if (value == nullptr) return false;
  // The library counts unsigned values as integers too, so they are excluded here and compared
  // below as uint64_t. A value above the int64_t range is thus never converted to a negative
  // number that could equal want.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<int64_t>() == want;
  }
  if (value->is_number_unsigned()) {
    return want >= 0 && value->get<uint64_t>() == static_cast<uint64_t>(want);
  }
  if (value->is_number_float()) return value->get<double>() == static_cast<double>(want);
  return false;
}

bool nonBlankString(const Json* value) {
  return value != nullptr && value->is_string() &&
         !base::text::trimSpace(value->get_ref<const std::string&>()).empty();
}

std::string lowerTrimmed(std::string_view text) {
  return base::text::asciiLower(base::text::trimSpace(text));
}

// The path is used only in the messages, so a failure names the list it came from. An absent list
// fails like one of the wrong type, while an empty list is accepted.
Strings _stringList(const Json* value, const std::string& path) {
  if (value == nullptr || !value->is_array()) fail("routing asset " + path + " must be a list");
  Strings out;
  out.reserve(value->size());
  for (const Json& entry : *value) {
    if (!entry.is_string()) fail("routing asset " + path + " entries must be strings");
    out.push_back(entry.get<std::string>());
  }
  return out;
}

Strings _requiredStringList(const Json& document, const std::string& key) {
  return _stringList(member(document, key), key);
}

// The returned reference points into the parent's tree and is valid only while the document is
// alive and unchanged.
const Json& _requiredObject(const Json& parent, std::string_view key) {
  const Json* value = member(parent, key);
  if (value == nullptr || !value->is_object()) fail(std::string(kMetadataInvalid));
  return *value;
}

// Sorted views rather than sorted copies: the lists hold thousands of entries.
void _expectSameStringSet(const Strings& a, const Strings& b, const std::string& message) {
  // Repeats count: {a, a, b} and {a, b, b} have the same size and the same members, but differ
  // once sorted and are refused. The views made below point into a and b, so neither list may
  // change before the comparison ends.
  if (a.size() != b.size()) fail(message);
  // Published formats list the selectors in their canonical order.
  if (a == b) return;
  std::vector<std::string_view> x(a.begin(), a.end());
  std::vector<std::string_view> y(b.begin(), b.end());
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  if (x != y) fail(message);
}

void _rejectDuplicateCanonicalValues(const Strings& values,
                                     std::string (*canonical)(std::string_view),
                                     const std::string& key) {
  std::unordered_set<std::string> seen;
  seen.reserve(values.size());
  for (const auto& value : values) {
    // Entries are compared in canonical form but the list itself is left as it was. With
    // _engineDomainSuffix, "example.org" and ".Example.org" are the same entry; with lowerTrimmed,
    // which keeps dots, they are two.
    if (!seen.insert(canonical(value)).second) {
      fail("routing asset " + key + " contain duplicate canonical entries");
    }
  }
}

// ---- signed-policy metadata -------------------------------------------------------------------

void _validateForbiddenDependencies(const Json& document) {
  const Json* list = member(document, "forbidden_dependencies");
  bool ok = list != nullptr && list->is_array();
  bool forbidsZapret = false;
  if (ok) {
    for (const Json& entry : *list) {
      if (!entry.is_string()) {
        ok = false;
        break;
      }
      // Finding the name does not end the loop, because an entry of another type later in the list
      // must still fail the check. Other names may stand beside it.
      if (entry.get_ref<const std::string&>() == "zapret.dat") forbidsZapret = true;
    }
  }
  if (!ok || !forbidsZapret) fail("routing asset must forbid zapret.dat dependency");
}

void _validateAssetUpdateManifest(const Json& document, std::string_view assetSetId) {
  const Json& manifest = _requiredObject(document, "asset_update_manifest");
  const Json* sha = member(manifest, "sha256");
  const Json* source = member(manifest, "source");
  // Checks the form of sha256 and that source is a string, not their values. _validateSourceProof
  // relies on this having passed: it reads both members without testing for them again and
  // compares them with those of its references.
  if (!isString(member(manifest, "schema"), "vantorell.routing-asset-update-manifest.v1") ||
      !isString(member(manifest, "profile_id"), assetSetId) || source == nullptr ||
      !source->is_string() || sha == nullptr || !sha->is_string() ||
      !_isSha256Hex(sha->get_ref<const std::string&>())) {
    fail("routing asset asset_update_manifest is invalid");
  }
}

void _validateRedistribution(const Json& document) {
  const Json& redistribution = _requiredObject(document, "redistribution");
  const Json* license = member(redistribution, "license");
  const Json* assets = member(redistribution, "source_assets");
  bool ok = isBool(member(redistribution, "allowed"), true) &&
            (isString(license, "Unlicense") || isString(license, "Vantorell-owned")) &&
            assets != nullptr && assets->is_array() && assets->size() >= 2;
  if (ok) {
    for (const Json& entry : *assets) {
      // A substring test, so a path that ends in the name is refused as well as the bare name.
      if (!entry.is_string() ||
          entry.get_ref<const std::string&>().find("zapret.dat") != std::string::npos) {
        ok = false;
        break;
      }
    }
  }
  if (!ok) fail("routing asset redistribution proof is invalid");
}

void _validateInvalidGeoDataFallback(const Json& document) {
  // Each of the three nested objects must exist, or the general metadata message is given; the
  // specific message below is for wrong or absent values inside the innermost one.
  const Json& proof = _requiredObject(document, "proof");
  const Json& fallback = _requiredObject(proof, "fallback");
  const Json& policy = _requiredObject(fallback, "invalid_geo_data_fallback");
  if (!isString(member(policy, "policy"), "fail_closed_to_verified_rollback") ||
      !isBool(member(policy, "invalid_geo_data_import_allowed"), false) ||
      !isBool(member(policy, "require_manifest_digest_match"), true) ||
      !isBool(member(policy, "zapret_dat_dependency_gate"), true)) {
    fail("routing asset invalid geo data fallback policy is invalid");
  }
}

void _validateSourceProof(const Json& document) {
  const Json& proof = _requiredObject(document, "source_proof");
  if (!isString(member(proof, "schema"), "vantorell.routing-source-proof.v1")) {
    fail("routing asset source_proof.schema is invalid");
  }
  const Json* references = member(proof, "references");
  if (references == nullptr || !references->is_array() || references->empty()) {
    fail("routing asset source_proof.references is incomplete");
  }
  // Dereferenced without a test because _validateAssetUpdateManifest has already required this
  // object. Calling this function before that one would break the guarantee.
  const Json& topManifest = *member(document, "asset_update_manifest");
  for (size_t i = 0; i < references->size(); ++i) {
    const Json& reference = (*references)[i];
    if (!reference.is_object()) fail(std::string(kMetadataInvalid));
    const std::string at = "routing asset source_proof.references[" + std::to_string(i) + "]";
    for (const char* field :
         {"source_id", "source_path", "source_commit", "reuse_mode", "purpose"}) {
      if (!nonBlankString(member(reference, field))) fail(at + "." + field + " is invalid");
    }
    // The field loop above has shown source_id to be a non-blank string, so direct access is
    // sound. References without this prefix need only the five fields; the others must also carry
    // a licence, a provenance and a manifest that agrees with the document's own.
    if (!reference["source_id"].get_ref<const std::string&>().starts_with("roscomvpn_")) continue;
    const std::string provenance = at + " provenance is invalid";
    if (!isString(member(reference, "license"), "Unlicense")) fail(provenance);
    if (!nonBlankString(member(reference, "provenance"))) fail(provenance);
    const Json* manifest = member(reference, "asset_update_manifest");
    if (manifest == nullptr || !manifest->is_object()) fail(std::string(kMetadataInvalid));
    const Json* source = member(*manifest, "source");
    const Json* sha = member(*manifest, "sha256");
    if (source == nullptr || *source != topManifest["source"] || sha == nullptr ||
        *sha != topManifest["sha256"]) {
      fail(provenance);
    }
  }
  const Json* digest = member(proof, "source_digest");
  // Hashes the canonical text of the list, so spacing and the order of members in the file do not
  // change the digest, while the order of the references does. An absent digest fails like a
  // different one.
  if (!isString(digest, _sha256Hex(_canonical(*references)))) {
    fail("routing asset source_proof.source_digest drifted");
  }
}

void _validateSignedAssetPolicyMetadata(const Json& document, std::string_view assetSetId) {
  if (!isString(member(document, "asset_contract"), "vantorell.domestic-bypass-routing-asset.v1")) {
    fail("routing asset asset_contract is invalid");
  }
  if (!isString(member(document, "route_contract"), "domestic_bypass_direct_selectors_only")) {
    fail("routing asset route_contract is invalid");
  }
  _validateForbiddenDependencies(document);
  // Has to run before _validateSourceProof, which reads this manifest unguarded.
  _validateAssetUpdateManifest(document, assetSetId);
  _validateRedistribution(document);
  _validateInvalidGeoDataFallback(document);
  // The asset set named "full" is accepted without a source proof; for every other set it is
  // required.
  if (assetSetId != "full") _validateSourceProof(document);
}

// ---- engine formats ---------------------------------------------------------------------------

// The canonical lists and, made once on first use, the selectors each engine format must hold:
// a document may carry two Xray-shaped and two mihomo-shaped formats.
struct CanonicalSelectors {
  // Only references are kept, so the three lists must outlive the object and stay unchanged, or
  // the selectors made from them would no longer agree. The lazy lists are filled without a lock,
  // so one instance belongs to one thread.
  CanonicalSelectors(RoutingMode m, const Strings& s, const Strings& h, const Strings& c)
      : mode(m), suffixes(s), hosts(h), cidrs(c) {}
  RoutingMode mode;
  const Strings& suffixes;
  const Strings& hosts;
  const Strings& cidrs;

  // Holds the suffixes without leading dots and in lower case, so ".Example.org" becomes
  // "example.org". The other two lists build on this one.
  const Strings& engineSuffixes() const {
    return once(engineSuffixes_, [&](Strings& out) {
      for (const auto& s : suffixes) out.push_back(_engineDomainSuffix(s));
    });
  }
  const Strings& xrayDomains() const {
    return once(xrayDomains_, [&](Strings& out) {
      for (const auto& host : hosts) out.push_back("full:" + base::text::asciiLower(host));
      for (const auto& suffix : engineSuffixes()) out.push_back("domain:" + suffix);
    });
  }
  // The order is part of the result, because _validateMihomoRules compares the lists entry by
  // entry: hosts, then suffixes, then CIDRs, then the catch-all. A host a.example and a suffix
  // .b.example outside full-tunnel mode give "DOMAIN,a.example,DIRECT",
  // "DOMAIN-SUFFIX,b.example,DIRECT" and "MATCH,PROXY".
  const Strings& mihomoRules() const {
    return once(mihomoRules_, [&](Strings& out) {
      for (const auto& host : hosts) {
        out.push_back("DOMAIN," + base::text::asciiLower(host) + ",DIRECT");
      }
      for (const auto& suffix : engineSuffixes()) {
        out.push_back("DOMAIN-SUFFIX," + suffix + ",DIRECT");
      }
      for (const auto& cidr : cidrs) out.push_back("IP-CIDR," + cidr + ",DIRECT,no-resolve");
      if (mode != RoutingMode::fullTunnel) out.push_back("MATCH,PROXY");
    });
  }

 private:
  template <typename Fill>
  static const Strings& once(std::optional<Strings>& slot, Fill fill) {
    // The slot is engaged before it is filled, so an empty result is remembered too and not made
    // again. The reference stays valid as long as the object does.
    if (!slot) fill(slot.emplace());
    return *slot;
  }
  mutable std::optional<Strings> engineSuffixes_;
  mutable std::optional<Strings> xrayDomains_;
  mutable std::optional<Strings> mihomoRules_;
};

void _validateXrayRoutingRules(const Json* value, const std::string& name,
                               const CanonicalSelectors& c) {
  if (value == nullptr || !value->is_object() || !isNumber(member(*value, "version"), 1)) {
    fail("routing asset formats." + name + " is invalid");
  }
  const Json* rules = member(*value, "rules");
  if (rules == nullptr || !rules->is_array()) {
    fail("routing asset formats." + name + ".rules must be a list");
  }
  // Selectors are pooled over all rules before the comparison, so it does not matter how an asset
  // splits them into rules.
  Strings domains;
  Strings ips;
  for (size_t i = 0; i < rules->size(); ++i) {
    const Json& rule = (*rules)[i];
    if (!rule.is_object() || !isString(member(rule, "type"), "field")) {
      fail("routing asset Xray rules must be field rules");
    }
    if (isString(member(rule, "outboundTag"), "proxy")) {
      // The proxy rule must be the last one and may hold nothing but type, network and
      // outboundTag: anything more would narrow it, and it would no longer catch all the rest. An
      // asset without such a rule is accepted.
      bool ok = i + 1 == rules->size() && isString(member(rule, "network"), "tcp,udp");
      for (const auto& [key, _] : rule.items()) {
        if (key != "type" && key != "network" && key != "outboundTag") ok = false;
      }
      if (!ok) fail("routing asset Xray proxy catch-all is invalid");
      continue;
    }
    for (const auto& [key, _] : rule.items()) {
      if (key != "type" && key != "domain" && key != "ip" && key != "outboundTag") {
        fail("routing asset Xray rule contains unsupported fields");
      }
    }
    if (!isString(member(rule, "outboundTag"), "direct")) {
      fail("routing asset Xray rule contains unsupported outbound");
    }
    const Json* domain = member(rule, "domain");
    const Json* ip = member(rule, "ip");
    if (domain == nullptr && ip == nullptr) fail("routing asset Xray direct rule has no selectors");
    if (domain != nullptr) {
      for (const auto& entry : _stringList(domain, name + ".domain")) {
        std::string text = lowerTrimmed(entry);
        // Brings the dotted spelling to the form of xrayDomains: "domain:.Example.org" is lowered,
        // then the part from index 7 loses its dot, which gives "domain:example.org". Other
        // entries are only trimmed and lowered.
        if (text.starts_with("domain:.")) text = "domain:" + _engineDomainSuffix(text.substr(7));
        domains.push_back(std::move(text));
      }
    }
    if (ip != nullptr) {
      for (auto& entry : _stringList(ip, name + ".ip")) ips.push_back(std::move(entry));
    }
  }
  _expectSameStringSet(domains, c.xrayDomains(),
                       "routing asset Xray domain rules do not match canonical selectors");
  // CIDRs are compared exactly as written, without trimming or lowering, unlike the domains above.
  _expectSameStringSet(ips, c.cidrs, "routing asset Xray IP rules do not match canonical IP CIDRs");
}

void _validateSingBoxRuleSet(const Json* value, const CanonicalSelectors& c) {
  if (value == nullptr || !value->is_object() || !isNumber(member(*value, "version"), 1) ||
      !isString(member(*value, "format"), "source")) {
    fail("routing asset formats.sing_box_rule_set is invalid");
  }
  const Json* rules = member(*value, "rules");
  if (rules == nullptr || !rules->is_array()) {
    fail("routing asset formats.sing_box_rule_set.rules must be a list");
  }
  Strings domains;
  Strings suffixes;
  Strings cidrs;
  for (const Json& rule : *rules) {
    if (!rule.is_object()) fail("routing asset sing-box rules must be objects");
    for (const auto& [key, _] : rule.items()) {
      if (key != "domain" && key != "domain_suffix" && key != "ip_cidr") {
        fail("routing asset sing-box rule contains unsupported fields");
      }
    }
    for (auto [key, into] : {std::pair<const char*, Strings*>{"domain", &domains},
                             {"domain_suffix", &suffixes},
                             {"ip_cidr", &cidrs}}) {
      // A rule may leave out any of the three lists, so a rule with none of them adds nothing.
      // Whatever it does hold is added to the totals compared below.
      if (const Json* list = member(rule, key)) {
        for (auto& entry : _stringList(list, std::string("sing_box_rule_set.") + key)) {
          into->push_back(std::move(entry));
        }
      }
    }
  }
  _expectSameStringSet(
      domains, c.hosts,
      "routing asset sing-box domain rules do not match canonical exception hosts");
  // Only the suffixes are normalised, on both sides, so ".example.org" and "example.org" agree.
  // Hosts and CIDRs must match the canonical lists as written.
  Strings engineSuffixes;
  for (const auto& s : suffixes) engineSuffixes.push_back(_engineDomainSuffix(s));
  _expectSameStringSet(
      engineSuffixes, c.engineSuffixes(),
      "routing asset sing-box suffix rules do not match canonical domain suffixes");
  _expectSameStringSet(cidrs, c.cidrs,
                       "routing asset sing-box CIDR rules do not match canonical IP CIDRs");
}

void _validateMihomoRules(const Json* value, const std::string& name, const CanonicalSelectors& c) {
  if (value == nullptr || !value->is_object() || !isNumber(member(*value, "version"), 1)) {
    fail("routing asset formats." + name + " is invalid");
  }
  const Strings rules = _stringList(member(*value, "rules"), name + ".rules");
  // Compared in order, unlike the other formats: the same rules in another sequence are refused,
  // and so is a missing or extra catch-all.
  if (rules != c.mihomoRules())
    fail("routing asset " + name + " rules do not match canonical selectors");
}

// The copy is taken from the document, which the caller gives up: it shares nothing with what
// remains and costs no second tree.
std::optional<Json> _validateAndCopyOptionalEngineFormats(Json& document, bool signedPolicy,
                                                          const CanonicalSelectors& c) {
  auto found = document.find("formats");
  Json* formats = found == document.end() ? nullptr : &*found;
  // An absent member and an explicit null mean the same: the asset carries no engine formats.
  if (formats == nullptr || formats->is_null()) return std::nullopt;
  // Formats are accepted only in a document whose signed metadata has been checked, so this comes
  // before any look at their content.
  if (!signedPolicy) fail("routing asset schema is required for signed engine formats");
  if (!formats->is_object()) fail("routing asset formats must be an object");
  static const std::set<std::string> kNames = {"sing_box_rule_set", "xray_routing_rules",
                                               "v2ray_routing_rules", "mihomo_rules",
                                               "clash_rules"};
  for (const auto& [key, _] : formats->items()) {
    if (!kNames.contains(key)) fail("routing asset contains unsupported engine format");
  }
  // Once formats is present, the sing-box and Xray shapes are both required: a missing one arrives
  // as null and fails inside its check. The three others below are checked only if present.
  _validateSingBoxRuleSet(member(*formats, "sing_box_rule_set"), c);
  _validateXrayRoutingRules(member(*formats, "xray_routing_rules"), "xray_routing_rules", c);
  if (const Json* v2ray = member(*formats, "v2ray_routing_rules")) {
    _validateXrayRoutingRules(v2ray, "v2ray_routing_rules", c);
  }
  if (const Json* mihomo = member(*formats, "mihomo_rules")) {
    _validateMihomoRules(mihomo, "mihomo_rules", c);
  }
  if (const Json* clash = member(*formats, "clash_rules")) {
    _validateMihomoRules(clash, "clash_rules", c);
  }
  // Leaves the member in the document moved from, so nothing may read formats there afterwards. It
  // happens only after every check has passed.
  return std::move(*formats);
}

// Writes the value without spaces and with sorted members, so {"b":1, "a":[true]} becomes
// {"a":[true],"b":1}. Numbers keep the library's spelling, which means 1 and 1.0 give different
// texts and so different digests.
void canonicalInto(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
    case Json::value_t::string:
      out += value.dump();
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        canonicalInto(item, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      std::vector<std::pair<const std::string*, const Json*>> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        // Pointers rather than copies; they stay valid because the value is const and not changed
        // during the walk.
        members.emplace_back(&it.key(), &it.value());
      }
      // This order is part of the digest: for keys that another comparison would place
      // differently, the text and its SHA-256 would change and source_digest would no longer
      // match.
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return text::utf16Less(*a.first, *b.first); });
      out += '{';
      bool first = true;
      for (const auto& [key, item] : members) {
        if (!first) out += ',';
        first = false;
        out += Json(*key).dump();
        out += ':';
        canonicalInto(*item, out);
      }
      out += '}';
      return;
    }
    default:
      fail("routing asset signed policy metadata contains unsupported value");
  }
}

runtime::JsonValue stringListValue(const Strings& values) { return runtime::jsonStrings(values); }

}  // namespace

// ---- helpers ----------------------------------------------------------------------------------

struct Sha256Stream::State {
  EVP_MD_CTX* context = nullptr;
};

Sha256Stream::Sha256Stream() : state_(new State) {
  state_->context = EVP_MD_CTX_new();
  // The destructor does not run when a constructor throws, so the context and the state are
  // released here by hand. Freeing a null context is allowed, which lets both failures share one
  // path.
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->context);
    delete state_;
    throw std::bad_alloc();
  }
}

Sha256Stream::~Sha256Stream() {
  EVP_MD_CTX_free(state_->context);
  delete state_;
}

void Sha256Stream::update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

// Ends the stream: OpenSSL allows no further update or second finish on the context without a new
// init. The 32 bytes of a SHA-256 digest give 64 hex digits.
std::string Sha256Stream::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) throw std::bad_alloc();
  return base::crypto::hexEncode(digest, length);
}

std::string _sha256Hex(std::string_view bytes) {
  // Declared outside the block so that the stream, and with it the OpenSSL context, is destroyed
  // before the thread's OpenSSL state is given up below.
  std::string hex;
  {
    Sha256Stream stream;
    stream.update(bytes);
    hex = stream.finishHex();
  }
  // Called on worker threads, which outlive every prepare: OpenSSL's state for the thread is
  // given back at once rather than held until the process ends.
  OPENSSL_thread_stop();
  return hex;
}

bool _isSha256Hex(std::string_view text) {
  // Upper-case digits are refused, so a digest has a single spelling and can be compared as plain
  // text.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<Json> _readAssetJson(std::string_view text,
                                   const std::vector<std::string_view>* kept) {
  // An empty result does not prove the text invalid. The caller has to hand the same text to
  // base::json::parse for the verdict and its message, and must have checked the UTF-8 beforehand.
  return AssetJsonReader(text, kept).read();
}

std::string _engineDomainSuffix(std::string_view text) {
  std::string out = lowerTrimmed(text);
  // Removes every leading dot but no trailing one: " ..Example.org" gives "example.org". A text of
  // dots or blanks alone gives an empty string.
  const size_t start = out.find_first_not_of('.');
  return start == std::string::npos ? std::string() : out.substr(start);
}

std::string _canonical(const base::json::Json& value) {
  std::string out;
  canonicalInto(value, out);
  return out;
}

// ---- the reader -------------------------------------------------------------------------------

Json RoutingAssetRules::toJson() const {
  Json out = Json::object();
  out["mode"] = std::string(runtime::wireName(mode));
  out["domain_suffixes"] = domainSuffixes;
  out["exception_hosts"] = exceptionHosts;
  out["ip_cidrs"] = ipCidrs;
  // The key is left out when there are no formats, rather than written as null.
  if (formats) out["formats"] = *formats;
  return out;
}

bool RoutingAssetRules::hasDomesticBypassSelectors() const {
  return !domainSuffixes.empty() || !exceptionHosts.empty() || !ipCidrs.empty();
}

RoutingAssetRules _parseVerifiedRules(std::string_view bytes, std::string_view assetSetId,
                                      int64_t expectedVersion) {
  const std::string notJson = "routing asset is not valid UTF-8 JSON: ";
  // Must precede the reading, because AssetJsonReader copies plain strings without looking at
  // their encoding.
  if (!validUtf8Quickly(bytes)) fail(notJson + "malformed UTF-8 sequence");
  // Runs before either parser, so that the fallback below is not given a text nested deeper than
  // the limit either.
  if (nestsTooDeep(bytes)) fail(notJson + "nesting deeper than " + std::to_string(kMaxNesting));
  // The members the rules below read; the reader checks the others and drops them.
  static const std::vector<std::string_view> kRead = {"profile_id",
                                                      "version",
                                                      "mode",
                                                      "schema",
                                                      "asset_contract",
                                                      "route_contract",
                                                      "forbidden_dependencies",
                                                      "asset_update_manifest",
                                                      "redistribution",
                                                      "proof",
                                                      "source_proof",
                                                      "domain_suffixes",
                                                      "exception_hosts",
                                                      "ip_cidrs",
                                                      "formats"};
  // A rule that starts to read another top-level member needs its name added to kRead. Without it
  // the reader drops the member and the rule sees it as absent, though the asset holds it.
  std::optional<Json> read = _readAssetJson(bytes, &kRead);
  if (!read) {
    // The second parser decides whatever the first one did not read. If it accepts the text, its
    // tree holds all members, and those outside kRead are simply not looked at.
    auto parsed = base::json::parse(bytes);
    if (!parsed.ok()) fail(notJson + parsed.error().message());
    read = std::move(*parsed);
  }
  Json& document = *read;
  if (!document.is_object()) fail("routing asset must be a JSON object");

  const Json* profileId = member(document, "profile_id");
  // Ties the content to the asset set that was asked for, so that well-formed bytes of another set
  // are refused. An absent member shows as "actual=null" in the message.
  if (!isString(profileId, assetSetId)) {
    fail("routing asset profile_id mismatch: expected=" + std::string(assetSetId) +
         " actual=" + valueText(profileId));
  }
  const Json* version = member(document, "version");
  if (!isNumber(version, expectedVersion)) {
    fail("routing asset version mismatch: expected=" + std::to_string(expectedVersion) +
         " actual=" + valueText(version));
  }
  const Json* mode = member(document, "mode");
  if (mode == nullptr || !mode->is_string()) fail("routing asset mode is required");
  // Another schema, or none, is not an error in itself: the metadata checks are skipped, and the
  // document then fails only if it carries formats.
  const bool signedPolicy = isString(member(document, "schema"), kSignedSchema);
  if (signedPolicy) _validateSignedAssetPolicyMetadata(document, assetSetId);

  const Strings suffixes = _requiredStringList(document, "domain_suffixes");
  const Strings hosts = _requiredStringList(document, "exception_hosts");
  const Strings cidrs = _requiredStringList(document, "ip_cidrs");
  // Done on the lists as the document gives them, before RoutingConfig reads them, so the check
  // does not depend on what that reading does with repeats.
  _rejectDuplicateCanonicalValues(suffixes, _engineDomainSuffix, "domain_suffixes");
  _rejectDuplicateCanonicalValues(hosts, lowerTrimmed, "exception_hosts");
  _rejectDuplicateCanonicalValues(cidrs, lowerTrimmed, "ip_cidrs");

  const std::string& modeText = mode->get_ref<const std::string&>();
  // Puts the asset's values into the shape of a routing config, so that the mode and selectors are
  // read by the same code as a runtime configuration. The bypass default is true only for the mode
  // text "smart_tunnel".
  runtime::JsonValue routing = runtime::jsonObject();
  runtime::putMember(routing, "mode", runtime::jsonString(modeText));
  runtime::putMember(routing, "allow_lan", runtime::jsonBoolean(false));
  runtime::putMember(routing, "domestic_bypass_default",
                     runtime::jsonBoolean(modeText == "smart_tunnel"));
  runtime::putMember(routing, "domestic_domain_suffixes", stringListValue(suffixes));
  runtime::putMember(routing, "domestic_exception_hosts", stringListValue(hosts));
  runtime::putMember(routing, "domestic_ip_cidrs", stringListValue(cidrs));
  runtime::RoutingConfig config = runtime::RoutingConfig::fromJson(routing);

  RoutingAssetRules rules;
  rules.mode = config.mode;
  // The lists are taken back from the config and not from the document, so the formats are
  // compared with the values that the caller will receive.
  rules.domainSuffixes = std::move(config.domesticDomainSuffixes);
  rules.exceptionHosts = std::move(config.domesticExceptionHosts);
  rules.ipCidrs = std::move(config.domesticIpCidrs);
  // One entry in any of the three lists is enough. Other modes may come with all three empty.
  if (rules.mode == RoutingMode::smartTunnel && !rules.hasDomesticBypassSelectors()) {
    fail("smart routing asset must include domestic bypass selectors");
  }
  // Comes last because it takes formats out of the document, and because the selectors refer to
  // the mode and lists of rules, which have to be complete by now. The temporary lives until the
  // call returns, which is as long as its references are used.
  rules.formats = _validateAndCopyOptionalEngineFormats(
      document, signedPolicy,
      CanonicalSelectors{rules.mode, rules.domainSuffixes, rules.exceptionHosts, rules.ipCidrs});
  return rules;
}

}  // namespace clientcore::vpn

#pragma once

// A strict JSON reader over the raw text that keeps what a converting parser loses: the literal
// text of every number (so 1, 1.0 and 1e0 stay apart), where each value stands in the text, and
// every member in the order written. Used where a value must be compared or passed on exactly as
// it was written (signed bundles, raw members of strict readers).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::json {

enum class TokenType {
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
  kName,    // a member name; text holds it with escapes resolved
  kString,  // text holds the string with escapes resolved
  kNumber,  // text holds the literal exactly as written
  kTrue,
  kFalse,
  kNull,
};

struct Token {
  TokenType type = TokenType::kNull;
  std::string text;
  // Byte span of the token in the source text: for kBeginObject/kBeginArray only the bracket.
  size_t offset = 0;
  size_t end = 0;
};

// Deepest nesting of arrays and objects the readers accept by default.
inline constexpr size_t kMaxTokenDepth = 10000;

// Reads one JSON value token by token, checking the grammar of RFC 8259 as it goes: no comments,
// no trailing commas, numbers without leading zeros or "+", strings of valid UTF-8 without raw
// control characters, escapes that form valid code points (a lone surrogate is refused).
class TokenReader {
 public:
  explicit TokenReader(std::string_view text, size_t maxDepth = kMaxTokenDepth);

  // The next token of the value. After the value is complete, fails with "end of JSON value".
  Result<Token> next();

  // Reads the whole value that starts at the current position (the next token must begin a
  // value: not a name or a closing bracket) and returns its exact text, white space around it
  // excluded.
  Result<std::string_view> nextRawValue();

  // Whether the top-level value has been read completely.
  bool done() const;

  // Current nesting depth (0 outside any container).
  size_t depth() const { return stack_.size(); }

  // After the value: succeeds when only JSON white space (space, tab, CR, LF) remains, else
  // fails with "trailing data after JSON value".
  Status finish();

  std::string_view text() const { return text_; }

 private:
  enum class Expect { kValue, kNameOrEnd, kName, kCommaOrEnd, kElementOrEnd, kDone };
  Error syntaxError(std::string_view what) const;
  void skipSpace();
  Result<Token> readScalarOrOpen(size_t start);
  Status readString(std::string& out);
  Status readNumber(std::string& out);
  Status readLiteral(std::string_view word);
  void valueDone();

  std::string_view text_;
  size_t maxDepth_;
  size_t pos_ = 0;
  Expect expect_ = Expect::kValue;
  std::vector<char> stack_;  // '{' or '['
};

enum class DuplicateMembers {
  kKeepLast,  // a repeated name replaces the earlier value and takes the later position
  kRefuse,    // a repeated name (exact, case-sensitive) is an error
};

struct ReadOptions {
  DuplicateMembers duplicates = DuplicateMembers::kKeepLast;
  size_t maxDepth = kMaxTokenDepth;
};

enum class ValueKind { kNull, kBool, kNumber, kString, kArray, kObject };

struct Member;

// One JSON value as written.
struct Value {
  ValueKind kind = ValueKind::kNull;
  bool boolean = false;
  // A string with its escapes resolved, or a number's literal text.
  std::string text;
  std::vector<Value> elements;
  std::vector<Member> members;
  // Byte span of the value in the text it was read from.
  size_t offset = 0;
  size_t size = 0;

  bool isNull() const { return kind == ValueKind::kNull; }
  bool isObject() const { return kind == ValueKind::kObject; }
  bool isArray() const { return kind == ValueKind::kArray; }
  bool isString() const { return kind == ValueKind::kString; }
  bool isNumber() const { return kind == ValueKind::kNumber; }
  bool isBool() const { return kind == ValueKind::kBool; }

  // The member named exactly name (letter case counts), or null.
  const Value* member(std::string_view name) const;

  // The value's text exactly as it stands in source (the text it was read from).
  std::string_view raw(std::string_view source) const { return source.substr(offset, size); }

  // A number written as an integer (no fraction, no exponent) that fits in 64 bits.
  std::optional<int64_t> asInt64() const;
};

struct Member {
  std::string name;
  Value value;
};

// Reads exactly one JSON value followed by nothing but white space.
Result<Value> readValue(std::string_view text, ReadOptions options = {});

// Reads one value from the reader's current position (as TokenReader::nextRawValue does), building
// the tree; the caller decides what may follow it.
Result<Value> readValue(TokenReader& reader, DuplicateMembers duplicates);

// Writes a value compactly with every number as its literal text, members in their order and
// strings escaped only where JSON requires it ("/" and non-ASCII stay as they are). Text read and
// written back keeps the number forms a signature was made over.
std::string writeLiteral(const Value& value);

}  // namespace base::json

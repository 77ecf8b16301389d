/*
 * Reads JSON text through a state machine that yields tokens, raw slices or a tree, and writes a
 * tree back as text. In TokenReader, expect_ says what the grammar allows next, stack_ holds the
 * open brackets, and next() moves pos_ forward using both. readValue calls next() until the depth
 * is back where it began, copying literal text and byte spans into the nodes; the overload that
 * takes text then calls finish() to refuse anything left over. Reading and writing both keep their
 * own stacks, so nesting does not turn into call depth.
 */
#include "base/json/tokens.h"

#include <unordered_map>

namespace base::json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits the code point into 6-bit groups behind a lead byte: 0x20AC becomes E2 82 AC. Surrogates
// are not checked here; readString refuses them before calling.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at s[pos] (shortest form, no surrogates, at most
// U+10FFFF), or 0 when it is not one.
size_t utf8SequenceLength(std::string_view s, size_t pos) {
  // Past the end this reads as 0, which is no continuation byte, so a sequence cut off by the end
  // of the text gives 0.
  auto byte = [&](size_t i) -> uint8_t {
    return i < s.size() ? static_cast<uint8_t>(s[i]) : uint8_t{0};
  };
  auto cont = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
  const uint8_t b0 = byte(pos);
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2. An ASCII
  // byte also falls through to 0; readString handles those before it calls.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(pos + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const uint8_t b1 = byte(pos + 1);
    // After E0 a second byte below A0 would encode less than U+0800, an overlong form; after ED
    // one from A0 up would encode a surrogate.
    if (b0 == 0xE0 && b1 < 0xA0) return 0;
    if (b0 == 0xED && b1 >= 0xA0) return 0;
    return cont(pos + 1) && cont(pos + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const uint8_t b1 = byte(pos + 1);
    // F0 needs a second byte of at least 90 to reach U+10000, and F4 one below 90 to stay within
    // U+10FFFF.
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 >= 0x90) return 0;
    return cont(pos + 1) && cont(pos + 2) && cont(pos + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

TokenReader::TokenReader(std::string_view text, size_t maxDepth)
    : text_(text), maxDepth_(maxDepth) {}

// The offset is wherever pos_ stands at the call, which can be past the offending byte: for an
// unknown escape it follows the escape letter.
Error TokenReader::syntaxError(std::string_view what) const {
  return Error("invalid JSON: " + std::string(what) + " at offset " + std::to_string(pos_));
}

void TokenReader::skipSpace() {
  while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
}

bool TokenReader::done() const { return expect_ == Expect::kDone; }

void TokenReader::valueDone() { expect_ = stack_.empty() ? Expect::kDone : Expect::kCommaOrEnd; }

Result<Token> TokenReader::next() {
  if (expect_ == Expect::kDone) return Error("end of JSON value");
  skipSpace();
  if (pos_ >= text_.size()) return syntaxError("unexpected end of input");
  const size_t start = pos_;
  const char c = text_[pos_];
  Token token;
  token.offset = start;

  // The pop must come before valueDone(), which looks at the stack to tell whether the closed
  // container was the outermost one.
  auto close = [&](TokenType type) -> Result<Token> {
    ++pos_;
    stack_.pop_back();
    token.type = type;
    token.end = pos_;
    valueDone();
    return token;
  };

  switch (expect_) {
    case Expect::kNameOrEnd:
      // Only the state right after '{' accepts '}' here. After a comma the state is kName, so
      // {"a":1,} is refused.
      if (c == '}') return close(TokenType::kEndObject);
      [[fallthrough]];
    case Expect::kName: {
      if (c != '"') return syntaxError("expected a member name");
      ++pos_;
      if (auto s = readString(token.text); !s) return s.error();
      token.type = TokenType::kName;
      token.end = pos_;
      // The colon is consumed together with the name, but token.end is already set, so the name's
      // span leaves it out.
      skipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') {
        return syntaxError("expected ':' after a member name");
      }
      ++pos_;
      expect_ = Expect::kValue;
      return token;
    }
    case Expect::kCommaOrEnd: {
      const char open = stack_.back();
      // The bracket must match the innermost open one; in [1} the brace matches neither test and
      // fails as a missing comma.
      if (c == '}' && open == '{') return close(TokenType::kEndObject);
      if (c == ']' && open == '[') return close(TokenType::kEndArray);
      if (c != ',') return syntaxError("expected ',' or the end of the container");
      ++pos_;
      expect_ = open == '{' ? Expect::kName : Expect::kValue;
      // Recurses one level at most, since expect_ is now kName or kValue and neither leads back to
      // this case. The token returned starts after the comma and any space.
      return next();
    }
    case Expect::kElementOrEnd:
      // An empty array may close here; after a comma the state is kValue instead, so [1,] fails
      // with "expected a value".
      if (c == ']') return close(TokenType::kEndArray);
      return readScalarOrOpen(start);
    case Expect::kValue:
      return readScalarOrOpen(start);
    case Expect::kDone:
      break;
  }
  return syntaxError("unexpected state");
}

// Expects pos_ on the first byte of the value, with space already skipped. A container yields just
// its bracket and sets what may follow; a scalar is read whole and then counts as a finished
// value.
Result<Token> TokenReader::readScalarOrOpen(size_t start) {
  Token token;
  token.offset = start;
  const char c = text_[pos_];
  if (c == '{' || c == '[') {
    // Compared before the push, so maxDepth_ containers may be open at once and a limit of 0
    // leaves only scalars.
    if (stack_.size() >= maxDepth_) return syntaxError("nesting too deep");
    ++pos_;
    stack_.push_back(c);
    token.type = c == '{' ? TokenType::kBeginObject : TokenType::kBeginArray;
    token.end = pos_;
    expect_ = c == '{' ? Expect::kNameOrEnd : Expect::kElementOrEnd;
    return token;
  }
  Status s;
  if (c == '"') {
    ++pos_;
    token.type = TokenType::kString;
    s = readString(token.text);
  } else if (c == '-' || isDigit(c)) {
    token.type = TokenType::kNumber;
    s = readNumber(token.text);
  } else if (c == 't') {
    token.type = TokenType::kTrue;
    s = readLiteral("true");
  } else if (c == 'f') {
    token.type = TokenType::kFalse;
    s = readLiteral("false");
  } else if (c == 'n') {
    token.type = TokenType::kNull;
    s = readLiteral("null");
  } else {
    return syntaxError("expected a value");
  }
  if (!s) return s.error();
  token.end = pos_;
  valueDone();
  return token;
}

// Starts just after the opening quote and stops just after the closing one, appending the decoded
// text to out. On failure out may hold the part decoded so far.
Status TokenReader::readString(std::string& out) {
  while (true) {
    if (pos_ >= text_.size()) return syntaxError("unterminated string");
    const char c = text_[pos_];
    // Compared as unsigned, because bytes from 0x80 up would be negative where char is signed and
    // would pass for control characters.
    const auto u = static_cast<uint8_t>(c);
    if (c == '"') {
      ++pos_;
      return Status::success();
    }
    if (u < 0x20) return syntaxError("control character in string");
    if (u >= 0x80) {
      const size_t n = utf8SequenceLength(text_, pos_);
      if (n == 0) return syntaxError("invalid UTF-8 in string");
      out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    if (c != '\\') {
      out += c;
      ++pos_;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return syntaxError("unterminated string");
    const char e = text_[pos_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // Moves pos_ only when all four digits are valid, so a failure is reported at the start of
        // the digits.
        auto hex4 = [&]() -> std::optional<uint32_t> {
          if (pos_ + 4 > text_.size()) return std::nullopt;
          uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(text_[pos_ + i]);
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<uint32_t>(d);
          }
          pos_ += 4;
          return v;
        };
        auto first = hex4();
        if (!first) return syntaxError("invalid \\u escape");
        uint32_t cp = *first;
        // A low surrogate may only come second in a pair, so one found first has no partner.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return syntaxError("lone surrogate in \\u escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") return syntaxError("lone surrogate in \\u escape");
          pos_ += 2;
          auto second = hex4();
          if (!second || *second < 0xDC00 || *second > 0xDFFF) {
            return syntaxError("lone surrogate in \\u escape");
          }
          // Each half carries 10 bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        appendUtf8(out, cp);
        break;
      }
      default:
        return syntaxError("invalid escape in string");
    }
  }
}

// The caller has seen a '-' or a digit at pos_. Each part needs at least one digit, so "-", "1."
// and "1e" fail.
Status TokenReader::readNumber(std::string& out) {
  const size_t start = pos_;
  auto digits = [&]() {
    const size_t from = pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    return pos_ - from;
  };
  if (text_[pos_] == '-') ++pos_;
  // A leading zero ends the integer part. For 01 the token is 0, and the 1 left behind is refused
  // by the next step: a missing comma inside a container, trailing data in finish() at the top.
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else if (digits() == 0) {
    return syntaxError("invalid number");
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (digits() == 0) return syntaxError("invalid number");
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (digits() == 0) return syntaxError("invalid number");
  }
  out.assign(text_.substr(start, pos_ - start));
  return Status::success();
}

Status TokenReader::readLiteral(std::string_view word) {
  // Compares just the word's own length; in truex the token is true and the x is refused by
  // whatever reads next.
  if (text_.substr(pos_, word.size()) != word) return syntaxError("invalid literal");
  pos_ += word.size();
  return Status::success();
}

Result<std::string_view> TokenReader::nextRawValue() {
  // Taken before the first token, so a scalar leaves the depth unchanged and skips the loop, while
  // a container runs it up to its own closing bracket.
  const size_t depth = stack_.size();
  auto first = next();
  if (!first) return first.error();
  const TokenType t = first->type;
  // The token has been consumed by now, so after this error the reader does not stand where it did
  // before the call.
  if (t == TokenType::kName || t == TokenType::kEndObject || t == TokenType::kEndArray) {
    return syntaxError("expected a value");
  }
  size_t end = first->end;
  while (stack_.size() > depth) {
    auto tok = next();
    if (!tok) return tok.error();
    end = tok->end;
  }
  // The slice runs from the first token to the last, inner space included: [1, 2] comes back with
  // its blank. It views the caller's text and must not outlive it.
  return text_.substr(first->offset, end - first->offset);
}

Status TokenReader::finish() {
  if (expect_ != Expect::kDone) return syntaxError("value not complete");
  skipSpace();
  if (pos_ != text_.size()) return Error("trailing data after JSON value");
  return Status::success();
}

const Value* Value::member(std::string_view name) const {
  for (const auto& m : members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

std::optional<int64_t> Value::asInt64() const {
  if (kind != ValueKind::kNumber) return std::nullopt;
  // A fraction or exponent disqualifies the literal even when the value is whole, so 1.0 and 1e0
  // give nothing.
  if (text.find_first_of(".eE") != std::string::npos) return std::nullopt;
  const bool negative = text[0] == '-';
  uint64_t magnitude = 0;
  for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    const uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // Tests for overflow before multiplying. With magnitude 1844674407370955161 a next digit of 5
    // just fits in 64 unsigned bits, and 6 is refused.
    if (magnitude > (UINT64_MAX - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    // The magnitude 2^63 has no positive int64_t to negate, so INT64_MIN is returned directly.
    return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

Result<Value> readValue(TokenReader& reader, DuplicateMembers duplicates) {
  // Built without recursion so that the nesting limit, not the stack, bounds the depth.
  struct Open {
    // Stays valid while the container is open: only the innermost container's list grows, and the
    // elements it may move are complete.
    Value* value;
    std::unordered_map<std::string, size_t> names;  // member name -> index, objects only
    std::vector<bool> replaced;                     // members overtaken by a later duplicate
  };
  Value root;
  std::vector<Open> open;
  std::string pendingName;
  // The reader may already be inside a container, so the loop ends on return to this depth rather
  // than at 0.
  const size_t baseDepth = reader.depth();

  auto slot = [&](const Token& tok) -> Result<Value*> {
    if (open.empty()) return &root;
    Open& top = open.back();
    if (top.value->kind == ValueKind::kArray) {
      top.value->elements.emplace_back();
      return &top.value->elements.back();
    }
    auto [it, fresh] = top.names.try_emplace(pendingName, top.value->members.size());
    if (!fresh) {
      if (duplicates == DuplicateMembers::kRefuse) {
        return Error("invalid JSON: duplicate member \"" + pendingName + "\" at offset " +
                     std::to_string(tok.offset));
      }
      // Marked, not erased, because erasing would shift the indexes kept in names. For a, b, a the
      // flags become true, false, false and a now maps to 2; the close of the object then keeps b,
      // a.
      top.replaced[it->second] = true;
      it->second = top.value->members.size();
    }
    top.value->members.push_back(Member{std::move(pendingName), Value{}});
    top.replaced.push_back(false);
    return &top.value->members.back().value;
  };

  bool first = true;
  do {
    auto tok = reader.next();
    if (!tok) return tok.error();
    // Needed for the first token alone: later names and closing brackets belong to containers
    // opened in this loop, so open.back() exists for them.
    if (first && (tok->type == TokenType::kName || tok->type == TokenType::kEndObject ||
                  tok->type == TokenType::kEndArray)) {
      return Error("invalid JSON: expected a value at offset " + std::to_string(tok->offset));
    }
    first = false;
    switch (tok->type) {
      case TokenType::kName:
        pendingName = std::move(tok->text);
        continue;
      case TokenType::kEndObject: {
        Open& top = open.back();
        if (duplicates == DuplicateMembers::kKeepLast &&
            top.names.size() < top.value->members.size()) {
          std::vector<Member> kept;
          kept.reserve(top.names.size());
          for (size_t i = 0; i < top.value->members.size(); ++i) {
            if (!top.replaced[i]) kept.push_back(std::move(top.value->members[i]));
          }
          top.value->members = std::move(kept);
        }
        // Replaces the size set at the opening bracket, so the span now covers the whole object.
        // The continue goes to the loop's depth test, which ends the read if this was the
        // outermost container.
        top.value->size = tok->end - top.value->offset;
        open.pop_back();
        continue;
      }
      case TokenType::kEndArray:
        open.back().value->size = tok->end - open.back().value->offset;
        open.pop_back();
        continue;
      default:
        break;
    }
    auto target = slot(*tok);
    if (!target) return target.error();
    Value& v = **target;
    v.offset = tok->offset;
    v.size = tok->end - tok->offset;
    switch (tok->type) {
      case TokenType::kBeginObject:
        v.kind = ValueKind::kObject;
        open.push_back(Open{&v, {}, {}});
        break;
      case TokenType::kBeginArray:
        v.kind = ValueKind::kArray;
        open.push_back(Open{&v, {}, {}});
        break;
      case TokenType::kString:
        v.kind = ValueKind::kString;
        v.text = std::move(tok->text);
        break;
      case TokenType::kNumber:
        v.kind = ValueKind::kNumber;
        v.text = std::move(tok->text);
        break;
      case TokenType::kTrue:
      case TokenType::kFalse:
        v.kind = ValueKind::kBool;
        v.boolean = tok->type == TokenType::kTrue;
        break;
      default:
        break;
    }
  } while (reader.depth() > baseDepth);
  return root;
}

Result<Value> readValue(std::string_view text, ReadOptions options) {
  TokenReader reader(text, options.maxDepth);
  auto value = readValue(reader, options.duplicates);
  if (!value) return value;
  if (auto s = reader.finish(); !s) return s.error();
  return value;
}

namespace {

void writeString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string writeLiteral(const Value& value) {
  // Iterative, as the reader is: a value nested to the reader's depth limit must not exhaust the
  // stack of a worker thread.
  struct Frame {
    const Value* container;
    size_t next;
  };
  std::string out;
  std::vector<Frame> stack;
  // Non-null means a value waits to be written; null means the innermost open container goes on
  // with its next child.
  const Value* current = &value;
  for (;;) {
    if (current != nullptr) {
      switch (current->kind) {
        case ValueKind::kNull:
          out += "null";
          break;
        case ValueKind::kBool:
          out += current->boolean ? "true" : "false";
          break;
        case ValueKind::kNumber:
          out += current->text;
          break;
        case ValueKind::kString:
          writeString(out, current->text);
          break;
        case ValueKind::kArray:
          out += '[';
          stack.push_back({current, 0});
          break;
        case ValueKind::kObject:
          out += '{';
          stack.push_back({current, 0});
          break;
      }
      current = nullptr;
    }
    if (stack.empty()) break;
    Frame& top = stack.back();
    const bool isArray = top.container->kind == ValueKind::kArray;
    const size_t count = isArray ? top.container->elements.size() : top.container->members.size();
    // Tested before the comma and the child, so an empty container closes at once as [] or {}.
    if (top.next == count) {
      out += isArray ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out += ',';
    if (isArray) {
      current = &top.container->elements[top.next];
    } else {
      const Member& m = top.container->members[top.next];
      writeString(out, m.name);
      out += ':';
      current = &m.value;
    }
    // Advanced before the child is written, since a child container pushes a frame and may move
    // the one top refers to.
    ++top.next;
  }
  return out;
}

}  // namespace base::json

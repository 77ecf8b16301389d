#include "client/src/core/text/js_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace clientcore::text {

namespace {

// ECMAScript's white space and line terminators, the members of \s.
constexpr std::string_view kJsSpace =
    "\\t\\n\\x0B\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}";

std::string translate(std::string_view pattern) {
  std::string out;
  bool inClass = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      char n = pattern[++i];
      if (n == 's') {
        out += inClass ? std::string(kJsSpace) : "[" + std::string(kJsSpace) + "]";
      } else if (n == 'S' && !inClass) {
        out += "[^" + std::string(kJsSpace) + "]";
      } else if (n == 'S') {
        throw std::invalid_argument("\\S inside a character class is not supported");
      } else {
        out += c;
        out += n;
      }
      continue;
    }
    if (c == '[' && !inClass) {
      inClass = true;
      out += c;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      continue;
    }
    if (c == ']' && inClass) inClass = false;
    out += c;
  }
  return out;
}

// Bounds of one search. The match limit counts backtracking steps from one start position,
// the depth limit nested backtracking frames; both are far above what the client's patterns
// need on the texts they see (at most some tens of KiB) and far below what takes long.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 100'000;

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

}  // namespace

struct JsRegex::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Compiled() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }

  // One search from start: whether it matched; throws RegexMatchError when PCRE2 gave up.
  bool match(std::string_view text, size_t start, pcre2_match_data* md) const {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, md,
                         context);
    // The compiled form runs on a small stack of its own; where that is too small the
    // interpreter, bounded by the depth limit, answers instead, as it did before.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start,
                       PCRE2_NO_JIT, md, context);
    }
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    throw RegexMatchError(std::string("regular expression search failed: ") +
                          reinterpret_cast<const char*>(message));
  }

  MatchData matchData() const {
    MatchData md(pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
    if (!md) throw std::bad_alloc();
    return md;
  }
};

JsRegex::JsRegex(std::string_view pattern, Flags flags) : compiled_(std::make_unique<Compiled>()) {
  std::string translated = translate(pattern);
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (flags.caseInsensitive) options |= PCRE2_CASELESS;
  if (flags.multiline) options |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE offset = 0;
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()),
                                  translated.size(), options, &error, &offset, nullptr);
  if (compiled_->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::invalid_argument("bad pattern at " + std::to_string(offset) + ": " +
                                reinterpret_cast<const char*>(message));
  }
  // Compiled to machine code where the platform allows; the redaction rules run a score of
  // patterns over every line of a diagnostics export. Without it the interpreter answers.
  (void)pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);
  compiled_->context = pcre2_match_context_create(nullptr);
  if (compiled_->context == nullptr) throw std::bad_alloc();
  pcre2_set_match_limit(compiled_->context, kMatchLimit);
  pcre2_set_depth_limit(compiled_->context, kDepthLimit);
}

JsRegex::~JsRegex() = default;

bool JsRegex::search(std::string_view text) const {
  MatchData md = compiled_->matchData();
  return compiled_->match(text, 0, md.get());
}

std::string JsRegex::replaceAll(std::string_view text,
                                const std::function<std::string(const RegexMatch&)>& fn) const {
  MatchData md = compiled_->matchData();
  std::string out;
  size_t copiedUpTo = 0;
  size_t start = 0;
  while (start <= text.size()) {
    if (!compiled_->match(text, start, md.get())) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    uint32_t pairs = pcre2_get_ovector_count(md.get());
    RegexMatch m;
    m.whole = text.substr(ov[0], ov[1] - ov[0]);
    for (uint32_t g = 1; g < pairs; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) {
        m.groups.emplace_back(std::nullopt);
      } else {
        m.groups.emplace_back(text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
      }
    }
    out.append(text.substr(copiedUpTo, ov[0] - copiedUpTo));
    out += fn(m);
    copiedUpTo = ov[1];
    if (ov[1] == ov[0]) {
      // An empty match: copy one character and go on after it.
      if (ov[1] >= text.size()) break;
      size_t next = ov[1] + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      out.append(text.substr(ov[1], next - ov[1]));
      copiedUpTo = next;
      start = next;
    } else {
      start = ov[1];
    }
  }
  out.append(text.substr(std::min(copiedUpTo, text.size())));
  return out;
}

std::string JsRegex::replaceAll(std::string_view text, std::string_view replacement) const {
  return replaceAll(text, [replacement](const RegexMatch& m) {
    std::string out;
    for (size_t i = 0; i < replacement.size(); ++i) {
      if (replacement[i] == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '1' &&
          replacement[i + 1] <= '9') {
        out += m.group(static_cast<size_t>(replacement[++i] - '0'));
      } else {
        out += replacement[i];
      }
    }
    return out;
  });
}

}  // namespace clientcore::text

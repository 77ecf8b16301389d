#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace clientcore::text {

// One match of a JsRegex: the whole match and its groups (none for a group that did not take part).
struct RegexMatch {
  std::string_view whole;
  std::vector<std::optional<std::string_view>> groups;  // groups[0] is group 1
  std::string_view group(size_t n) const {
    return n >= 1 && n <= groups.size() && groups[n - 1] ? *groups[n - 1] : std::string_view();
  }
};

// A regular expression written in the ECMAScript dialect, run by PCRE2 (which also gives us
// look-around). \s means the ECMAScript white-space set, \b and \w stay ASCII as in ECMAScript
// without its Unicode flag. Text is UTF-8; malformed bytes never match a character class.
struct RegexFlags {
  bool caseInsensitive = false;
  bool multiline = false;
};

// A search PCRE2 gave up on: the pattern backtracked or nested past the limits on this text (or
// the engine failed otherwise). Nothing is known about matches from there on, so the caller
// decides what the text is worth.
class RegexMatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every search is bounded: a pattern that backtracks catastrophically on some input ends with a
// RegexMatchError instead of running for minutes.
class JsRegex {
 public:
  using Flags = RegexFlags;
  // Throws std::invalid_argument for a pattern PCRE2 refuses (a programming error).
  explicit JsRegex(std::string_view pattern, RegexFlags flags = RegexFlags());
  ~JsRegex();
  JsRegex(const JsRegex&) = delete;
  JsRegex& operator=(const JsRegex&) = delete;

  // Throws RegexMatchError when the search is given up (never for "no match").
  bool search(std::string_view text) const;
  // Replaces every non-overlapping match, left to right, by what fn gives for it. Throws
  // RegexMatchError when a search is given up, rather than returning a text replaced only in part.
  std::string replaceAll(std::string_view text,
                         const std::function<std::string(const RegexMatch&)>& fn) const;
  // The same with a replacement text in which $1 to $9 stand for groups.
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace clientcore::text

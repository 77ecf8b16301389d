/*
 * Encodes one label by copying its ASCII characters first and then describing where each remaining
 * code point is inserted. Rounds go through the non-ASCII code points in ascending order; delta
 * counts the insertion positions skipped since the last one, is written as variable-length base-36
 * digits, and adapt() retunes the digit thresholds after each insertion.
 */
#include "client/src/core/runtime/punycode.h"

#include <cstdint>

namespace clientcore::runtime {

namespace {

constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 128;
constexpr uint32_t kMaxInt = 0x7FFFFFFF;

char digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

uint32_t adapt(uint32_t delta, uint32_t numPoints, bool firstTime) {
  delta = firstTime ? delta / kDamp : delta / 2;
  delta += delta / numPoints;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

}  // namespace

std::optional<std::string> punycodeEncode(const std::u32string& input) {
  std::string output;
  for (char32_t c : input) {
    if (c < 0x80) output += static_cast<char>(c);
  }
  const auto basicCount = static_cast<uint32_t>(output.size());
  uint32_t handled = basicCount;
  // The separator follows any ASCII part, so "abc" gives "abc-", while a lone U+00FC gives "tda"
  // with no hyphen.
  if (basicCount > 0) output += '-';
  uint32_t n = kInitialN;
  uint32_t delta = 0;
  uint32_t bias = kInitialBias;
  while (handled < input.size()) {
    uint32_t m = kMaxInt;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // Tested by division before the multiplication below, because the unsigned product would wrap
    // silently instead of failing.
    if (m - n > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n) {
        if (delta == kMaxInt) return std::nullopt;
        ++delta;
      }
      if (c == n) {
        uint32_t q = delta;
        for (uint32_t k = kBase;; k += kBase) {
          const uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
          if (q < t) break;
          output += digit(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        output += digit(q);
        bias = adapt(delta, handled + 1, handled == basicCount);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return output;
}

}  // namespace clientcore::runtime

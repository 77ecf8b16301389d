#pragma once

#include <optional>
#include <string>

namespace clientcore::runtime {

// RFC 3492 Punycode of one label's code points (base 36, tmin 1, tmax 26, skew 38, damp 700,
// initial bias 72, initial n 128), without the "xn--" prefix. None when a delta overflows.
std::optional<std::string> punycodeEncode(const std::u32string& label);

}  // namespace clientcore::runtime

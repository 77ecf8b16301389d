#pragma once

// Small character and name checks shared by the model's validators.

#include <string_view>

namespace desktopruntime {

inline bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

inline bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// At least two dot-separated labels, each 1 to 63 bytes of ASCII letters, digits and "-", not
// beginning or ending with "-".
bool hasHostNameLabels(std::string_view name);

}  // namespace desktopruntime

#pragma once

// The rules a user's own server must pass that both the daemon's private-profile reader and the
// client's import apply: one copy, so a profile the import saves is one the daemon will run.
// Plain values in, base's errors out; the daemon's messages are the ones written here.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace profilerules {

// Character classes the rules are written in.
inline bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

inline bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// At least two dot-separated labels, each 1 to 63 bytes of ASCII letters, digits and "-", not
// beginning or ending with "-".
bool hasHostNameLabels(std::string_view name);

// A REALITY server name: after trimming, 1 to 253 bytes without "/", ":", "\", blanks or line
// breaks, not an IP literal, and at least two labels (so no final dot).
bool isSafeRealityServerName(std::string_view text);

// A REALITY public key as written: exactly 43 bytes of the base64url alphabet, no padding (the
// X25519 key's text form; it is not decoded here).
bool isRealityPublicKeyText(std::string_view text);

// An AmneziaWG "cps" instruction (i1 to i5), named `name` in the messages: after trimming,
// empty, or at most 4096 bytes without control characters that are one contiguous run of tags
// ("<b 0x..>", "<r n>", "<rc n>", "<rd n>", "<t>") of at most 1280 bytes in all.
base::Status validateAWGInstruction(std::string_view name, std::string_view text);
// The byte count of one tag's text (between the brackets, trimmed).
base::Result<int64_t> parseAWGCPSTagBytes(std::string_view tag);
// "0x" and 2 to 2000 hexadecimal digits, even in number: the count of bytes.
base::Result<int64_t> parseAWGStaticBytesTag(std::string_view word);
// A decimal size of 0 to 1000.
base::Result<int64_t> parseAWGCPSSize(std::string_view word);

}  // namespace profilerules

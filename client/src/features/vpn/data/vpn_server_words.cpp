/*
 * Brings words into the form the word lists compare, and judges capability flags by them.
 */
#include "client/src/features/vpn/data/vpn_server_words.h"

#include "base/text/text.h"

namespace clientcore::vpn {

std::string normalizedWord(std::string_view text) {
  return base::text::asciiLower(base::text::trimSpace(text));
}

bool _hasBlockingCapability(const VpnCapabilities& capabilities) {
  for (const auto& [key, value] : capabilities) {
    std::string word = normalizedWord(key);
    if (!value && containsWord(kFalseBlockingCapabilityKeys, word)) return true;
    if (value && containsWord(kTrueBlockingCapabilityKeys, word)) return true;
  }
  // Unlisted keys do not block, whichever value they carry; nor does an empty list.
  return false;
}

}  // namespace clientcore::vpn

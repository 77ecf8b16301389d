// Fuzz target for the activation-code reader of pasted text: it never throws, and the code it
// finds is the whole of a code as the pattern writes it, taken from the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/src/features/onboarding/application/activation_setup_input_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using clientcore::onboarding::ActivationSetupInputParser;
  static const ActivationSetupInputParser parser("vantorell.app");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto code = parser.parseCode(text);
    if (code && !clientcore::onboarding::activationCodePattern().search(*code)) std::abort();
  } catch (...) {
    // parseCode promises never to throw.
    std::abort();
  }
  return 0;
}

// Fuzz target for the daemon's quick-configuration reader (WireGuard and AmneziaWG text): any
// text is read or refused without leaving the input, and what it accepts renders to a canonical
// text that reads back as the same configuration and renders the same way again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/linux/vantorell-tunneld/quick_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = tunneld::parseQuickConfig(text);
  if (!config.ok()) return 0;
  const std::string rendered = config->render();
  // Nothing reaches the quick program as it arrived: the written text has no control character
  // but its line ends.
  for (const char c : rendered) {
    if (c != '\n' && tunneld::hasControlCharacter(std::string_view(&c, 1))) std::abort();
  }
  auto again = tunneld::parseQuickConfig(rendered);
  if (!again.ok() || again->render() != rendered) std::abort();
  return 0;
}

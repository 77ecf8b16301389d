// libFuzzer target: the first byte picks the reader. Arbitrary JSON must end in a bundle or in the
// one format error; arbitrary text must end in site rules or a site-rules error. Any other
// exception, a crash or a sanitizer report is a fault.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json/tokens.h"
#include "client/src/core/runtime/local_site_rules.h"
#include "client/src/core/runtime/runtime_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace clientcore::runtime;
  if (data[0] % 2 == 0) {
    auto value = base::json::readValue(text);
    if (!value.ok()) return 0;
    try {
      const RuntimeConfig config = RuntimeConfig::fromJson(*value, "https://assets.vantorell.net");
      // What was read must write and read back to an equal record.
      if (!(RuntimeConfig::fromJson(config.toJson(), "https://assets.vantorell.net") == config))
        __builtin_trap();
    } catch (const FormatException&) {
    }
  } else {
    try {
      const LocalSiteRules rules = LocalSiteRules::fromText(text, LocalSiteRulesMode::exceptions);
      if (!(LocalSiteRules::fromText(rules.toText(), LocalSiteRulesMode::exceptions)
                .toJson()
                .members.size() == 3)) {
        __builtin_trap();
      }
    } catch (const LocalSiteRulesException&) {
    }
  }
  return 0;
}

// Fuzz target for the diagnostics redaction. The first byte picks the reader: even, the text
// form (a log or a description, redacted until stable); odd, a host's diagnostics export parsed
// as JSON and redacted member by member. Redaction is stable (a second pass changes nothing),
// the checker that guards every upload accepts what it produced whenever the value is within
// the depth and size the checker inspects, and the verdict the redaction finds on its own
// result is exactly the checker's.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "client/src/core/platform/redaction.h"
#include "client/src/core/text/js_regex.h"

namespace {

using base::json::Json;
namespace diag = clientcore::diagnostics;

void redactText(std::string_view text) {
  std::string once;
  try {
    once = diag::redactUnstructuredDiagnosticsStable(text);
  } catch (const clientcore::text::RegexMatchError&) {
    // Its callers put "[REDACTED]" in place of a text the patterns give up on.
    return;
  }
  if (diag::redactUnstructuredDiagnostics(once) != once) std::abort();
  if (diag::redactUnstructuredDiagnosticsStable(once) != once) std::abort();
}

// Whether the checker looks at the whole value: no deeper than it walks, no more containers.
bool withinCheckedBounds(const Json& root) {
  struct Item {
    const Json* node;
    size_t depth;
  };
  std::vector<Item> stack{{&root, 0}};
  size_t containers = 0;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (item.depth > diag::kDiagnosticsCheckMaxDepth) return false;
    if (!item.node->is_structured()) continue;
    if (++containers > diag::kDiagnosticsCheckMaxContainers) return false;
    for (const Json& child : *item.node) stack.push_back({&child, item.depth + 1});
  }
  return true;
}

void redactExport(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed.ok() || !parsed->is_object()) return;
  const diag::CheckedHostDiagnostics checked = diag::redactHostDiagnosticsChecked(*parsed);
  const Json& once = checked.object;
  if (diag::redactHostDiagnostics(*parsed) != once) std::abort();
  // The verdict found while redacting is the checker's own on the result.
  if (checked.clean == diag::diagnosticsHasUnredactedSensitiveFields(once)) std::abort();
  if (diag::redactHostDiagnostics(once) != once) std::abort();
  if (withinCheckedBounds(once) && diag::diagnosticsHasUnredactedSensitiveFields(once)) {
    std::abort();
  }
  (void)once.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    redactText(text);
  } else {
    redactExport(text);
  }
  return 0;
}

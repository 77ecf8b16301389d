// Fuzz target for the routing asset reader: bytes whose digest already matched the bundle, read
// as the repository reads them. The first byte picks the asset set ("ru-domestic" at version 7,
// or "full" at version 7, which skips the source proof); the rest is the document. The reader
// refuses with a FormatException alone, reads the same bytes to the same rules twice, and what
// it accepts keeps its own rules: lists free of duplicates, a smart asset with selectors. Its
// one-pass JSON reader gives exactly the common reader's value for every text it reads, and
// reads the same texts when it keeps only some outer members.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/errors.h"
#include "base/json/json.h"
#include "base/text/text.h"
#include "client/src/features/vpn/data/routing_asset_checks.h"
#include "client/src/features/vpn/data/routing_asset_rules.h"

namespace {

using clientcore::vpn::RoutingAssetRules;

bool unique(const std::vector<std::string>& values) {
  return std::set<std::string>(values.begin(), values.end()).size() == values.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view id = (data[0] & 1) != 0 ? "full" : "ru-domestic";
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The one-pass reader gives the common reader's value wherever it gives one.
  // Keeping only some outer members reads exactly the same texts and drops just the others.
  if (base::text::validUtf8(bytes)) {
    const auto read = clientcore::vpn::_readAssetJson(bytes);
    if (read) {
      auto common = base::json::parse(bytes);
      if (!common.ok() || *common != *read || common->dump() != read->dump()) std::abort();
    }
    static const std::vector<std::string_view> kept = {"mode", "formats", "profile_id"};
    const auto cut = clientcore::vpn::_readAssetJson(bytes, &kept);
    if (cut.has_value() != read.has_value()) std::abort();
    if (cut && read->is_object()) {
      base::json::Json expected = base::json::Json::object();
      for (const auto& [name, item] : read->items()) {
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) expected[name] = item;
      }
      if (expected.dump() != cut->dump()) std::abort();
    } else if (cut && *cut != *read) {
      std::abort();
    }
  }
  RoutingAssetRules rules;
  try {
    rules = clientcore::vpn::_parseVerifiedRules(bytes, id, 7);
  } catch (const base::async::FormatException&) {
    return 0;
  }
  if (clientcore::vpn::_parseVerifiedRules(bytes, id, 7) != rules) std::abort();
  if (!unique(rules.domainSuffixes) || !unique(rules.exceptionHosts) || !unique(rules.ipCidrs)) {
    std::abort();
  }
  if (rules.mode == clientcore::runtime::RoutingMode::smartTunnel &&
      !rules.hasDomesticBypassSelectors()) {
    std::abort();
  }
  (void)rules.toJson().dump();
  return 0;
}

/*
 * Reads the per-site rules text and accepts it whole or refuses it with a single code. The text is
 * parsed once into a raw JSON tree, and that tree is also decoded into typed records; the typed
 * side supplies the values, while the raw side keeps what decoding loses, such as the exact case
 * of names and nulls. The checks run in a fixed order, which decides the code when several things
 * are wrong. Address entries are rewritten in canonical form on the way, and no state is kept
 * between calls.
 */
#include "native/shared/desktopruntime/local_site_rules.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "base/json/tokens.h"
#include "base/net/ip.h"
#include "native/shared/desktopruntime/json_binding.h"

namespace desktopruntime {
namespace {

using base::Error;
using base::json::Value;

constexpr size_t kMaxRules = 64;
// Counted over all rules together, not per rule.
constexpr size_t kMaxSelectors = 2000;

// Used twice: as the names allowed at the top level and, by its size, as the number of members
// required. A name added here therefore becomes mandatory.
constexpr std::array<std::string_view, 3> kTopFields = {"contract", "mode", "rules"};
constexpr std::array<std::string_view, 4> kRuleFields = {"action", "domain", "domain_suffix",
                                                         "ip_cidr"};

// Members are checked in written order, and the first bad one decides the code:
// {"action":null,"x":1} gives "invalid_null", the reverse order "unknown_field".
base::Status checkFields(const Value& obj, std::span<const std::string_view> allowed) {
  if (!obj.isObject()) return Error("invalid_object");
  for (const auto& m : obj.members) {
    if (std::find(allowed.begin(), allowed.end(), m.name) == allowed.end()) {
      return Error("unknown_field");
    }
    if (m.value.isNull()) return Error("invalid_null");
  }
  return base::Status::success();
}

// "address/length" or a single address, in canonical text with the length always written.
std::optional<std::string> canonicalIPCIDR(std::string_view text) {
  if (text.find('/') != std::string_view::npos) {
    auto prefix = base::net::IpPrefix::parse(text);
    if (!prefix.ok()) return std::nullopt;
    return prefix->toString();
  }
  auto addr = base::net::IpAddress::parse(text);
  if (!addr.ok() || !addr->zone().empty()) return std::nullopt;
  return base::net::IpPrefix{*addr, addr->bitLen()}.toString();
}

}  // namespace

base::Result<std::map<std::string, std::string>> localRuleFields(
    std::string_view text, const std::vector<std::string_view>& allowed) {
  auto parsed = base::json::readValue(text);
  if (!parsed.ok()) return Error("invalid_object");
  if (auto s = checkFields(*parsed, allowed); !s.ok()) return s.error();
  std::map<std::string, std::string> out;
  // raw() must get the same text the value was parsed from. Each piece is copied, so the result
  // outlives the caller's text.
  for (const auto& m : parsed->members) out[m.name] = std::string(m.value.raw(text));
  return out;
}

bool validLocalRuleDomain(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  size_t start = 0;
  // Takes one label per turn. In "a.com." the last turn starts at the end of the text and finds an
  // empty label, so a trailing dot is refused, as are a leading and a doubled one.
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

base::Result<LocalSiteRules> ParseLocalSiteRules(std::string_view text) {
  // 1. Only the three known members, none of them null.
  auto parsed = base::json::readValue(text);
  if (!parsed.ok()) return Error("invalid_object");
  const Value& root = *parsed;
  if (auto s = checkFields(root, kTopFields); !s.ok()) return s.error();

  // 2. All three present.
  if (root.members.size() != kTopFields.size()) return Error("missing_fields");

  // 3. Typed reading and the exact contract.
  LocalSiteRules rules;
  // Unknown names are let through so that step 7 can report them as "unknown_field". Names fold
  // case in this reading, so "Domain":5 in a rule already fails here, as "invalid_contract".
  const DecodeContext tolerant{text, UnknownMembers::kIgnore};
  if (!decodeInto(root, tolerant, rules).ok()) return Error("invalid_contract");
  if (rules.Contract != kLocalSiteRulesContract) return Error("invalid_contract");

  // 4. The mode, and a list of rules.
  if (rules.Mode != "exceptions" && rules.Mode != "only_selected") {
    return Error("invalid_contract");
  }
  const Value* rawRules = root.member("rules");
  if (!rawRules->isArray()) return Error("invalid_contract");

  // 5.
  if (rules.Rules.size() > kMaxRules) return Error("too_many_rules");

  // 6. The raw rule values, read one by one below.
  if (rawRules->elements.size() != rules.Rules.size()) return Error("invalid_rules");

  // 7. Each rule completely before the next.
  size_t selectors = 0;
  for (size_t i = 0; i < rules.Rules.size(); ++i) {
    LocalSiteRule& rule = rules.Rules[i];
    // Equal sizes make index i the same rule in both lists. The raw element is needed because a
    // null one has become an empty typed rule and "Domain" has filled the Domain field.
    if (auto s = checkFields(rawRules->elements[i], kRuleFields); !s.ok()) return s.error();

    if (rule.Action != "vpn" && rule.Action != "direct") return Error("invalid_action");
    if (rules.Mode == "only_selected" && rule.Action != "vpn") return Error("invalid_action");

    const size_t count = rule.Domain.size() + rule.DomainSuffix.size() + rule.IPCIDR.size();
    selectors += count;
    // The running total is tested before this rule's entries are looked at: after two rules of
    // 1000 selectors, a third with one makes 2001 and fails.
    if (count == 0 || selectors > kMaxSelectors) return Error("invalid_selector_count");

    for (const auto* list : {&rule.Domain, &rule.DomainSuffix}) {
      for (const auto& domain : *list) {
        if (!validLocalRuleDomain(domain)) return Error("invalid_domain");
      }
    }

    for (auto& cidr : rule.IPCIDR) {
      auto canonical = canonicalIPCIDR(cidr);
      if (!canonical) return Error("invalid_ip_cidr");
      // Writes into the rule being returned, so callers get the canonical text.
      cidr = std::move(*canonical);
    }
  }
  return rules;
}

}  // namespace desktopruntime

#pragma once

// Reader of the user's per-site exceptions that the client puts in the host handoff as
// "local_site_rules" (contract "vantorell.local-site-rules.v1").

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "native/shared/desktopruntime/runtime_config.h"

namespace desktopruntime {

inline constexpr std::string_view kLocalSiteRulesContract = "vantorell.local-site-rules.v1";

// The rules with every "ip_cidr" entry in canonical form, or an error whose message is one of
// the codes "invalid_object", "unknown_field", "invalid_null", "missing_fields",
// "invalid_contract", "too_many_rules", "invalid_rules", "invalid_action",
// "invalid_selector_count", "invalid_domain", "invalid_ip_cidr".
base::Result<LocalSiteRules> ParseLocalSiteRules(std::string_view text);

// The object's members as raw JSON text by name, when text is a JSON object whose member names
// are all exactly (with case) among allowed and whose member values are not null. Errors:
// "invalid_object", "unknown_field", "invalid_null".
base::Result<std::map<std::string, std::string>> localRuleFields(
    std::string_view text, const std::vector<std::string_view>& allowed);

// Lower-case ASCII domain name: 1 to 253 bytes, labels of 1 to 63 letters, digits and "-", not
// beginning or ending with "-".
bool validLocalRuleDomain(std::string_view text);

}  // namespace desktopruntime

#pragma once

// The user's own per-site routing exceptions ("vantorell.local-site-rules.v1"): the model, its
// JSON form, its limits and error codes, the normalisers that turn typed sites into canonical
// selectors, and the one-selector-per-line text form of the site-rules sheet.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::runtime {

enum class LocalSiteRulesMode { exceptions, onlySelected };
enum class LocalSiteRuleAction { vpn, direct };
enum class LocalSiteRulesErrorCode {
  invalidContract,
  invalidMode,
  invalidRule,
  invalidSelector,
  tooManyRules,
  tooManySelectors,
  unknownField,
};

std::string_view wireName(LocalSiteRulesMode mode);
std::string_view wireName(LocalSiteRuleAction action);
std::string_view memberName(LocalSiteRulesErrorCode code);
std::string toString(LocalSiteRulesMode mode);
std::string toString(LocalSiteRuleAction action);
std::string toString(LocalSiteRulesErrorCode code);

// what() is "local_site_rules_" and the code's member name.
class LocalSiteRulesException : public std::runtime_error {
 public:
  explicit LocalSiteRulesException(LocalSiteRulesErrorCode code);
  LocalSiteRulesErrorCode code() const { return code_; }

 private:
  LocalSiteRulesErrorCode code_;
};

[[noreturn]] void siteRulesError(LocalSiteRulesErrorCode code);

class LocalSiteRule {
 public:
  // Normalises every selector, drops repeats within each list; three empty lists are
  // invalidRule, a selector that does not normalise is invalidSelector.
  LocalSiteRule(LocalSiteRuleAction action, const std::vector<std::string>& domain,
                const std::vector<std::string>& domainSuffix,
                const std::vector<std::string>& ipCidr);

  LocalSiteRuleAction action() const { return action_; }
  const std::vector<std::string>& domain() const { return domain_; }
  const std::vector<std::string>& domainSuffix() const { return domainSuffix_; }
  const std::vector<std::string>& ipCidr() const { return ipCidr_; }
  size_t selectorCount() const { return domain_.size() + domainSuffix_.size() + ipCidr_.size(); }

  JsonValue toJson() const;
  bool operator==(const LocalSiteRule&) const = default;
  size_t hash() const;

 private:
  friend class LocalSiteRules;
  LocalSiteRule() = default;
  LocalSiteRuleAction action_ = LocalSiteRuleAction::vpn;
  std::vector<std::string> domain_;
  std::vector<std::string> domainSuffix_;
  std::vector<std::string> ipCidr_;
};

class LocalSiteRules {
 public:
  static constexpr std::string_view kContract = "vantorell.local-site-rules.v1";
  static constexpr size_t kMaxRules = 64;
  static constexpr size_t kMaxSelectors = 2000;

  // The empty set: mode exceptions, no rules.
  LocalSiteRules() = default;
  // Checks the limits and the mode, drops selectors met in an earlier rule under the same action
  // and list, and drops rules left empty.
  LocalSiteRules(LocalSiteRulesMode mode, const std::vector<LocalSiteRule>& rules);

  static LocalSiteRules fromJson(const JsonValue& value);
  JsonValue toJson() const;
  static LocalSiteRules fromText(std::string_view text, LocalSiteRulesMode mode);
  std::string toText() const;

  LocalSiteRulesMode mode() const { return mode_; }
  const std::vector<LocalSiteRule>& rules() const { return rules_; }

  bool operator==(const LocalSiteRules&) const = default;
  size_t hash() const;

 private:
  LocalSiteRulesMode mode_ = LocalSiteRulesMode::exceptions;
  std::vector<LocalSiteRule> rules_;
};

// The normalisers, also used to classify the lines of the text form.
std::string siteHost(std::string_view text);
std::string normalizeSiteDomain(std::string_view text);
std::string normalizeSiteCidr(std::string_view text);
bool isValidSiteCidr(std::string_view text);

}  // namespace clientcore::runtime

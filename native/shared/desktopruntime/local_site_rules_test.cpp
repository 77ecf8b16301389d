/*
 * Pins the code returned for each kind of bad rules text, the order in which the checks run, and
 * the form of the rules that are accepted. Most inputs are built by two helpers: one wraps rule
 * text in a valid document, the other repeats an item to reach a limit. The tests of whole
 * documents go through ParseLocalSiteRules, while the domain check and the raw member reader are
 * also called directly, so their edge cases do not depend on a surrounding document.
 */
#include "native/shared/desktopruntime/local_site_rules.h"

#include <gtest/gtest.h>

namespace desktopruntime {
namespace {

// Takes the rules as the bare text between the list's brackets, so "" gives an empty list and
// several rules need their own commas. Nothing is escaped, which lets a case pass in broken or
// mistyped rules on purpose.
std::string rulesText(std::string_view mode, std::string_view rules) {
  return R"({"contract":"vantorell.local-site-rules.v1","mode":")" + std::string(mode) +
         R"(","rules":[)" + std::string(rules) + "]}";
}

// Puts the separator between items and not after the last: three times "a" gives "a,a,a", and zero
// times gives an empty text.
std::string repeated(std::string_view item, size_t n, std::string_view separator = ",") {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += separator;
    out += item;
  }
  return out;
}

TEST(ParseLocalSiteRules, RefusesWithTheFirstFailingRulesCode) {
  // A rule that passes every check, so in the 64 and 65 rule cases the count alone decides.
  const std::string vpnRule = R"({"action":"vpn","domain":["example.com"]})";
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // empty: accepted
  };
  // Many rows break two rules at once to fix which one is reported. The 65 rules with action "x"
  // would each give "invalid_action", but the count is tested first. "Domain" with a proper list
  // survives the typed reading, which folds case, and is stopped by the exact name check; with 5
  // as its value the typed reading fails earlier, as "invalid_contract". In the last two rows the
  // fault in the first rule wins over the one in the second, because a rule is checked to its end
  // before the next is begun.
  const Case cases[] = {
      {"empty rule list", rulesText("exceptions", ""), ""},
      {"not JSON", "{", "invalid_object"},
      {"top level null", "null", "invalid_object"},
      {"top level list", "[]", "invalid_object"},
      {"rules null",
       R"({"contract":"vantorell.local-site-rules.v1","mode":"exceptions","rules":null})",
       "invalid_null"},
      {"mode missing", R"({"contract":"vantorell.local-site-rules.v1","rules":[]})",
       "missing_fields"},
      {"extra top-level member",
       R"({"contract":"vantorell.local-site-rules.v1","mode":"exceptions","rules":[],"x":1})",
       "unknown_field"},
      {"top-level name in capitals",
       R"({"Contract":"vantorell.local-site-rules.v1","mode":"exceptions","rules":[]})",
       "unknown_field"},
      {"other contract version",
       R"({"contract":"vantorell.local-site-rules.v2","mode":"exceptions","rules":[]})",
       "invalid_contract"},
      {"contract not a string", R"({"contract":1,"mode":"exceptions","rules":[]})",
       "invalid_contract"},
      {"mode in capitals", rulesText("EXCEPTIONS", ""), "invalid_contract"},
      {"unknown mode", rulesText("all", ""), "invalid_contract"},
      {"rules not a list",
       R"({"contract":"vantorell.local-site-rules.v1","mode":"exceptions","rules":{}})",
       "invalid_contract"},
      {"64 rules", rulesText("exceptions", repeated(vpnRule, 64)), ""},
      {"65 rules", rulesText("exceptions", repeated(vpnRule, 65)), "too_many_rules"},
      {"65 bad rules are counted before they are read",
       rulesText("exceptions", repeated(R"({"action":"x"})", 65)), "too_many_rules"},
      {"rule that is a string", rulesText("exceptions", R"("vpn")"), "invalid_contract"},
      {"rule that is null", rulesText("exceptions", "null"), "invalid_object"},
      {"rule member with a capital",
       rulesText("exceptions", R"({"action":"vpn","Domain":["example.com"]})"), "unknown_field"},
      {"rule member with a capital and the wrong type",
       rulesText("exceptions", R"({"action":"vpn","Domain":5})"), "invalid_contract"},
      {"domain list holding a number", rulesText("exceptions", R"({"action":"vpn","domain":[5]})"),
       "invalid_contract"},
      {"unknown rule member", rulesText("exceptions", R"({"action":"vpn","domain":["a"],"x":1})"),
       "unknown_field"},
      {"rule member null", rulesText("exceptions", R"({"action":"vpn","domain":null})"),
       "invalid_null"},
      {"action missing", rulesText("exceptions", R"({"domain":["example.com"]})"),
       "invalid_action"},
      {"action in capitals", rulesText("exceptions", R"({"action":"VPN","domain":["a"]})"),
       "invalid_action"},
      {"direct in mode only_selected",
       rulesText("only_selected", R"({"action":"direct","domain":["example.com"]})"),
       "invalid_action"},
      {"direct in mode exceptions",
       rulesText("exceptions", R"({"action":"direct","domain":["example.com"]})"), ""},
      {"three empty lists",
       rulesText("exceptions", R"({"action":"vpn","domain":[],"domain_suffix":[],"ip_cidr":[]})"),
       "invalid_selector_count"},
      {"action checked before selectors", rulesText("exceptions", R"({"action":"x"})"),
       "invalid_action"},
      {"selectors checked before domains",
       rulesText("exceptions", R"({"action":"vpn","domain":["Bad"]},{"action":"vpn"})"),
       "invalid_domain"},
      {"each rule whole before the next",
       rulesText("exceptions",
                 R"({"action":"vpn","ip_cidr":["1.2.3"]},{"action":"vpn","domain":["Bad"]})"),
       "invalid_ip_cidr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseLocalSiteRules(c.text);
    // An accepted text is turned into "", the same mark the table uses, so one comparison covers
    // both outcomes and error() is read only after a failure.
    EXPECT_EQ(r.ok() ? "" : r.error().message(), std::string(c.want));
  }
}

// The limit belongs to the document, so the selectors are spread over several rules here. The
// entries are all the same name, which also shows that repeated selectors are each counted.
TEST(ParseLocalSiteRules, SelectorTotalOverAllRules) {
  // 2000 selectors in all pass, one more fails, wherever it sits.
  const std::string thousand =
      R"({"action":"vpn","domain_suffix":[)" + repeated(R"("example.com")", 1000) + "]}";
  EXPECT_TRUE(ParseLocalSiteRules(rulesText("exceptions", thousand + "," + thousand)).ok());
  // The extra selector is a valid address in a third rule, so 2001 is reached across rules and
  // across kinds of selector, and nothing but the total can be the cause of the refusal.
  auto over = ParseLocalSiteRules(rulesText(
      "exceptions", thousand + "," + thousand + R"(,{"action":"vpn","ip_cidr":["10.0.0.1"]})"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "invalid_selector_count");
}

TEST(ParseLocalSiteRules, KeepsTheRulesAndCanonicalPrefixes) {
  struct Case {
    const char* input;
    const char* want;  // empty: "invalid_ip_cidr"
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1/32"},
      {"2001:DB8:0:0::1", "2001:db8::1/128"},
      {"192.0.2.1/24", "192.0.2.1/24"},
      {"2001:db8:0:0:0:0:0:1/64", "2001:db8::1/64"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1/128"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"::/0", "::/0"},
      {"192.0.2.1/33", ""},
      {"2001:db8::1/129", ""},
      {"192.0.2.1/024", ""},
      {"192.0.2.1/+24", ""},
      {"192.0.2.1/", ""},
      {"192.0.2.01", ""},
      {"fe80::1%eth0", ""},
      {"fe80::1%eth0/64", ""},
      {"[2001:db8::1]", ""},
      {" 192.0.2.1", ""},
      {"example.com", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = ParseLocalSiteRules(rulesText(
        "exceptions", R"({"action":"direct","ip_cidr":[")" + std::string(c.input) + R"("]})"));
    // An empty want marks a row that must be refused; the rest of the loop body needs a parsed
    // result, so such rows end here.
    if (*c.want == '\0') {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "invalid_ip_cidr");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Stops the test before Rules[0] is read from an empty list.
    ASSERT_EQ(r->Rules.size(), 1u);
    EXPECT_EQ(r->Rules[0].IPCIDR, std::vector<std::string>{c.want});
  }

  // Two rules of different kinds in one document check that entries stay in their own rule, in
  // their own list and in written order. The literals join into one text, with the comma between
  // the rules at the end of the first.
  auto r = ParseLocalSiteRules(
      rulesText("only_selected",
                R"({"action":"vpn","domain":["a.example"],"domain_suffix":["b.example","c"]},)"
                R"({"action":"vpn","ip_cidr":["10.1.2.3/8","2001:DB8::"]})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Contract, "vantorell.local-site-rules.v1");
  EXPECT_EQ(r->Mode, "only_selected");
  ASSERT_EQ(r->Rules.size(), 2u);
  EXPECT_EQ(r->Rules[0].Action, "vpn");
  EXPECT_EQ(r->Rules[0].Domain, std::vector<std::string>{"a.example"});
  EXPECT_EQ(r->Rules[0].DomainSuffix, (std::vector<std::string>{"b.example", "c"}));
  EXPECT_TRUE(r->Rules[0].IPCIDR.empty());
  // The first entry comes back unchanged, host bits included; the second gains its length and
  // loses its capitals.
  EXPECT_EQ(r->Rules[1].IPCIDR, (std::vector<std::string>{"10.1.2.3/8", "2001:db8::/128"}));
}

// Calls the check directly, so a plain yes or no is tested without a document around it.
TEST(ValidLocalRuleDomain, LowerCaseLabelsOnly) {
  struct Case {
    std::string domain;
    bool ok;
  };
  // The 63 and 64 letter labels sit on either side of the label limit. Names beyond ASCII pass in
  // their "xn--" form but not as raw UTF-8 bytes. Four labels of 63 with three dots make 255
  // bytes; cutting one gives 254, where each label is still allowed, so the total length alone
  // causes the refusal.
  const Case cases[] = {
      {"example.com", true},
      {"localhost", true},
      {"a-b.c0", true},
      {std::string(63, 'a') + ".com", true},
      {std::string(64, 'a') + ".com", false},
      {"Example.com", false},
      {"example.com.", false},
      {".example.com", false},
      {"a..b", false},
      {"ends-.com", false},
      {"-starts.com", false},
      {"under_score.com", false},
      {"sp ace.com", false},
      {" example.com", false},
      {"xn--e1afmkfd.xn--p1ai", true},
      {"\xd0\xbf\xd1\x80.com", false},
      {"", false},
      {repeated(std::string(63, 'a'), 4, ".").substr(1), false},  // 254 bytes
  };
  // Two bytes off the same 255 leave labels of 61, 63, 63 and 63 letters, exactly at the limit.
  // The size is asserted first so that a slip in this sum cannot pass unnoticed.
  const std::string at253 = repeated(std::string(63, 'a'), 4, ".").substr(2);
  ASSERT_EQ(at253.size(), 253u);
  EXPECT_TRUE(validLocalRuleDomain(at253));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(validLocalRuleDomain(c.domain), c.ok);
  }
}

TEST(LocalRuleFields, RawMembersByName) {
  // The inner space and the 2.50 must come back as written, which shows that values are cut from
  // the text and not printed again. The space after the colon is not part of the value.
  auto fields = localRuleFields(R"({"a": [1, 2.50], "b":{"c":"d"}})", {"a", "b"});
  ASSERT_TRUE(fields.ok()) << fields.error().message();
  EXPECT_EQ(fields->at("a"), "[1, 2.50]");
  EXPECT_EQ(fields->at("b"), R"({"c":"d"})");

  // "B" is refused although "b" is allowed, since names are compared with case here; the valid "a"
  // before it does not yield a partial result.
  auto unknown = localRuleFields(R"({"a":1,"B":2})", {"a", "b"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "unknown_field");
  auto null = localRuleFields(R"({"a":null})", {"a"});
  ASSERT_FALSE(null.ok());
  EXPECT_EQ(null.error().message(), "invalid_null");
  auto notObject = localRuleFields("[1]", {"a"});
  ASSERT_FALSE(notObject.ok());
  EXPECT_EQ(notObject.error().message(), "invalid_object");
}

}  // namespace
}  // namespace desktopruntime

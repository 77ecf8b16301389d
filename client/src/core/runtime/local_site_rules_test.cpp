/*
 * Exercises the site-rules model from typed selectors through JSON and text and back, and the
 * punycode encoder on its own. Many checks are rows of a table: codeOf runs one call and turns its
 * outcome into a string, so one column can hold either a good result or the name of an error code.
 * Later tests build whole rule sets and look at what the constructor, fromJson and fromText keep,
 * drop or refuse, with the limits tried on both sides (64 and 65 rules, 2000 and 2001 selectors).
 * The tests share no state, so their order doesn't matter.
 */
#include "client/src/core/runtime/local_site_rules.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>

#include "client/src/core/runtime/punycode.h"
#include "client/src/core/runtime/test_support.h"

namespace clientcore::runtime {
namespace {

using testing::parseJson;
using Code = LocalSiteRulesErrorCode;
using Action = LocalSiteRuleAction;
using Mode = LocalSiteRulesMode;

// The code of the site-rules error fn raises; "ok" when it raises none.
std::string codeOf(const std::function<void()>& fn) {
  // The handler order matters: LocalSiteRulesException derives from std::runtime_error, so a
  // std::exception handler placed first would catch it and lose the code. Another standard
  // exception becomes "<other: ...>", which equals no expected value, so the check fails with the
  // message in view.
  try {
    fn();
  } catch (const LocalSiteRulesException& e) {
    return std::string(memberName(e.code()));
  } catch (const std::exception& e) {
    return std::string("<other: ") + e.what() + ">";
  }
  return "ok";
}

// The fast GLib converter doesn't validate, so only well-formed UTF-8 may be passed. It sets n to
// the number of characters, not bytes, and returns a buffer the caller owns, hence the copy before
// g_free.
std::u32string u32(std::string_view utf8) {
  glong n = 0;
  gunichar* p = g_utf8_to_ucs4_fast(utf8.data(), static_cast<glong>(utf8.size()), &n);
  std::u32string out(p, p + n);
  g_free(p);
  return out;
}

// The encoder takes one label and returns bare punycode, without the xn-- prefix seen in the
// domain cases further down, and leaves the case of ASCII letters alone. A label of ASCII alone
// still gets the closing delimiter, so "-> $1.00 <-" gains one hyphen. In the last check the delta
// is (0x10FFFF - 0x80) * 2101 = 2340478283, above 2147483647, so no value comes back.
TEST(Punycode, Rfc3492SampleStrings) {
  struct Case {
    const char* label;
    const char* want;
  };
  const Case cases[] = {
      {"他们为什么不说中文", "ihqwcrb4cv8a8dqg056pqjye"},
      {"почемужеонинеговорятпорусски", "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
      {"3年B組金八先生", "3B-ww4c5e180e575a65lsy2b"},
      {"安室奈美恵-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
      {"そのスピードで", "d9juau41awczczp"},
      {"-> $1.00 <-", "-> $1.00 <--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(punycodeEncode(u32(c.label)), c.want);
  }
  // Deltas past 2^31 - 1 are refused instead of wrapping.
  EXPECT_EQ(punycodeEncode(std::u32string(2100, U'a') + U'\U0010FFFF'), std::nullopt);
}

// Typed input may be a whole URL: scheme, port and path are cut away, but a port out of range
// still refuses the entry, as 0 and 65536 show. A user part, a trailing dot, a wildcard or an IP
// address is not accepted as a domain.
TEST(LocalSiteRules, SelectorsAreNormalisedToTheirCanonicalForm) {
  struct Case {
    const char* kind;  // "domain" or "cidr"
    const char* typed;
    const char* want;  // canonical form, or the error code
  };
  // "\xE3\x80\x82" is the ideographic full stop, which separates labels like a dot. The literal
  // after "b\xC3\xBC" is split because the c of "cher" is a hex digit and would be read into the
  // escape. In the cidr rows host bits are cleared and a bare address gets /32 or /128.
  // 2001:DB8:0:0:1::1 holds two zero runs of equal length, and the first one is shortened.
  const Case cases[] = {
      {"domain", "Example.COM", "example.com"},
      {"domain", "https://WWW.Example.com:8443/path?q=1", "www.example.com"},
      {"domain", "shop.example.com/cart", "shop.example.com"},
      {"domain", "user@example.com", "invalidSelector"},
      {"domain", "https://example.com:0/", "invalidSelector"},
      {"domain", "example.com:65536", "invalidSelector"},
      {"domain", "münchen.de", "xn--mnchen-3ya.de"},
      {"domain", "ПРИМЕР.рф", "xn--e1afmkfd.xn--p1ai"},
      {"domain", "пример\xE3\x80\x82рф", "xn--e1afmkfd.xn--p1ai"},
      {"domain",
       "b\xC3\xBC"
       "cher.example",
       "xn--bcher-kva.example"},
      {"domain", "%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
      {"domain", "localhost", "localhost"},
      {"domain", "example.com.", "invalidSelector"},
      {"domain", "*.example.com", "invalidSelector"},
      {"domain", "10.0.0.1", "invalidSelector"},
      {"domain", "a_b.example", "invalidSelector"},
      {"domain", "exa mple.com", "invalidSelector"},
      {"domain", "emoji\xF0\x9F\x98\x80.example", "invalidSelector"},
      {"domain", "", "invalidSelector"},
      {"domain", "bad\xFF.example", "invalidSelector"},
      {"domain", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.b",
       "invalidSelector"},
      {"cidr", "10.1.2.3/8", "10.0.0.0/8"},
      {"cidr", "192.168.1.7", "192.168.1.7/32"},
      {"cidr", "2001:DB8:0:0:1::1", "2001:db8::1:0:0:1/128"},
      {"cidr", "2001:db8:abcd:12::/48", "2001:db8:abcd::/48"},
      {"cidr", "::ffff:1.2.3.4/128", "::ffff:102:304/128"},
      {"cidr", "0.0.0.0/0", "0.0.0.0/0"},
      {"cidr", "10.0.0.0/33", "invalidSelector"},
      {"cidr", "10.0.0.0/+8", "invalidSelector"},
      {"cidr", "https://203.0.113.9:8443/x", "203.0.113.9/32"},
      {"cidr", "[2001:db8::1]", "2001:db8::1/128"},
      {"cidr", "example.com", "invalidSelector"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string got;
    // When the normaliser throws, got stays empty and the code is compared instead, so a row that
    // should fail but passes shows the text it produced.
    const std::string code = codeOf([&] {
      got = std::string_view(c.kind) == "domain" ? normalizeSiteDomain(c.typed)
                                                 : normalizeSiteCidr(c.typed);
    });
    EXPECT_EQ(code == "ok" ? got : code, c.want);
  }
  // 63-character label is the longest; the whole name stays under 254 characters.
  EXPECT_EQ(codeOf([] { normalizeSiteDomain(std::string(63, 'a') + ".example"); }), "ok");
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253. The last label is kept two short of its own limit, so
  // adding one more "d" breaks only the limit on the whole name.
  std::string long253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                        std::string(63, 'c') + "." + std::string(61, 'd');
  ASSERT_EQ(long253.size(), 253u);
  EXPECT_EQ(codeOf([&] { normalizeSiteDomain(long253); }), "ok");
  EXPECT_EQ(codeOf([&] { normalizeSiteDomain(long253 + "d"); }), "invalidSelector");
}

TEST(LocalSiteRules, JsonFormRules) {
  struct Case {
    const char* name;
    std::string json;
    std::string want;
  };
  auto withRules = [](const std::string& rules) {
    return R"({"contract":"vantorell.local-site-rules.v1","mode":"exceptions","rules":)" + rules +
           "}";
  };
  // Each rule gets its own domain (d0.example, d1.example and so on), so dropping repeats can't
  // change the number of rules.
  auto manyRules = [&](int n) {
    std::string s = "[";
    for (int k = 0; k < n; ++k)
      s += std::string(k ? "," : "") + R"({"action":"vpn","domain":["d)" + std::to_string(k) +
           R"(.example"]})";
    return withRules(s + "]");
  };
  auto spreadSelectors = [&](int total) {
    std::string s = "[";
    for (int rule = 0; rule < 4; ++rule) {
      s += std::string(rule ? "," : "") + R"({"action":"vpn","ip_cidr":[)";
      // The last rule takes the remainder: a total of 2001 gives 500, 500, 500 and 501. This shows
      // that selectors are counted over the whole set, not per rule.
      const int count = total / 4 + (rule == 3 ? total % 4 : 0);
      for (int k = 0; k < count; ++k) {
        const int n = rule * 1000 + k;
        s += std::string(k ? "," : "") + "\"10." + std::to_string(n / 256) + "." +
             std::to_string(n % 256) + ".0/24\"";
      }
      s += "]}";
    }
    return withRules(s + "]");
  };
  const std::vector<Case> cases = {
      {"valid",
       withRules(
           R"([{"action":"direct","domain_suffix":["example.ru"],"ip_cidr":["10.0.0.0/8"]}])"),
       "ok"},
      {"not an object", "[]", "invalidRule"},
      {"unknown root key",
       R"({"contract":"vantorell.local-site-rules.v1","mode":"exceptions","rules":[],"x":1})",
       "unknownField"},
      {"missing contract", R"({"mode":"exceptions","rules":[]})", "invalidContract"},
      {"other contract", R"({"contract":"v2","mode":"exceptions","rules":[]})", "invalidContract"},
      {"mode in camel case",
       R"({"contract":"vantorell.local-site-rules.v1","mode":"onlySelected","rules":[]})",
       "invalidMode"},
      {"rules object", withRules("{}"), "invalidRule"},
      {"64 rules", manyRules(64), "ok"},
      {"65 rules", manyRules(65), "tooManyRules"},
      {"2000 selectors over four rules", spreadSelectors(2000), "ok"},
      {"2001 selectors over four rules", spreadSelectors(2001), "tooManySelectors"},
      {"rule not object", withRules("[1]"), "invalidRule"},
      {"unknown rule key", withRules(R"([{"action":"vpn","domain":["a.b"],"note":"x"}])"),
       "unknownField"},
      {"action upper case", withRules(R"([{"action":"VPN","domain":["a.b"]}])"), "invalidRule"},
      {"domain as text", withRules(R"([{"action":"vpn","domain":"a.b"}])"), "invalidSelector"},
      {"upper-case domain", withRules(R"([{"action":"vpn","domain":["Example.com"]}])"),
       "invalidSelector"},
      {"underscore domain", withRules(R"([{"action":"vpn","domain_suffix":["a_b.com"]}])"),
       "invalidSelector"},
      {"cidr with blank", withRules(R"([{"action":"vpn","ip_cidr":[" 10.0.0.0/8"]}])"),
       "invalidSelector"},
      {"no selectors", withRules(R"([{"action":"vpn"}])"), "invalidRule"},
      {"direct rule in only_selected",
       R"({"contract":"vantorell.local-site-rules.v1","mode":"only_selected","rules":[{"action":"direct","domain":["a.b"]}]})",
       "invalidRule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing stays outside codeOf, so the code compared comes from fromJson alone.
    const JsonValue v = parseJson(c.json);
    EXPECT_EQ(codeOf([&] { LocalSiteRules::fromJson(v); }), c.want);
  }
}

TEST(LocalSiteRules, RepeatsAcrossRulesAreDroppedPerActionAndList) {
  const LocalSiteRules rules(
      Mode::exceptions,
      {LocalSiteRule(Action::vpn, {"a.example", "A.example"}, {"shared.example"}, {}),
       LocalSiteRule(Action::vpn, {"a.example"}, {}, {}),
       LocalSiteRule(Action::direct, {"a.example"}, {}, {"10.1.2.3/8"}),
       LocalSiteRule(Action::vpn, {"b.example"}, {"shared.example"}, {"10.0.0.0/8"})});
  // Four rules go in and three come out: the second holds only a.example, already taken by the
  // first, and is dropped once empty. The fourth loses shared.example but stays for its other
  // selectors.
  ASSERT_EQ(rules.rules().size(), 3u);
  EXPECT_EQ(rules.rules()[0].domain(), (std::vector<std::string>{"a.example"}));
  EXPECT_EQ(rules.rules()[1].action(), Action::direct);
  EXPECT_EQ(rules.rules()[1].domain(), (std::vector<std::string>{"a.example"}));
  EXPECT_EQ(rules.rules()[2].domain(), (std::vector<std::string>{"b.example"}));
  EXPECT_TRUE(rules.rules()[2].domainSuffix().empty());
  EXPECT_EQ(rules.rules()[2].ipCidr(), (std::vector<std::string>{"10.0.0.0/8"}));
  // Empty lists leave no key behind, and the keys keep a fixed order, so the output can be
  // compared as text.
  EXPECT_EQ(base::json::writeLiteral(rules.toJson()),
            R"({"contract":"vantorell.local-site-rules.v1","mode":"exceptions","rules":[)"
            R"({"action":"vpn","domain":["a.example"],"domain_suffix":["shared.example"]},)"
            R"({"action":"direct","domain":["a.example"],"ip_cidr":["10.0.0.0/8"]},)"
            R"({"action":"vpn","domain":["b.example"],"ip_cidr":["10.0.0.0/8"]}]})");
  EXPECT_EQ(LocalSiteRules::fromJson(rules.toJson()), rules);
  // All 65 rules are equal and would shrink to one, yet the set is refused: the limit applies to
  // the rules passed in, before repeats are dropped.
  EXPECT_EQ(codeOf([] {
              LocalSiteRules(
                  Mode::exceptions,
                  std::vector<LocalSiteRule>(65, LocalSiteRule(Action::vpn, {"a.b"}, {}, {})));
            }),
            "tooManyRules");
}

// A bare host becomes a suffix, and only the lower-case prefix "domain:" asks for an exact match.
// An address with a port is still a cidr, while "1.2.3" fits neither kind. A # after a selector
// doesn't start a comment.
TEST(LocalSiteRules, TextFormClassifiesLines) {
  struct Case {
    const char* line;
    const char* want;  // "domain", "suffix", "cidr" or the error code
  };
  const Case cases[] = {
      {"domain:Example.com", "domain"},
      {"example.com", "suffix"},
      {"https://example.com:443/path", "suffix"},
      {"https://example.com:0/path", "invalidSelector"},
      {"https://example.com:70000/", "invalidSelector"},
      {"10.0.0.0/8", "cidr"},
      {"10.0.0.0/33", "invalidSelector"},
      {"[2001:db8::1]", "cidr"},
      {"203.0.113.7:8080", "cidr"},
      {"1.2.3", "invalidSelector"},
      {"*.example.com", "invalidSelector"},
      {"example.com # note", "invalidSelector"},
      {"Domain:example.com", "invalidSelector"},
      {"!", "invalidSelector"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LocalSiteRules got;
    const std::string code =
        codeOf([&] { got = LocalSiteRules::fromText(c.line, Mode::exceptions); });
    // A refused line has no rule to look at, so it ends here. A line that is accepted against
    // expectation goes on and fails below, because no kind equals an error code.
    if (code != "ok") {
      EXPECT_EQ(code, c.want);
      continue;
    }
    ASSERT_EQ(got.rules().size(), 1u);
    const auto& r = got.rules()[0];
    const std::string kind = !r.domain().empty()         ? "domain"
                             : !r.domainSuffix().empty() ? "suffix"
                                                         : "cidr";
    EXPECT_EQ(kind, c.want);
  }
}

// Lines of one action in a row form one rule, and a change of action opens the next. Text without
// selectors is valid and still carries the mode given.
TEST(LocalSiteRules, TextFormRunsCommentsLimitsAndRoundTrip) {
  EXPECT_TRUE(LocalSiteRules::fromText("", Mode::onlySelected).rules().empty());
  EXPECT_EQ(LocalSiteRules::fromText("# only a comment\n\n   \r\n", Mode::onlySelected).mode(),
            Mode::onlySelected);
  EXPECT_EQ(
      LocalSiteRules::fromText("a.example\n!b.example\nc.example", Mode::exceptions).rules().size(),
      3u);
  // The three kinds of line ending are mixed on purpose, including a lone \r before "!b.example".
  // The comment between a and c doesn't end their run, so the result is one vpn rule and one
  // direct rule.
  EXPECT_EQ(LocalSiteRules::fromText("a.example\r\n# between\r\nc.example\r!b.example\n",
                                     Mode::exceptions)
                .rules()
                .size(),
            2u);
  EXPECT_EQ(codeOf([] { LocalSiteRules::fromText("a.example\n! b.example", Mode::onlySelected); }),
            "invalidRule");

  // The 2000 comment lines don't count towards the selector limit.
  std::string lines;
  for (int k = 0; k < 2000; ++k) lines += "# c\nh" + std::to_string(k) + ".example\n";
  EXPECT_EQ(codeOf([&] { LocalSiteRules::fromText(lines, Mode::exceptions); }), "ok");
  // "*bad*" would be invalidSelector by itself; as the 2001st selector it reports the limit, so
  // the count is checked before the line is normalised.
  EXPECT_EQ(codeOf([&] { LocalSiteRules::fromText(lines + "*bad*", Mode::exceptions); }),
            "tooManySelectors");

  // Actions alternate, so every line opens a new rule. The last one, k = 63, is direct, which
  // makes the vpn line added below a 65th rule instead of part of the 64th.
  std::string runs;
  for (int k = 0; k < 64; ++k)
    runs += std::string(k % 2 ? "!" : "") + "r" + std::to_string(k) + ".example\n";
  EXPECT_EQ(codeOf([&] { LocalSiteRules::fromText(runs, Mode::exceptions); }), "ok");
  EXPECT_EQ(codeOf([&] { LocalSiteRules::fromText(runs + "last.example", Mode::exceptions); }),
            "tooManyRules");

  // The three kinds of selector stand in the order toText writes them, domain, suffix, cidr, so
  // the text can come back unchanged apart from the lowered case.
  const LocalSiteRules rules = LocalSiteRules::fromText(
      "domain:Exact.example\nsuffix.example\n10.1.0.0/16\n!domain:bank.example\n!2001:db8::/32",
      Mode::exceptions);
  const std::string text = rules.toText();
  EXPECT_EQ(
      text,
      "domain:exact.example\nsuffix.example\n10.1.0.0/16\n!domain:bank.example\n!2001:db8::/32");
  EXPECT_EQ(LocalSiteRules::fromText(text, Mode::exceptions), rules);
  EXPECT_EQ(LocalSiteRules::fromText(text, Mode::exceptions).hash(), rules.hash());

  // Two adjacent rules of one action come back as one rule.
  const LocalSiteRules split(Mode::exceptions, {LocalSiteRule(Action::vpn, {"a.example"}, {}, {}),
                                                LocalSiteRule(Action::vpn, {"b.example"}, {}, {})});
  // The text has no mark for the border between rules, so equality after a round trip can be
  // expected only when neighbouring rules differ in action.
  const auto merged = LocalSiteRules::fromText(split.toText(), Mode::exceptions);
  ASSERT_EQ(merged.rules().size(), 1u);
  EXPECT_EQ(merged.rules()[0].domain(), (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(LocalSiteRules().toText(), "");
}

TEST(LocalSiteRules, ErrorTextsAndEnumerationNames) {
  // codes and texts are paired by position, and the loop below runs to a fixed 7: a new code needs
  // an entry in both arrays and a higher bound.
  const Code codes[] = {Code::invalidContract, Code::invalidMode,  Code::invalidRule,
                        Code::invalidSelector, Code::tooManyRules, Code::tooManySelectors,
                        Code::unknownField};
  const char* texts[] = {"invalidContract", "invalidMode",      "invalidRule", "invalidSelector",
                         "tooManyRules",    "tooManySelectors", "unknownField"};
  for (size_t k = 0; k < 7; ++k) {
    EXPECT_EQ(std::string(LocalSiteRulesException(codes[k]).what()),
              std::string("local_site_rules_") + texts[k]);
    EXPECT_EQ(toString(codes[k]), std::string("LocalSiteRulesErrorCode.") + texts[k]);
  }
  EXPECT_EQ(toString(Mode::onlySelected), "LocalSiteRulesMode.onlySelected");
  EXPECT_EQ(toString(Action::direct), "LocalSiteRuleAction.direct");
}

}  // namespace
}  // namespace clientcore::runtime

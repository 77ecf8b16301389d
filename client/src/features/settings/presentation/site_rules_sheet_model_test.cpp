/*
 * Drives the site rules state the way the sheet does, with no widget involved. Rule text becomes a
 * model through the rules parser, the tests then type, paste, switch mode, apply a preset or save,
 * and they read back the two lists, the field, the error or the saved rules. Splitting text into
 * lists and the preset table are also checked directly, since typed and pasted additions and the
 * offered presets depend on them. In the text form a leading "!" marks a direct entry, and the
 * list an entry ends up in carries that meaning afterwards.
 */
#include "client/src/features/settings/presentation/site_rules_sheet_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clientcore::settings {
namespace {

using runtime::LocalSiteRuleAction;
using runtime::LocalSiteRules;
using runtime::LocalSiteRulesMode;
using Lines = std::vector<std::string>;

constexpr auto kExceptions = LocalSiteRulesMode::exceptions;
constexpr auto kOnly = LocalSiteRulesMode::onlySelected;

// The text goes through the same parser as stored rules, so it must be valid for the given mode: a
// "!" line belongs with exceptions, not with onlySelected.
SiteRulesSheetModel modelOf(const std::string& text, LocalSiteRulesMode mode = kExceptions) {
  return SiteRulesSheetModel(LocalSiteRules::fromText(text, mode));
}

std::vector<std::string> presetIds(const SiteRulesSheetModel& m) {
  std::vector<std::string> out;
  for (const auto& p : m.offeredPresets()) out.push_back(p.id);
  return out;
}

TEST(SiteRulesSheetModelTest, OpensWithTheStoredRulesInTheirLists) {
  SiteRulesSheetModel m = modelOf("!domain:bank.example");
  EXPECT_EQ(m.mode(), kExceptions);
  EXPECT_TRUE(m.viaVpn().empty());
  // The "!" is gone because the list itself says direct, while "domain:" stays in the stored entry
  // and is taken off only by siteEntryLabel.
  EXPECT_EQ(m.direct(), Lines{"domain:bank.example"});
  EXPECT_EQ(siteEntryLabel(m.direct()[0]), "bank.example");
  EXPECT_TRUE(m.showsDirectGroup());
}

TEST(SiteRulesSheetModelTest, AbsorbKeepsEachEntryInOneListAndTheLastMentionDecides) {
  struct Case {
    const char* name;
    std::string text;
    Lines wantVpn;
    Lines wantDirect;
  };
  // In "moved back appends", a.example first lands in direct, b.example opens the VPN list, and
  // the second a.example leaves direct and joins the VPN list at its end, giving b then a. Compare
  // "repeat keeps its place", where a.example is already in the right list and does not move.
  const Case cases[] = {
      {"order kept", "a.example\nb.example\n!c.example", {"a.example", "b.example"}, {"c.example"}},
      {"moved to direct", "a.example\nb.example\n!a.example", {"b.example"}, {"a.example"}},
      {"moved back appends", "!a.example\nb.example\na.example", {"b.example", "a.example"}, {}},
      {"repeat keeps its place", "a.example\nb.example\na.example", {"a.example", "b.example"}, {}},
      {"empty lines skipped", "\n\na.example\n\n", {"a.example"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines vpn, direct;
    // Direct comes before VPN in this call, the reverse of _formatRulesText. Both parameters have
    // the same type, so swapped arguments would still compile.
    _absorbInto(c.text, direct, vpn);
    EXPECT_EQ(vpn, c.wantVpn);
    EXPECT_EQ(direct, c.wantDirect);
  }
}

TEST(SiteRulesSheetModelTest, TypedEntries) {
  struct Case {
    const char* name;
    std::string stored;
    LocalSiteRulesMode mode;
    bool direct;
    std::string typed;
    Lines wantVpn;
    Lines wantDirect;
    std::optional<SiteRulesEntryError> wantError;
    std::string wantInput;
  };
  // The field is emptied when the text held a valid entry, even one already listed. Malformed text
  // stays with an error, and blank or comment-only text stays without one, because there was
  // nothing to merge and nothing to correct. The first row also shows that the parser lowers the
  // case before the entry is listed.
  const Case cases[] = {
      {"a site goes through the VPN",
       "",
       kExceptions,
       false,
       "Example.COM",
       {"example.com"},
       {},
       std::nullopt,
       ""},
      {"direct chip", "", kExceptions, true, "example.com", {}, {"example.com"}, std::nullopt, ""},
      {"a direct entry moves to the VPN",
       "!example.com\n!other.example",
       kExceptions,
       false,
       "example.com",
       {"example.com"},
       {"other.example"},
       std::nullopt,
       ""},
      {"already listed changes nothing",
       "a.example\nb.example",
       kExceptions,
       false,
       "a.example",
       {"a.example", "b.example"},
       {},
       std::nullopt,
       ""},
      {"malformed stays for correction",
       "",
       kExceptions,
       false,
       "not a site!",
       {},
       {},
       SiteRulesEntryError::notASite,
       "not a site!"},
      {"blank does nothing", "", kExceptions, false, "   ", {}, {}, std::nullopt, "   "},
      {"only comments do nothing",
       "",
       kExceptions,
       false,
       "# note",
       {},
       {},
       std::nullopt,
       "# note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SiteRulesSheetModel m = modelOf(c.stored, c.mode);
    // A new model adds through the VPN, so one toggle selects direct.
    if (c.direct) m.toggleAddAsDirect();
    m.setInput(c.typed);
    m.addTyped();
    EXPECT_EQ(m.viaVpn(), c.wantVpn);
    EXPECT_EQ(m.direct(), c.wantDirect);
    EXPECT_EQ(m.error(), c.wantError);
    EXPECT_EQ(m.input(), c.wantInput);
  }
}

TEST(SiteRulesSheetModelTest, PastesAndTheirLimits) {
  // A comment and a blank line among three lines add one entry.
  SiteRulesSheetModel m = modelOf("");
  // The entry is listed without the spaces around it; the comment and the blank line raise no
  // error.
  m.paste("# my list\n\n  example.com  ");
  EXPECT_EQ(m.viaVpn(), Lines{"example.com"});

  // In onlySelected a direct line is refused.
  SiteRulesSheetModel only = modelOf("a.example", kOnly);
  only.paste("!bank.example");
  EXPECT_EQ(only.error(), SiteRulesEntryError::notASite);
  EXPECT_EQ(only.viaVpn(), Lines{"a.example"});

  // More than 64 alternating runs are refused, although the lists would fit in two rules.
  std::string runs;
  // Even numbers go through the VPN and odd ones get "!", so s0, !s1, s2 and so on change action
  // at every line and make 65 runs, one too many. The std::string in the middle is what turns the
  // sum into text concatenation.
  for (int i = 0; i < 65; ++i)
    runs += (i % 2 ? "!" : "") + std::string("s") + std::to_string(i) + ".example\n";
  SiteRulesSheetModel many = modelOf("");
  many.paste(runs);
  EXPECT_EQ(many.error(), SiteRulesEntryError::tooManySites);
  EXPECT_TRUE(many.viaVpn().empty());

  // A paste over the selector limit is refused and keeps the lists; a later success clears it.
  std::string big;
  // The 2001 hosts all share one action, so they form a single run and the refusal comes from the
  // number of entries, not from the run limit above.
  for (int i = 0; i < 2001; ++i) big += "h" + std::to_string(i) + ".example\n";
  SiteRulesSheetModel full = modelOf("a.example");
  full.paste(big);
  EXPECT_EQ(full.error(), SiteRulesEntryError::tooManySites);
  EXPECT_EQ(full.viaVpn(), Lines{"a.example"});
  full.paste("b.example");
  EXPECT_FALSE(full.error());

  // A merged whole past the limit is refused as well.
  std::string half;
  // 1500 entries pass alone and the 600 that follow are fewer still, so only the merged total of
  // 2100 can cause the refusal. The names start with different letters to keep duplicates from
  // shrinking that total.
  for (int i = 0; i < 1500; ++i) half += "x" + std::to_string(i) + ".example\n";
  SiteRulesSheetModel twice = modelOf("");
  twice.paste(half);
  ASSERT_FALSE(twice.error());
  std::string other;
  for (int i = 0; i < 600; ++i) other += "y" + std::to_string(i) + ".example\n";
  twice.paste(other);
  EXPECT_EQ(twice.error(), SiteRulesEntryError::tooManySites);
  // A refused paste adds nothing at all: the list stays at 1500 instead of filling up to the
  // limit.
  EXPECT_EQ(twice.viaVpn().size(), 1500u);
}

TEST(SiteRulesSheetModelTest, PresetsPerMode) {
  SiteRulesSheetModel m = modelOf("");
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ(presetIds(m), (Lines{"twitch_1080p", "ru_gov_banks", "gaming_direct", "ai_vpn"}));
  m.applyPreset("twitch_1080p");
  EXPECT_EQ(m.viaVpn().size(), 2u);
  EXPECT_EQ(m.direct().size(), 1u);
  m.setMode(kOnly);
  EXPECT_EQ(presetIds(m), Lines{"ai_vpn"});

  // The presets hold what their descriptions say.
  for (const auto& p : siteRulesPresets()) {
    SCOPED_TRACE(p.id);
    Lines vpn, direct;
    // Parsing and printing the preset first proves that the rules model accepts it and gives the
    // split its normal form. Exceptions is the mode to parse in, as it allows direct lines.
    _absorbInto(LocalSiteRules::fromText(p.rules, kExceptions).toText(), direct, vpn);
    // The flag is written by hand beside the text, so a preset edited in one place only fails
    // here.
    EXPECT_EQ(p.hasDirectEntries, !direct.empty());
    // An id without a label is given back unchanged, so a label equal to its id would mean a
    // forgotten one. For twitch_1080p the comparison is with an empty string, so that label only
    // has to be non-empty.
    EXPECT_NE(_presetLabel(p.id, true), p.id == "twitch_1080p" ? "" : p.id);
  }
  EXPECT_EQ(_presetLabel("unknown", false), "unknown");
}

TEST(SiteRulesSheetModelTest, ModeSwitchAndSave) {
  SiteRulesSheetModel m = modelOf("a.example\n!b.example");
  m.toggleAddAsDirect();
  m.setMode(kOnly);
  EXPECT_FALSE(m.addAsDirect()) << "onlySelected clears the Direct choice";
  EXPECT_FALSE(m.showsDirectGroup());
  EXPECT_EQ(m._asText(), "a.example");
  m.setMode(kExceptions);
  EXPECT_EQ(m.direct(), Lines{"b.example"}) << "hidden direct entries come back";

  // The direct list still holds b.example in this mode; save leaves it out, and one VPN rule
  // remains.
  m.setMode(kOnly);
  auto saved = m.save();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->mode(), kOnly);
  ASSERT_EQ(saved->rules().size(), 1u);
  EXPECT_EQ(saved->rules()[0].action(), LocalSiteRuleAction::vpn) << "direct entries dropped";

  // With nothing selected, onlySelected cannot be saved and reports an error, whereas an empty
  // list under exceptions, checked next, is a valid result with no rules.
  SiteRulesSheetModel empty = modelOf("", kOnly);
  EXPECT_FALSE(empty.save());
  EXPECT_EQ(empty.error(), SiteRulesEntryError::notASite);

  SiteRulesSheetModel none = modelOf("");
  auto nothing = none.save();
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->mode(), kExceptions);
  EXPECT_TRUE(nothing->rules().empty());

  // The text has three runs (a, then !b, then c), but the lists hold a and c together and b apart,
  // so saving yields two rules.
  SiteRulesSheetModel both = modelOf("a.example\n!b.example\nc.example");
  auto two = both.save();
  ASSERT_TRUE(two);
  ASSERT_EQ(two->rules().size(), 2u) << "one VPN rule, then one direct rule";
  EXPECT_EQ(two->rules()[0].action(), LocalSiteRuleAction::vpn);
  EXPECT_EQ(two->rules()[1].action(), LocalSiteRuleAction::direct);
  EXPECT_TRUE(both.canCopy());
  EXPECT_FALSE(none.canCopy());
}

TEST(SiteRulesSheetModelTest, ErrorTexts) {
  EXPECT_EQ(siteRulesEntryErrorText(SiteRulesEntryError::tooManySites, false), "Too many sites");
  EXPECT_EQ(siteRulesEntryErrorText(SiteRulesEntryError::notASite, true),
            "Не похоже на адрес сайта");
}

}  // namespace
}  // namespace clientcore::settings

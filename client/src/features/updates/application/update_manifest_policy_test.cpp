/*
 * Pins down the update verdicts, the version grammar and ordering, and the day limits of
 * escalation. The verdict table starts from a manifest that offers nothing, changes it per case
 * and evaluates it against the compiled-in client version, so its expectations hold only while
 * that version is 0.3.11. The SemVer tests cover parsing, equality, hashing and precedence, on
 * which those verdicts rest. The time test uses a fixed instant, so nothing depends on the clock.
 */
#include "client/src/features/updates/application/update_manifest_policy.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace clientcore::updates {
namespace {

using Kind = UpdatePolicyDecisionKind;
using Stage = UpdateEscalationStage;

// The texts are written out again instead of using the policy's constants, so a changed constant
// makes the comparisons fail.
constexpr char kCannotVerify[] = "Невозможно проверить совместимость версии приложения.";
constexpr char kMandatory[] = "Требуется обязательное обновление приложения.";
constexpr char kUnsupported[] = "Эта версия приложения больше не поддерживается.";

// The client runs 0.3.11: a current manifest that offers nothing.
network::ClientUpdateManifestResponse manifest() {
  // Force update and the block list are left at their defaults; cases that need them set them.
  network::ClientUpdateManifestResponse m;
  m.platform = "linux";
  m.channel = "stable";
  m.latestVersion = "0.3.11";
  m.minSupportedVersion = "0.3.0";
  m.rolloutPercent = 100;
  return m;
}

// A new client version means revisiting this table: many bounds sit exactly at 0.3.11 or one patch
// to either side of it.
TEST(UpdateEnforcementPolicy, DecisionsForTheBuildAt0_3_11) {
  struct Case {
    const char* name;
    std::function<void(network::ClientUpdateManifestResponse&)> change;
    Kind kind;
    std::optional<std::string> message;
    // The default lets rows that expect no offered version leave this out.
    std::optional<std::string> availableVersion = std::nullopt;
  };
  // Rows that combine conditions depend on the order of checks. In "<0.3.0 banana" the first
  // comparator is already false for 0.3.11, so the second word is never parsed and the build stays
  // allowed. A blank entry, by contrast, is unreadable and requires an update.
  const std::vector<Case> cases = {
      {"current", [](auto&) {}, Kind::allowed, std::nullopt},
      {"platform with a blank and a capital", [](auto& m) { m.platform = " Linux"; }, Kind::allowed,
       std::nullopt},
      {"foreign platform", [](auto& m) { m.platform = "windows"; }, Kind::required, kCannotVerify},
      {"channel beta", [](auto& m) { m.channel = "beta"; }, Kind::required, kCannotVerify},
      {"latest does not parse", [](auto& m) { m.latestVersion = "v0.4.0"; }, Kind::required,
       kCannotVerify},
      {"minimum does not parse", [](auto& m) { m.minSupportedVersion = "0.3"; }, Kind::required,
       kCannotVerify},
      {"force update on the latest version", [](auto& m) { m.forceUpdate = true; }, Kind::required,
       kMandatory},
      {"blocked below 0.4.0", [](auto& m) { m.blockedVersions = {"<0.4.0"}; }, Kind::required,
       kUnsupported},
      {"blocked range", [](auto& m) { m.blockedVersions = {">=0.3.0 <0.3.12"}; }, Kind::required,
       kUnsupported},
      {"blocked with =", [](auto& m) { m.blockedVersions = {"=0.3.11"}; }, Kind::required,
       kUnsupported},
      {"blocked bare", [](auto& m) { m.blockedVersions = {"0.3.11"}; }, Kind::required,
       kUnsupported},
      {"blocked with build metadata", [](auto& m) { m.blockedVersions = {"0.3.11+build.7"}; },
       Kind::required, kUnsupported},
      {"blocked above", [](auto& m) { m.blockedVersions = {">0.3.11"}; }, Kind::allowed,
       std::nullopt},
      // Each operator against a bound equal to the client's version.
      {"blocked below its own version", [](auto& m) { m.blockedVersions = {"<0.3.11"}; },
       Kind::allowed, std::nullopt},
      {"blocked up to its own version", [](auto& m) { m.blockedVersions = {"<=0.3.11"}; },
       Kind::required, kUnsupported},
      {"blocked from its own version", [](auto& m) { m.blockedVersions = {">=0.3.11"}; },
       Kind::required, kUnsupported},
      // Equality holds on neither side of the bound.
      {"blocked at an older version", [](auto& m) { m.blockedVersions = {"=0.3.10"}; },
       Kind::allowed, std::nullopt},
      {"blocked bare at a newer version", [](auto& m) { m.blockedVersions = {"0.3.12"}; },
       Kind::allowed, std::nullopt},
      {"operator apart from its version", [](auto& m) { m.blockedVersions = {"< 0.4.0"}; },
       Kind::required, kCannotVerify},
      {"blank entry", [](auto& m) { m.blockedVersions = {"  "}; }, Kind::required, kCannotVerify},
      {"first comparator fails before a non-version",
       [](auto& m) { m.blockedVersions = {"<0.3.0 banana"}; }, Kind::allowed, std::nullopt},
      {"unreadable entry before a matching one",
       [](auto& m) {
         // "~" is no known operator, so "~0.3" is tried as a bare version and fails to parse. The
         // verdict falls there, before "<0.4.0" could give the unsupported message.
         m.blockedVersions = {"~0.3", "<0.4.0"};
       },
       Kind::required, kCannotVerify},
      {"equal to the minimum", [](auto& m) { m.minSupportedVersion = "0.3.11"; }, Kind::allowed,
       std::nullopt},
      {"below the minimum",
       [](auto& m) {
         // Both versions move up, so an update would be on offer as well; the minimum is checked
         // first and turns the offer into a requirement.
         m.minSupportedVersion = "0.3.12";
         m.latestVersion = "0.3.12";
       },
       Kind::required, "Текущая версия устарела. Минимально поддерживаемая версия: 0.3.12."},
      {"newer with rollout 0",
       [](auto& m) {
         m.latestVersion = "0.4.0";
         // Together with the next row this marks the edge of the rollout: 0 hides version 0.4.0, 1
         // already offers it.
         m.rolloutPercent = 0;
       },
       Kind::allowed, std::nullopt},
      {"newer with rollout 1",
       [](auto& m) {
         m.latestVersion = "0.4.0";
         m.rolloutPercent = 1;
       },
       Kind::available, "Доступно обновление Vantorell 0.4.0.", "0.4.0"},
      {"newer as received, blanks kept", [](auto& m) { m.latestVersion = " 0.4.0 "; },
       Kind::available, "Доступно обновление Vantorell  0.4.0 .", " 0.4.0 "},
      {"rollout 101", [](auto& m) { m.rolloutPercent = 101; }, Kind::required, kCannotVerify},
      {"rollout -1", [](auto& m) { m.rolloutPercent = -1; }, Kind::required, kCannotVerify},
      {"no downgrade", [](auto& m) { m.latestVersion = "0.3.2"; }, Kind::allowed, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh manifest per case keeps one change from reaching the next.
    auto m = manifest();
    c.change(m);
    // The requested channel and platform stay fixed, so mismatches in the table come from the
    // manifest's side.
    const UpdateEnforcementDecision d = evaluateUpdateEnforcement("stable", "linux", m);
    // Compared as text so that a failure prints the enumerator's name.
    EXPECT_EQ(toString(d.kind), toString(c.kind));
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.availableVersion, c.availableVersion);
  }
}

// Complements the table by varying the request: blanks and case are ignored on this side too,
// while a real mismatch still requires an update.
TEST(UpdateEnforcementPolicy, RequestedPlatformAndChannelAreNormalisedToo) {
  EXPECT_EQ(evaluateUpdateEnforcement(" Stable ", " LINUX", manifest()).kind, Kind::allowed);
  EXPECT_EQ(evaluateUpdateEnforcement("stable", "macos", manifest()).kind, Kind::required);
}

// Each text breaks one rule, such as a "v" prefix, too few or too many parts, a leading zero, an
// empty identifier or a number beyond 64 bits. "1.2.3-01" fails because a numeric prerelease
// identifier may not start with zero.
TEST(SemVer, TextsThatAreNoVersions) {
  for (const char* text : {"v1.2.3", "1.2", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                           "99999999999999999999.0.0", "1.2.3.4", "", "1..3", "1.2.3-a..b"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SemVer::tryParse(text).has_value());
  }
}

TEST(SemVer, ReadsTheGrammarAndDropsBuildMetadata) {
  // Outer blanks, a prerelease and build metadata in one text show that each is removed at its own
  // step.
  auto v = SemVer::tryParse(" 1.2.3-rc.1+build.5 ");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 1);
  EXPECT_EQ(v->minor, 2);
  EXPECT_EQ(v->patch, 3);
  EXPECT_EQ(v->prerelease, "rc.1");
  // Equality covers the stored fields, and build metadata is not stored, so both texts give the
  // same value.
  EXPECT_EQ(*v, *SemVer::tryParse("1.2.3-rc.1"));
  // Equal values must hash alike, or unordered containers would keep both as separate keys.
  EXPECT_EQ(std::hash<SemVer>()(*v), std::hash<SemVer>()(*SemVer::tryParse("1.2.3-rc.1+x")));
  EXPECT_NE(*v, *SemVer::tryParse("1.2.3-rc.2"));
  // The largest major number that still fits, so the overflow check must not refuse it. The
  // prerelease also keeps its inner hyphen, since only the first dash splits.
  auto big = SemVer::tryParse("9223372036854775807.0.0-x-y.0");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->major, INT64_MAX);
  EXPECT_EQ(big->prerelease, "x-y.0");
}

// Listed in ascending order, with each neighbouring pair resting on one rule: "beta.2" before
// "beta.11" needs numeric rather than text order, and "rc.1" before "1.0.0" needs a prerelease to
// rank below its release.
TEST(SemVer, PrecedenceChain) {
  const std::vector<std::string> chain = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                          "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                          "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                          "1.1.0",       "2.0.0"};
  // Adding one to i avoids subtracting from an unsigned size, which would wrap around for an empty
  // list.
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    SCOPED_TRACE(chain[i] + " < " + chain[i + 1]);
    auto lower = *SemVer::tryParse(chain[i]);
    auto higher = *SemVer::tryParse(chain[i + 1]);
    EXPECT_LT(lower.compareTo(higher), 0);
    // Checks the reverse direction as well, so an asymmetric comparison cannot pass.
    EXPECT_GT(higher.compareTo(lower), 0);
    EXPECT_EQ(lower.compareTo(lower), 0);
  }
}

// Zero-only texts count as no version however many parts or zeros they have, so "00.0" is none
// even though it is not a valid version. A single non-zero digit, as in "0.0.1", is enough to keep
// the text.
TEST(UpdateEnforcementPolicy, PublishedVersion) {
  EXPECT_EQ(_publishedVersion(""), std::nullopt);
  EXPECT_EQ(_publishedVersion("   "), std::nullopt);
  EXPECT_EQ(_publishedVersion("0"), std::nullopt);
  EXPECT_EQ(_publishedVersion("0.0.0"), std::nullopt);
  EXPECT_EQ(_publishedVersion("00.0"), std::nullopt);
  EXPECT_EQ(_publishedVersion(" 1.2.3 "), "1.2.3");
  EXPECT_EQ(_publishedVersion("0.0.1"), "0.0.1");
}

TEST(UpdateEnforcementPolicy, EscalationOnTheDayBoundaries) {
  using std::chrono::hours;
  // An arbitrary fixed instant; only its distance from the detection time matters.
  const base::time::UtcMicros now{std::chrono::microseconds(1'800'000'000'000'000)};
  // Gives a detection time the stated number of hours before now; hours convert to microseconds
  // without rounding.
  auto ago = [&](hours h) { return std::optional<base::time::UtcMicros>(now - h); };
  struct Case {
    const char* name;
    std::optional<base::time::UtcMicros> first;
    Stage stage;
  };
  // Pairs the last hour before a limit with the limit itself. At 13 days 23 hours the division
  // gives 13, which is not above 13, so the banner stays; 14 days gives 14 and moves on to the
  // modal stage.
  const std::vector<Case> cases = {
      {"none", std::nullopt, Stage::passive},
      {"in the future", now + hours(1), Stage::passive},
      {"6 days 23 hours", ago(hours(6 * 24 + 23)), Stage::passive},
      {"7 days", ago(hours(7 * 24)), Stage::banner},
      {"13 days 23 hours", ago(hours(13 * 24 + 23)), Stage::banner},
      {"14 days", ago(hours(14 * 24)), Stage::modal},
      {"20 days 23 hours", ago(hours(20 * 24 + 23)), Stage::modal},
      {"21 days", ago(hours(21 * 24)), Stage::required},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toString(resolveUpdateEscalationStage(c.first, now)), toString(c.stage));
  }
  // One microsecond short of seven days: 604,799,999,999 divided by 86,400,000,000 gives 6, so the
  // stage is still passive. A version that rounded to the nearest day would fail here.
  EXPECT_EQ(toString(resolveUpdateEscalationStage(
                now - hours(7 * 24) + std::chrono::microseconds(1), now)),
            "UpdateEscalationStage.passive");
}

TEST(UpdateEnforcementPolicy, EnforcedPlatforms) {
  EXPECT_TRUE(isClientUpdateEnforcedPlatform(" Linux "));
  EXPECT_TRUE(isClientUpdateEnforcedPlatform("android"));
  EXPECT_TRUE(isClientUpdateEnforcedPlatform("macos"));
  EXPECT_TRUE(isClientUpdateEnforcedPlatform("windows"));
  // Neither a platform outside the four names nor an empty name is enforced.
  EXPECT_FALSE(isClientUpdateEnforcedPlatform("ios"));
  EXPECT_FALSE(isClientUpdateEnforcedPlatform(""));
  EXPECT_EQ(toString(Kind::available), "UpdatePolicyDecisionKind.available");
}

}  // namespace
}  // namespace clientcore::updates

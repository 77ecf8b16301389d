/*
 * Tests the identity check, the content check and the two combined, against a fixed clock and a
 * pair of small asset documents. The fixtures compute their digests from those documents, so each
 * test starts from a consistent state and then changes a copy of it. Tables of cases cover the
 * limits of time, size and spelling, and expectOutcome compares each result with the expected
 * message. Content cases recompute the asset's digest after changing the document, as otherwise
 * the digest check would refuse them before the check under test.
 */
#include "native/shared/desktopruntime/routing_asset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/crypto/crypto.h"
#include "base/text/text.h"

namespace desktopruntime {
namespace {

using std::chrono::system_clock;

// Returns the same instant at every call, so cases can sit exactly on a limit, such as an expiry
// equal to now.
class FixedClock final : public base::time::Clock {
 public:
  explicit FixedClock(system_clock::time_point t) : t_(t) {}
  system_clock::time_point now() const override { return t_; }

 private:
  system_clock::time_point t_;
};

// 2026-12-17T12:00:00Z.
const system_clock::time_point kNow = system_clock::time_point(std::chrono::seconds(1797508800));

// Success when want is empty, else a failure whose message is want. A failed assertion here
// leaves only this helper, so the remaining cases of a table still run.
template <typename R>
void expectOutcome(const R& got, std::string_view want) {
  if (want.empty()) {
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(got.ok()) << got.error().message();
    return;
  }
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), want);
}

std::string hexDigest(std::string_view content) {
  const auto d = base::crypto::sha256(content);
  return base::crypto::hexEncode(d.data(), d.size());
}

// Builds the document by joining text, without escaping. The version goes in unquoted, so a caller
// can pass 7.0 or a quoted "7" to get a number or string of the wrong form. The lists are raw
// member text, and the comma before them is left out when they are empty so that the JSON stays
// valid.
std::string assetDocument(std::string_view profileID, std::string_view version,
                          std::string_view mode, std::string_view lists) {
  return R"({"profile_id":")" + std::string(profileID) + R"(","version":)" + std::string(version) +
         R"(,"mode":")" + std::string(mode) + "\"" + (lists.empty() ? "" : ",") +
         std::string(lists) + "}";
}

// The suffixes cover a leading dot, a dot inside blanks and a name outside ASCII. The notes member
// is one the decoder does not know and must ignore.
const std::string kContent =
    assetDocument("ru-domestic", "7", "smart_tunnel",
                  R"("domain_suffixes":[".ru"," .su ","рф"],"exception_hosts":["mail.example.ru"],)"
                  R"("ip_cidrs":["5.8.0.0/16","2a00:1148::/32"],"notes":"ignored")");

// Leaves out two of the three lists, so accepting it also shows that absent lists are allowed.
const std::string kRollbackContent =
    assetDocument("ru-domestic", "6", "smart_tunnel", R"("domain_suffixes":[".ru"])");

// The current entry (version 7) was published an hour ago and expires in a day; the rollback
// entry (version 6) was published two days ago and expires in an hour.
RoutingAssetMetadata metadataFixture() {
  RoutingAssetMetadata m;
  m.AssetSetID = "ru-domestic";
  m.Version = 7;
  // Computed from the document, so an edit to kContent needs no new digest here.
  m.SHA256 = hexDigest(kContent);
  m.RollbackVersion = 6;
  m.RollbackSHA256 = hexDigest(kRollbackContent);
  m.PublishedAt = "2026-12-17T11:00:00Z";
  m.ExpiresAt = "2026-12-18T12:00:00Z";
  // Seven days, which covers both the hour-old current entry and the two-day-old rollback entry. A
  // case that lowers it to one day therefore refuses only the rollback.
  m.MaxAgeSec = 7 * 24 * 3600;
  m.RollbackPublishedAt = "2026-12-15T12:00:00Z";
  m.RollbackExpiresAt = "2026-12-17T13:00:00Z";
  return m;
}

VerifiedRoutingAsset currentAsset() {
  // The values follow the member order of VerifiedRoutingAsset: set id, version, digest, path. The
  // path takes no part in the checks, which is why the rollback asset can leave it empty.
  return {"ru-domestic", 7, hexDigest(kContent), "/home/u/.cache/vantorell/routing/ru-7.json"};
}

VerifiedRoutingAsset rollbackAsset() { return {"ru-domestic", 6, hexDigest(kRollbackContent), ""}; }

std::string upper(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Covers who the asset claims to be and whether the matching entry is still usable. Identity
// failures expect the mismatch message and time failures the invalid one, so the table also shows
// which check refused the asset.
TEST(RoutingAssetIdentity, MatchesAnEntryThatIsFreshAndUnexpired) {
  struct Case {
    const char* name;
    // Edits the asset and metadata made for this one case. The lambdas take auto parameters and
    // leave unused ones unnamed.
    std::function<void(VerifiedRoutingAsset&, RoutingAssetMetadata&)> change;
    bool rollback;          // start from the rollback asset
    std::string_view want;  // empty: accepted
  };
  const std::string_view mismatch = kRoutingAssetIdentityMismatch;
  const std::string_view invalid = kInvalidRoutingAsset;
  const auto keep = [](VerifiedRoutingAsset&, RoutingAssetMetadata&) {};
  // Limits are tested from both sides: an expiry equal to now is refused and one a nanosecond
  // later is accepted, while an age of exactly 3600 seconds passes and 3600.5 does not. The offset
  // case needs conversion to be judged rightly, since 14:30 at +03:00 is 11:30 UTC, half an hour
  // before kNow.
  const Case cases[] = {
      {"current entry", keep, false, ""},
      {"rollback entry", keep, true, ""},
      {"digest in capitals", [](auto& a, auto&) { a.SHA256 = upper(a.SHA256); }, false, ""},
      {"metadata digest in capitals", [](auto&, auto& m) { m.SHA256 = upper(m.SHA256); }, false,
       ""},
      {"empty set id on both sides",
       [](auto& a, auto& m) {
         // The two ids are still equal after this, so only the test for an empty id can refuse the
         // asset.
         a.AssetSetID.clear();
         m.AssetSetID.clear();
       },
       false, mismatch},
      {"other set id", [](auto& a, auto&) { a.AssetSetID = "ru-domestic-2"; }, false, mismatch},
      {"set id in other letter case", [](auto& a, auto&) { a.AssetSetID = "RU-domestic"; }, false,
       mismatch},
      {"version of neither entry", [](auto& a, auto&) { a.Version = 8; }, false, mismatch},
      {"current version with the rollback digest",
       [](auto& a, auto&) { a.SHA256 = hexDigest(kRollbackContent); }, false, mismatch},
      {"short digest that equals the metadata's",
       [](auto& a, auto& m) { a.SHA256 = m.SHA256 = "abc123"; }, false, mismatch},
      {"expiry exactly now", [](auto&, auto& m) { m.ExpiresAt = "2026-12-17T12:00:00Z"; }, false,
       invalid},
      {"expiry a nanosecond after now",
       [](auto&, auto& m) { m.ExpiresAt = "2026-12-17T12:00:00.000000001Z"; }, false, ""},
      {"expiry written with an offset, already past",
       [](auto&, auto& m) { m.ExpiresAt = "2026-12-17T14:30:00+03:00"; }, false, invalid},
      {"expiry far in the future", [](auto&, auto& m) { m.ExpiresAt = "9999-12-31T23:59:59Z"; },
       false, ""},
      {"no expiry", [](auto&, auto& m) { m.ExpiresAt.clear(); }, false, ""},
      {"malformed expiry", [](auto&, auto& m) { m.ExpiresAt = "2026-12-18 12:00:00Z"; }, false,
       invalid},
      {"age exactly the maximum", [](auto&, auto& m) { m.MaxAgeSec = 3600; }, false, ""},
      {"age half a second over the maximum",
       [](auto&, auto& m) {
         // The age is 3600.5 seconds. Comparing whole seconds after rounding down would accept it.
         m.PublishedAt = "2026-12-17T10:59:59.5Z";
         m.MaxAgeSec = 3600;
       },
       false, invalid},
      {"maximum age 0 skips the age check",
       [](auto&, auto& m) {
         m.PublishedAt = "2000-01-01T00:00:00Z";
         m.MaxAgeSec = 0;
       },
       false, ""},
      {"malformed publication time without a maximum age",
       [](auto&, auto& m) {
         // Text that cannot be parsed does no harm here, because with a maximum age of 0 the
         // publication time is never parsed.
         m.PublishedAt = "yesterday";
         m.MaxAgeSec = 0;
       },
       false, ""},
      {"empty publication time skips the age check",
       [](auto&, auto& m) {
         // A maximum of one second would refuse the fixture's hour-old time, so passing shows that
         // the empty text turned the check off.
         m.PublishedAt.clear();
         m.MaxAgeSec = 1;
       },
       false, ""},
      {"publication time in the future",
       [](auto&, auto& m) {
         // Twelve hours ahead of kNow, so the elapsed time is -43200 seconds, which is below any
         // maximum age the check accepts.
         m.PublishedAt = "2026-12-18T00:00:00Z";
         m.MaxAgeSec = 1;
       },
       false, ""},
      {"publication long ago with a huge maximum age",
       [](auto&, auto& m) {
         // About 64 billion seconds before kNow. As one nanosecond count that would be over 6e19,
         // beyond the int64_t limit of about 9.2e18; as separate seconds it fits.
         m.PublishedAt = "0001-01-01T00:00:00Z";
         m.MaxAgeSec = INT64_MAX;
       },
       false, ""},
      {"malformed publication time", [](auto&, auto& m) { m.PublishedAt = "2026-13-01T00:00:00Z"; },
       false, invalid},
      {"rollback judged by its own expiry",
       [](auto&, auto& m) { m.RollbackExpiresAt = "2026-12-17T11:59:59Z"; }, true, invalid},
      {"rollback judged by its own publication time",
       [](auto&, auto& m) { m.MaxAgeSec = 24 * 3600; }, true, invalid},
      {"rollback not affected by an expired current entry",
       [](auto&, auto& m) { m.ExpiresAt = "2026-12-01T00:00:00Z"; }, true, ""},
      {"both entries match: the current entry's times decide (expired)",
       [](auto&, auto& m) {
         // Makes both entries match the same asset. The rollback expiry is still an hour away, so
         // a success would mean that the wrong entry's times were used.
         m.RollbackVersion = m.Version;
         m.RollbackSHA256 = m.SHA256;
         m.ExpiresAt = "2026-12-17T11:00:00Z";
       },
       false, invalid},
      {"both entries match: the current entry's times decide (fresh)",
       [](auto&, auto& m) {
         // The reverse: now the rollback entry has expired, and the asset must pass on the current
         // entry's times.
         m.RollbackVersion = m.Version;
         m.RollbackSHA256 = m.SHA256;
         m.RollbackExpiresAt = "2026-12-17T11:00:00Z";
       },
       false, ""},
  };
  const FixedClock clock(kNow);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Asset and metadata are built anew for each case, so one case's change cannot reach the next.
    VerifiedRoutingAsset asset = c.rollback ? rollbackAsset() : currentAsset();
    RoutingAssetMetadata metadata = metadataFixture();
    c.change(asset, metadata);
    const base::Status got = validateRoutingAssetIdentity(asset, metadata, clock);
    expectOutcome(got, c.want);
  }
}

// Calls parseRoutingAssetBytes directly, so neither the clock nor the metadata's times matter
// here.
TEST(RoutingAssetContent, RefusesContentThatIsNotTheNamedSmartTunnelAsset) {
  struct Case {
    const char* name;
    std::string content;
    std::string_view want;  // empty: accepted
  };
  // Padding with white space keeps the document valid while reaching a given size.
  std::string atLimit = kContent;
  // JSON allows white space after the value, so the padded text decodes like kContent.
  atLimit.resize(kMaxRoutingAssetBytes, ' ');
  const std::string overLimit = atLimit + " ";
  const std::string_view invalid = kInvalidRoutingAsset;
  // The refusals share one message, so a case shows its point only if the rest of its document is
  // acceptable; that is why the version and mode cases carry a valid range. The blank suffix is
  // accepted because the emptiness check counts list entries before trimming.
  const Case cases[] = {
      {"the asset", kContent, ""},
      {"exactly 8 MiB", atLimit, ""},
      {"one byte over 8 MiB", overLimit, invalid},
      {"empty", "", invalid},
      {"not JSON", "{\"profile_id\":", invalid},
      {"a list", "[]", invalid},
      {"text after the document", kContent + " {}", invalid},
      {"other profile id",
       assetDocument("ru-domestic-2", "7", "smart_tunnel", R"("ip_cidrs":["5.8.0.0/16"])"),
       invalid},
      {"other version",
       assetDocument("ru-domestic", "8", "smart_tunnel", R"("ip_cidrs":["5.8.0.0/16"])"), invalid},
      {"version written as 7.0",
       assetDocument("ru-domestic", "7.0", "smart_tunnel", R"("ip_cidrs":["5.8.0.0/16"])"),
       invalid},
      {"version as a string",
       assetDocument("ru-domestic", "\"7\"", "smart_tunnel", R"("ip_cidrs":["5.8.0.0/16"])"),
       invalid},
      {"mode full_tunnel",
       assetDocument("ru-domestic", "7", "full_tunnel", R"("ip_cidrs":["5.8.0.0/16"])"), invalid},
      {"mode in capitals",
       assetDocument("ru-domestic", "7", "SMART_TUNNEL", R"("ip_cidrs":["5.8.0.0/16"])"), invalid},
      {"three empty lists",
       assetDocument("ru-domestic", "7", "smart_tunnel",
                     R"("domain_suffixes":[],"exception_hosts":[],"ip_cidrs":[])"),
       invalid},
      {"no lists at all", assetDocument("ru-domestic", "7", "smart_tunnel", ""), invalid},
      {"a list holding a number",
       assetDocument("ru-domestic", "7", "smart_tunnel", R"("ip_cidrs":[5])"), invalid},
      {"only a blank suffix",
       assetDocument("ru-domestic", "7", "smart_tunnel", R"("domain_suffixes":[" "])"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifiedRoutingAsset asset = currentAsset();
    // Names the changed bytes, so the digest check passes and the later checks are reached.
    asset.SHA256 = hexDigest(c.content);
    auto got = parseRoutingAssetBytes(asset, metadataFixture(), c.content);
    expectOutcome(got, c.want);
  }
}

// Here the asset keeps the digest of kContent, unlike in the table above, so the digest is what
// must refuse the bytes.
TEST(RoutingAssetContent, RefusesBytesWhoseDigestIsNotTheIdentitys) {
  std::string tampered = kContent;
  // Overwrites the closing brace with a blank, and the next line puts the brace back after it. The
  // result is one byte longer but has the same JSON meaning.
  tampered.back() = ' ';
  tampered += "}";  // still a valid document, but other bytes
  auto got = parseRoutingAssetBytes(currentAsset(), metadataFixture(), tampered);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), kInvalidRoutingAsset);
}

TEST(RoutingAssetContent, YieldsTheDomesticSelectorsAndTwoDirectRules) {
  VerifiedRoutingAsset asset = currentAsset();
  // A digest in capitals must pass the content check too, since it lowers the asset's digest
  // itself.
  asset.SHA256 = upper(asset.SHA256);
  auto got = parseRoutingAssetBytes(asset, metadataFixture(), kContent);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->content, kContent);

  const RoutingConfig& r = got->routing;
  ASSERT_TRUE(r.DomesticBypassDefault.has_value());
  EXPECT_TRUE(*r.DomesticBypassDefault);
  // The selectors keep their dots and blanks, while the matchers below are trimmed.
  EXPECT_EQ(r.DomesticDomainSuffixes, (std::vector<std::string>{".ru", " .su ", "рф"}));
  EXPECT_EQ(r.DomesticExceptionHosts, (std::vector<std::string>{"mail.example.ru"}));
  EXPECT_EQ(r.DomesticIPCIDRs, (std::vector<std::string>{"5.8.0.0/16", "2a00:1148::/32"}));
  // ASSERT, not EXPECT, because the lines below index both rules.
  ASSERT_EQ(r.XrayRoutingRules.size(), 2u);
  const XrayRoutingRule& domains = r.XrayRoutingRules[0];
  EXPECT_EQ(domains.Type, "field");
  EXPECT_EQ(domains.OutboundTag, "direct");
  // Exception hosts come first and both groups keep the document's order, so this comparison fixes
  // the order as well as the content.
  EXPECT_EQ(domains.Domain, (std::vector<std::string>{"full:mail.example.ru", "domain:ru",
                                                      "domain:su", "domain:рф"}));
  EXPECT_TRUE(domains.IP.empty());
  const XrayRoutingRule& ranges = r.XrayRoutingRules[1];
  EXPECT_EQ(ranges.Type, "field");
  EXPECT_EQ(ranges.OutboundTag, "direct");
  EXPECT_TRUE(ranges.Domain.empty());
  EXPECT_EQ(ranges.IP, r.DomesticIPCIDRs);

  // Nothing else of the routing configuration is set.
  EXPECT_TRUE(r.Mode.empty());
  EXPECT_TRUE(r.AllowedIPs.empty());
  EXPECT_FALSE(r.LocalSiteRules.has_value());
  EXPECT_FALSE(r.GeoAssets.has_value());
}

// Checks that a rule appears only when it has something to match, since a list can hold entries
// and still give no matcher.
TEST(RoutingAssetContent, RulesFollowTheListsThatHoldSelectors) {
  struct Case {
    const char* name;
    std::string lists;
    std::vector<std::vector<std::string>> wantDomains;  // one entry per rule; empty: an IP rule
  };
  // In the last column {} means no rule at all, while {{}} means one rule without domains. The
  // last case shows that hosts are neither trimmed nor lowered, and that only the first of two
  // leading dots is removed.
  const Case cases[] = {
      {"only a blank suffix yields no rule", R"("domain_suffixes":[" "])", {}},
      {"only a lone dot yields no rule", R"("domain_suffixes":["."])", {}},
      {"only ranges yield one IP rule", R"("ip_cidrs":["5.8.0.0/16"])", {{}}},
      {"exception hosts are kept exactly as written",
       R"("exception_hosts":[" Mail.Example.RU"],"domain_suffixes":["..ru"])",
       {{"full: Mail.Example.RU", "domain:.ru"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = assetDocument("ru-domestic", "7", "smart_tunnel", c.lists);
    VerifiedRoutingAsset asset = currentAsset();
    asset.SHA256 = hexDigest(content);
    auto got = parseRoutingAssetBytes(asset, metadataFixture(), content);
    ASSERT_TRUE(got.ok()) << got.error().message();
    const auto& rules = got->routing.XrayRoutingRules;
    // Stops the test on a wrong count, before the loop indexes wantDomains by rule.
    ASSERT_EQ(rules.size(), c.wantDomains.size());
    for (size_t i = 0; i < rules.size(); ++i) {
      EXPECT_EQ(rules[i].Domain, c.wantDomains[i]);
      // A rule holds either domains or ranges, not both, so IP must be empty exactly when domains
      // are expected.
      EXPECT_EQ(rules[i].IP.empty(), !c.wantDomains[i].empty());
    }
  }
}

// Runs the two checks together, which shows their order and that the time comes from the clock
// passed in.
TEST(VerifyRoutingAssetBytes, ChecksIdentityBeforeContentAndReadsTheClock) {
  const RoutingAssetMetadata metadata = metadataFixture();

  // The temporary clock lives until the end of this full expression, so the reference parameter
  // stays valid for the call.
  auto trusted = VerifyRoutingAssetBytes(currentAsset(), metadata, kContent, FixedClock(kNow));
  ASSERT_TRUE(trusted.ok()) << trusted.error().message();
  EXPECT_EQ(trusted->routing.XrayRoutingRules.size(), 2u);

  // A day later the current entry has expired.
  auto expired = VerifyRoutingAssetBytes(currentAsset(), metadata, kContent,
                                         FixedClock(kNow + std::chrono::hours(24)));
  // The shifted clock stands exactly at the entry's expiry, 2026-12-18T12:00:00Z, and the bytes
  // are unchanged, so time alone causes the refusal.
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error().message(), kInvalidRoutingAsset);

  // With a foreign identity and empty content the identity error comes first.
  VerifiedRoutingAsset foreign = currentAsset();
  // Either fault would be refused alone, but with different messages, so the message tells which
  // check ran first.
  foreign.AssetSetID = "other";
  auto both = VerifyRoutingAssetBytes(foreign, metadata, "", FixedClock(kNow));
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().message(), kRoutingAssetIdentityMismatch);

  // The rollback asset with its own bytes.
  auto rollback =
      VerifyRoutingAssetBytes(rollbackAsset(), metadata, kRollbackContent, FixedClock(kNow));
  // Version 6 differs from the metadata's current version 7, so this passes only if both the
  // identity and the content check accept the rollback version.
  ASSERT_TRUE(rollback.ok()) << rollback.error().message();
  EXPECT_EQ(rollback->routing.DomesticDomainSuffixes, (std::vector<std::string>{".ru"}));
}

}  // namespace
}  // namespace desktopruntime

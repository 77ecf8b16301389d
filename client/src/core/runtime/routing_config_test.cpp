/*
 * Parsing is tested through tables of small edits to one valid document, each paired with the
 * exact error message expected or with an empty string for acceptance. The geo asset table patches
 * kGeo and the routing table patches kSmart, so both documents must stay valid or their failures
 * would hide the rule under test. The remaining tests check normalised values, the round trip
 * through toJson, the derived host list, the writer's key order and the validators for routes and
 * labels. The tests share only constants, so they can run in any order.
 */
#include "client/src/core/runtime/routing_config.h"

#include <gtest/gtest.h>

#include <set>

#include "client/src/core/runtime/routing_builtin_hosts.h"
#include "client/src/core/runtime/routing_rules.h"
#include "client/src/core/runtime/test_support.h"

namespace clientcore::runtime {
namespace {

using testing::Case;
using testing::formatMessage;
using testing::parseJson;
using testing::Patch;
using testing::patched;
using testing::runCases;

// Passed explicitly so the results do not depend on the default origin. Host, scheme and port all
// count in the comparison: cdn.test.example and port 8443 are refused, while an explicit :443 is
// accepted because it is the HTTPS default.
constexpr std::string_view kOrigin = "https://assets.test.example";

// The fields depend on each other, so change them together. The active asset is published on 18
// December at 00:00 UTC, and adding max_age_sec 86400 gives 19 December 00:00 UTC, which is the
// same instant as the 03:00+03:00 written here. The rollback runs from 17 to 18 December by the
// same sum. Each URL path also has to repeat the set id and its own version, 42 or 41. The
// capitals in sha256 and in the host, and the :443, are there to be normalised.
constexpr std::string_view kGeo = R"({
  "asset_set_id": "ru-domestic", "version": 42,
  "sha256": "AB2c6c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9",
  "download_url": "https://Assets.Test.Example:443/routing/ru-domestic/42.json",
  "rollback_download_url": "https://assets.test.example/routing/ru-domestic/41.json",
  "rollback_version": 41, "rollback_sha256": "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9",
  "published_at": "2026-12-18T00:00:00Z", "rollback_published_at": "2026-12-17T00:00:00+00:00",
  "rollback_expires_at": "2026-12-18T00:00:00Z", "update_channel": "stable", "max_age_sec": 86400,
  "proof_schema": "vantorell.routing-proof.v1", "source_set_id": "ru-src-7", "expires_at": "2026-12-19T03:00:00+03:00",
  "stale_policy": "fail_closed_with_verified_rollback", "probe_contract": "probe.v1",
  "source_digest": "1a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9",
  "source_revision": "git:4f2a9c", "verification_ref": "sigstore:abc"
})";

// Patch values are JSON text, so the patched object is written back to a string before it can be
// used as the geo_assets value in a case of the routing table.
std::string geoOnly(std::initializer_list<Patch> patches) {
  return base::json::writeLiteral(patched(kGeo, patches));
}

TEST(RoutingGeoAssetConfig, Rules) {
  // A digest of the right length; substr(1) drops one digit, which leaves 63 valid hex characters,
  // so only the length can be at fault.
  const std::string sha(64, 'a');
  // A patch with empty text removes its key. Some rows patch several keys so that just one rule is
  // left to fail: the rollback published on 18 December also gets an expiry of 19 December,
  // otherwise the expiry sum would be wrong too. Dot segments are resolved before the path is
  // compared, so /routing/x/../ru-domestic/42.json passes. For the same reason a set id of "."
  // cannot match: its URL resolves to /routing/42.json, while the expected text keeps the dot.
  std::vector<Case> cases = {
      {"valid", {}, ""},
      {"only the set id",
       {},
       "routing.geo_assets requires asset_set_id, version, sha256, and download_url together"},
      {"published without offset",
       {{"published_at", "\"2026-12-18T00:00:00\""}},
       "routing.geo_assets.published_at must include an explicit UTC offset"},
      {"published with a fraction",
       {{"published_at", "\"2026-12-18T00:00:00.5Z\""}},
       "routing.geo_assets current freshness timestamps must use whole-second precision"},
      {"rollback with a fraction",
       {{"rollback_published_at", "\"2026-12-17T00:00:00.5z\""}},
       "routing.geo_assets rollback freshness timestamps must use whole-second precision"},
      {"expires one second off",
       {{"expires_at", "\"2026-12-19T00:00:01Z\""}},
       "routing.geo_assets.expires_at must equal published_at + max_age_sec"},
      {"sha of 63 digits",
       {{"sha256", "\"" + sha.substr(1) + "\""}},
       "routing.geo_assets.sha256 must be a 64-character SHA-256 hex string"},
      {"url with user-info",
       {{"download_url", "\"https://u@assets.test.example/routing/ru-domestic/42.json\""}},
       "routing.geo_assets.download_url must be an HTTPS URL without user-info or fragment"},
      {"url with fragment",
       {{"download_url", "\"https://assets.test.example/routing/ru-domestic/42.json#x\""}},
       "routing.geo_assets.download_url must be an HTTPS URL without user-info or fragment"},
      {"plain http",
       {{"download_url", "\"http://assets.test.example/routing/ru-domestic/42.json\""}},
       "routing.geo_assets.download_url must be an HTTPS URL without user-info or fragment"},
      {"address host",
       {{"download_url", "\"https://203.0.113.5/routing/ru-domestic/42.json\""}},
       "routing.geo_assets.download_url must be an HTTPS URL without user-info or fragment"},
      {"localhost",
       {{"download_url", "\"https://localhost/routing/ru-domestic/42.json\""}},
       "routing.geo_assets.download_url must be an HTTPS URL without user-info or fragment"},
      {"other version path",
       {{"download_url", "\"https://assets.test.example/routing/ru-domestic/43.json\""}},
       "routing.geo_assets.download_url must use the exact /routing/ru-domestic/42.json path "
       "without a query"},
      {"query",
       {{"download_url", "\"https://assets.test.example/routing/ru-domestic/42.json?x=1\""}},
       "routing.geo_assets.download_url must use the exact /routing/ru-domestic/42.json path "
       "without a query"},
      {"dot segments are resolved first",
       {{"download_url", "\"https://assets.test.example/routing/x/../ru-domestic/42.json\""}},
       ""},
      {"other host",
       {{"download_url", "\"https://cdn.test.example/routing/ru-domestic/42.json\""}},
       "routing.geo_assets.download_url must use managed origin https://assets.test.example"},
      {"other port",
       {{"download_url", "\"https://assets.test.example:8443/routing/ru-domestic/42.json\""}},
       "routing.geo_assets.download_url must use managed origin https://assets.test.example"},
      {"rollback on the active version",
       {{"rollback_download_url", "\"https://assets.test.example/routing/ru-domestic/42.json\""}},
       "routing.geo_assets.rollback_download_url must use the exact /routing/ru-domestic/41.json "
       "path without a query"},
      {"rollback version equal",
       {{"rollback_version", "42"}},
       "routing.geo_assets.rollback_version must be older than version"},
      {"rollback publication without metadata",
       {{"rollback_version", ""}, {"rollback_sha256", ""}, {"rollback_download_url", ""}},
       "routing.geo_assets rollback publication identity requires rollback metadata"},
      {"rollback without an active asset",
       {{"asset_set_id", ""}, {"version", ""}, {"sha256", ""}, {"download_url", ""}},
       "routing.geo_assets rollback metadata requires a complete active asset"},
      {"time as number",
       {{"published_at", "0"}},
       "routing.geo_assets.published_at must be an ISO 8601 date-time string"},
      {"time with newline",
       {{"published_at", "\"2026-12-18T00:00:00Z\\n\""}},
       "routing.geo_assets.published_at must be a safe single-line string"},
      {"time not a date",
       {{"published_at", "\"2026-13-18T00:00:00Z\""}},
       "routing.geo_assets.published_at is not a valid ISO 8601 date-time"},
      {"verification ref of 513",
       {{"verification_ref", "\"" + std::string(513, 'v') + "\""}},
       "routing.geo_assets.verification_ref must be 1-512 safe characters"},
      {"source revision blank",
       {{"source_revision", "\" \""}},
       "routing.geo_assets.source_revision must be a non-empty string when present"},
      {"rollback sha alone",
       {{"rollback_version", ""}},
       "routing.geo_assets rollback_version and rollback_sha256 must be provided together"},
      {"rollback url without metadata",
       {{"rollback_version", ""}, {"rollback_sha256", ""}},
       "routing.geo_assets rollback_download_url requires rollback metadata"},
      {"rollback publication alone",
       {{"rollback_expires_at", ""}},
       "routing.geo_assets rollback_published_at and rollback_expires_at must be provided "
       "together"},
      {"rollback expiry off",
       {{"rollback_expires_at", "\"2026-12-18T00:00:01Z\""}},
       "routing.geo_assets.rollback_expires_at must equal rollback_published_at + max_age_sec"},
      {"rollback published not older",
       {{"rollback_published_at", "\"2026-12-18T00:00:00Z\""},
        {"rollback_expires_at", "\"2026-12-19T00:00:00Z\""}},
       "routing.geo_assets.rollback_published_at must be older than published_at"},
      {"token with blank",
       {{"update_channel", "\"a b\""}},
       "routing.geo_assets.update_channel contains unsupported characters"},
      {"channel of 65",
       {{"update_channel", "\"" + std::string(65, 'c') + "\""}},
       "routing.geo_assets.update_channel must be 1-64 safe characters"},
      {"max age zero",
       {{"max_age_sec", "0"}},
       "routing.geo_assets.max_age_sec must be a positive integer when present"},
      {"version negative",
       {{"version", "-1"}},
       "routing.geo_assets.version must be a non-negative integer when present"},
      {"dot set id never matches its path",
       {{"asset_set_id", "\".\""},
        {"download_url", "\"https://assets.test.example/routing/./42.json\""}},
       "routing.geo_assets.download_url must use the exact /routing/./42.json path without a "
       "query"},
      {"dot-dot set id never matches its path",
       {{"asset_set_id", "\"..\""},
        {"download_url", "\"https://assets.test.example/routing/../42.json\""}},
       "routing.geo_assets.download_url must use the exact /routing/../42.json path without a "
       "query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One row needs a document with a single key, which is simpler to write out than to patch, and
    // it is picked by name. If that row is renamed here or in the table but not in both, it would
    // parse the untouched kGeo and fail because no error is raised.
    const JsonValue v = c.name == "only the set id" ? parseJson(R"({"asset_set_id":"x"})")
                                                    : patched(kGeo, c.patches);
    // An empty want means the document must parse, and it is mapped to the text formatMessage
    // gives when nothing fails. Messages are compared in full, so rewording one in the parser
    // needs the same change here.
    EXPECT_EQ(formatMessage([&] { RoutingGeoAssetConfig::fromJson(v, kOrigin); }),
              c.want.empty() ? "<no error>" : c.want);
  }
}

TEST(RoutingGeoAssetConfig, StoredFormAndReadiness) {
  const auto g = RoutingGeoAssetConfig::fromJson(parseJson(kGeo), kOrigin);
  // The digest is stored in lower case, so values that differ only in the case of their hex digits
  // compare equal.
  EXPECT_EQ(g.sha256, "ab2c6c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9");
  // Host case and the default port are removed before storing: Assets.Test.Example:443 becomes
  // assets.test.example. The rest of the URL is unchanged.
  EXPECT_EQ(g.downloadUrl, "https://assets.test.example/routing/ru-domestic/42.json");
  // Both checks can pass because kGeo carries the complete set of fields, rollback included. Being
  // present is not enough for each of them: the routing table shows stale_policy "serve_stale"
  // being refused although every key is there.
  EXPECT_TRUE(g.isDownloadLaunchReady());
  EXPECT_TRUE(g.hasRoutingProofIdentity());
  const std::string out = base::json::writeLiteral(g.toJson());
  // Times are written in UTC with three fraction digits, so 03:00+03:00 comes out as
  // 00:00:00.000Z. The whole-second rule must therefore accept a zero fraction, or the round trip
  // below would fail.
  EXPECT_NE(out.find(R"("expires_at":"2026-12-19T00:00:00.000Z")"), std::string::npos) << out;
  EXPECT_EQ(RoutingGeoAssetConfig::fromJson(g.toJson(), kOrigin), g);
  EXPECT_FALSE(RoutingGeoAssetConfig{}.isConfigured());
}

// The untidy spelling is deliberate. The blanks around the mode are tolerated, the suffixes mix a
// leading dot, a wildcard and a bare label, and the two exception hosts differ only in case so
// that they collapse into one. There is no geo_assets key, which shows that smart mode is accepted
// with selectors alone.
constexpr std::string_view kSmart = R"({
  "mode": " smart_tunnel ", "allow_lan": true, "dns_mode": "remote_first", "domestic_bypass_default": true,
  "domestic_domain_suffixes": [".Example.RU", "*.gov.ru", "ru"], "domestic_exception_hosts": ["Bank.Example.ru", "bank.example.RU"],
  "domestic_ip_cidrs": ["77.88.0.0/18"], "territory": "RU"
})";

TEST(RoutingConfig, Rules) {
  // One character over the limit for a host. It has no dot either, yet the expected message is "an
  // invalid value" and not the "unsafe value" given for the single label "bank", so the length is
  // checked before the shape.
  const std::string long254(254, 'a');
  // Rows with two faults fix the order of the checks. Without mode and with a bad allow_lan, the
  // mode is reported; with app_selectors and pac_proxy_supported both set, the latter is reported.
  // Keys for features that are not implemented pass while they claim nothing, such as an empty
  // list, false, or "unsupported" in any case and with blanks around it. In full tunnel mode
  // domestic_bypass_default may be false, but true or a single remaining exception host is
  // refused.
  const std::vector<Case> cases = {
      {"valid", {}, ""},
      {"missing mode first", {{"mode", ""}, {"allow_lan", "\"x\""}}, "routing.mode is required"},
      {"mode with newline",
       {{"mode", "\"smart_tunnel\\n\""}},
       "routing.mode must be a single-line string"},
      {"upper-case mode", {{"mode", "\"FULL_TUNNEL\""}}, "Unknown routing mode"},
      {"allow_lan text", {{"allow_lan", "\"true\""}}, "routing.allow_lan is required"},
      {"dns mode blank",
       {{"dns_mode", "\"\""}},
       "routing.dns_mode must be a non-empty string when present"},
      {"dns mode unknown", {{"dns_mode", "\"tunnel\""}}, "Unknown DNS mode"},
      {"allowed ips bare address", {{"allowed_ips", R"(["10.0.0.1", "::/0"])"}}, ""},
      {"allowed ips too many",
       {{"allowed_ips", "[" +
                            [] {
                              // Builds 257 entries, one over the limit. They are all the same
                              // address, so the limit has to apply to the list as received, before
                              // any removal of duplicates.
                              std::string s;
                              // The comma goes in front of every entry but the first, because a
                              // leading or trailing comma would make the array invalid JSON.
                              for (int k = 0; k < 257; ++k)
                                s += std::string(k ? "," : "") + "\"10.0.0.1\"";
                              return s;
                            }() +
                            "]"}},
       "routing.allowed_ips exceeds maximum length"},
      {"allowed ips hex prefix",
       {{"allowed_ips", R"(["10.0.0.0/0x8"])"}},
       "routing.allowed_ips contains an unsafe value"},
      {"allowed ips not list",
       {{"allowed_ips", "{}"}},
       "routing.allowed_ips must be a list when present"},
      {"allowed ips number", {{"allowed_ips", "[1]"}}, "routing.allowed_ips must contain strings"},
      {"ipv6 text", {{"ipv6", "\"no\""}}, "routing.ipv6 must be a boolean when present"},
      {"policy version negative",
       {{"policy_version", "-1"}},
       "routing.policy_version must be a non-negative integer"},
      {"suffix star alone",
       {{"domestic_domain_suffixes", R"(["*"])"}},
       "routing.domestic_domain_suffixes contains an unsafe value"},
      {"single-label exception host",
       {{"domestic_exception_hosts", R"(["bank"])"}},
       "routing.domestic_exception_hosts contains an unsafe value"},
      {"wildcard exception host",
       {{"domestic_exception_hosts", R"(["*.bank.ru"])"}},
       "routing.domestic_exception_hosts contains an unsafe value"},
      {"address exception host",
       {{"domestic_exception_hosts", R"(["10.0.0.1"])"}},
       "routing.domestic_exception_hosts contains an unsafe value"},
      {"exception host of 254",
       {{"domestic_exception_hosts", "[\"" + long254 + "\"]"}},
       "routing.domestic_exception_hosts contains an invalid value"},
      {"bare address as cidr",
       {{"domestic_ip_cidrs", R"(["77.88.0.1"])"}},
       "routing.domestic_ip_cidrs contains an unsafe value"},
      {"territory too long",
       {{"territory", "\"" + std::string(129, 't') + "\""}},
       "routing.territory must be 1-128 characters"},
      {"reason of 256", {{"unavailable_reason", "\"" + std::string(256, 'r') + "\""}}, ""},
      {"reason of 257",
       {{"unavailable_reason", "\"" + std::string(257, 'r') + "\""}},
       "routing.unavailable_reason must be 1-256 characters"},
      {"support level number",
       {{"support_level", "1"}},
       "routing.support_level must be a string when present"},
      {"geo assets list",
       {{"geo_assets", "[]"}},
       "routing.geo_assets must be an object when present"},
      {"geo assets without proof identity",
       {{"geo_assets", geoOnly({{"stale_policy", "\"serve_stale\""}})}},
       "routing.geo_assets.download_url requires asset_set_id, version, sha256, published_at, "
       "expires_at, max_age_sec, "
       "update_channel, rollback_download_url, rollback_version, rollback_sha256, "
       "rollback_published_at, "
       "rollback_expires_at, proof_schema, source_set_id, stale_policy, probe_contract, "
       "source_digest, "
       "source_revision, and verification_ref"},
      {"app rules text",
       {{"app_rules", "\"none\""}},
       "routing.app_rules must be an object when present"},
      {"pac url empty passes",
       {{"pac_url", "\"\""}, {"app_selectors", "[]"}, {"browser_proxy_supported", "false"}},
       ""},
      {"pac url unsupported passes", {{"pac_url", "\" Unsupported \""}}, ""},
      {"browser proxy as 1",
       {{"browser_proxy_supported", "1"}},
       "routing.browser_proxy_supported is not implemented"},
      {"pac url text",
       {{"pac_url", "\"https://pac.example/p.pac\""}},
       "routing.pac_url is not implemented"},
      {"first claim in table order",
       {{"app_selectors", R"(["com.a.b"])"}, {"pac_proxy_supported", "true"}},
       "routing.pac_proxy_supported is not implemented"},
      {"app selectors entry",
       {{"app_selectors", R"(["com.a.b"])"}},
       "routing.app_selectors are not implemented"},
      {"api access unknown key",
       {{"api_access", R"({"schema":"vantorell.managed-api-access-method.v1","extra":1})"}},
       "routing.api_access.extra is unsupported"},
      {"api access no leak false",
       {{"api_access", R"({"no_leak_required":false})"}},
       "routing.api_access requires redaction, masking, managed fallback, and no-leak proof"},
      {"api access custom methods",
       {{"api_access", R"({"custom_user_methods_allowed":true})"}},
       "routing.api_access custom user methods are not supported"},
      {"api access schema other",
       {{"api_access", R"({"schema":"v2"})"}},
       "routing.api_access.schema is unsupported"},
      {"api access mode other",
       {{"api_access", R"({"mode":"user"})"}},
       "routing.api_access.mode is unsupported"},
      {"api access taxonomy unsafe",
       {{"api_access", R"({"probe_taxonomy":["a b"]})"}},
       "routing.api_access.probe_taxonomy contains an unsafe value"},
      {"full tunnel with a host",
       {{"mode", "\"full_tunnel\""},
        {"domestic_bypass_default", ""},
        {"domestic_domain_suffixes", ""},
        {"domestic_ip_cidrs", ""}},
       "full_tunnel must not include domestic bypass selectors or geo assets"},
      {"full tunnel plain",
       {{"mode", "\"full_tunnel\""},
        {"domestic_bypass_default", "false"},
        {"domestic_domain_suffixes", ""},
        {"domestic_ip_cidrs", ""},
        {"domestic_exception_hosts", ""}},
       ""},
      {"full tunnel with bypass default",
       {{"mode", "\"full_tunnel\""},
        {"domestic_domain_suffixes", ""},
        {"domestic_ip_cidrs", ""},
        {"domestic_exception_hosts", ""}},
       "full_tunnel must not include domestic bypass selectors or geo assets"},
  };
  // The parsed value is dropped, since these rows only look at whether parsing fails and with
  // which message. kOrigin is needed because the URLs in the geo asset row lie under it.
  runCases(kSmart, cases, [](const JsonValue& v) { RoutingConfig::fromJson(v, kOrigin); });
}

TEST(RoutingConfig, CanonicalFormsAndDerivedValues) {
  const RoutingConfig r = RoutingConfig::fromJson(parseJson(kSmart), kOrigin);
  EXPECT_EQ(r.mode, RoutingMode::smartTunnel);
  // The leading dot is dropped and the case lowered, so ".Example.RU" becomes "example.ru". The
  // wildcard form is kept as written, and so is the order of the list.
  EXPECT_EQ(r.domesticDomainSuffixes, (std::vector<std::string>{"example.ru", "*.gov.ru", "ru"}));
  EXPECT_EQ(r.domesticExceptionHosts, (std::vector<std::string>{"bank.example.ru"}));
  // Domestic selectors are enough for a payload; this block has no geo asset.
  EXPECT_TRUE(r.hasDomesticBypassPayload());
  EXPECT_FALSE(r.isSmartRoutingExplicitlyUnavailable());
  // Reading the written form again must change nothing, which holds only if the stored values are
  // already in their final form.
  EXPECT_EQ(RoutingConfig::fromJson(r.toJson(), kOrigin), r);

  const auto hosts = r.effectiveDomesticExceptionHostsWithRknStealth();
  // The block's own host comes first, followed by the whole built-in list. The sum is exact only
  // while bank.example.ru is not itself a built-in host.
  ASSERT_EQ(hosts.size(), 1 + kBuiltInBypassHosts.size());
  EXPECT_EQ(hosts.front(), "bank.example.ru");
  // A set drops repeats, so equal sizes prove that no host occurs twice.
  EXPECT_EQ(std::set<std::string>(hosts.begin(), hosts.end()).size(), hosts.size());
  // A host the block already lists is not added twice.
  RoutingConfig withBuiltIn = r;
  // Index 3 is used rather than 0 so that the order shows. The listed host moves to the front, the
  // built-ins follow from index 0, and the copy at its old place is skipped, which leaves the
  // total equal to the built-in count.
  withBuiltIn.domesticExceptionHosts = {std::string(kBuiltInBypassHosts[3])};
  const auto merged = withBuiltIn.effectiveDomesticExceptionHostsWithRknStealth();
  ASSERT_EQ(merged.size(), kBuiltInBypassHosts.size());
  EXPECT_EQ(merged.front(), kBuiltInBypassHosts[3]);
  EXPECT_EQ(merged[1], kBuiltInBypassHosts[0]);

  // A default value is in full tunnel mode, where the list is returned without the built-in hosts.
  // It is built directly because fromJson would refuse an exception host in this mode.
  RoutingConfig full;
  full.domesticExceptionHosts = {"a.example"};
  EXPECT_EQ(full.effectiveDomesticExceptionHostsWithRknStealth(), full.domesticExceptionHosts);

  RoutingConfig labelled;
  // The label is matched without regard to case or to the blanks around it, even when it was set
  // directly and never went through fromJson.
  labelled.supportLevel = " Full_Tunnel_Only ";
  EXPECT_TRUE(labelled.isSmartRoutingExplicitlyUnavailable());
  // routingSupportLevel wins over supportLevel when both are set, so the older answer flips
  // although supportLevel still says full tunnel only.
  labelled.routingSupportLevel = "supported";
  EXPECT_FALSE(labelled.isSmartRoutingExplicitlyUnavailable());
  // A reason is decisive by itself and overrides a level of "supported".
  labelled.unavailableReason = "maintenance";
  EXPECT_TRUE(labelled.isSmartRoutingExplicitlyUnavailable());
}

TEST(RoutingConfig, WriterOrderAndOmissions) {
  // The input puts allow_lan before mode, so the expected text shows that the writer uses its own
  // fixed order and does not copy that of the source.
  const RoutingConfig r =
      RoutingConfig::fromJson(parseJson(R"({"allow_lan":false,"mode":"full_tunnel","ipv6":false,
      "app_rules":{"mode":"none","rule_source":"user"},"api_access":{"no_leak_required":true}})"),
                              kOrigin);
  // A false that was given, as for ipv6, is written out, while absent optionals and empty lists
  // leave no key behind. Comparing the whole string also catches an extra key or a changed order.
  EXPECT_EQ(
      base::json::writeLiteral(r.toJson()),
      R"({"mode":"full_tunnel","allow_lan":false,"ipv6":false,"app_rules":{"mode":"none","rule_source":"user"},)"
      R"("api_access":{"no_leak_required":true}})");
}

TEST(RoutingRules, SharedValidators) {
  EXPECT_TRUE(isValidAllowedIpRoute("10.0.0.0/08"));
  EXPECT_FALSE(isValidAllowedIpRoute("10.0.0.0/8/1"));
  EXPECT_FALSE(isValidAllowedIpRoute("/8"));
  EXPECT_FALSE(isValidAllowedIpRoute("10.0.0.0/ 8"));
  EXPECT_FALSE(isValidAllowedIpRoute("010.0.0.0/8"));
  EXPECT_FALSE(isValidAllowedIpRoute("fe80::1%eth0"));
  // The second argument says whether a single label is enough. Domain suffixes such as "ru" may be
  // one label, whereas an exception host such as "bank" needs at least two.
  EXPECT_TRUE(isValidRoutingLabels("ru", true));
  EXPECT_FALSE(isValidRoutingLabels("ru", false));
  EXPECT_FALSE(isValidRoutingLabels("a_b.ru", true));
  // Upper case is refused here, so a name has to be lower-cased before it is checked.
  EXPECT_FALSE(isValidRoutingLabels("Ab.ru", true));
}

}  // namespace
}  // namespace clientcore::runtime

/*
 * Runs the routing validators over tables of inputs and compares complete error texts, so both the
 * wording and the order of the checks are pinned down. Most tables start each row from a fresh
 * config, apply that row's change and expect either success or one exact message. Rewording an
 * error or moving a check in the validators therefore needs a matching change here. The path tests
 * call the normaliser directly and also compare the canonical path it returns.
 */
#include <gtest/gtest.h>

#include <functional>

#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime {
namespace {

// Turns success into an empty string, so one expected text per row covers both outcomes.
std::string message(const base::Status& s) { return s.ok() ? "" : s.error().message(); }

TEST(ValidateRoutingMode, TrimmedAndLowered) {
  struct Case {
    const char* mode;
    const char* want;
  };
  // A mode made only of whitespace must count as missing, not as unsupported. The last row shows
  // that the rejected value is quoted in the message.
  const Case cases[] = {
      {" FULL_TUNNEL ", ""},
      {"smart_tunnel", ""},
      {"", "routing mode is required"},
      {" \t", "routing mode is required"},
      {"private_profile", "unsupported routing mode \"private_profile\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    RuntimeConfig cfg;
    cfg.Routing.Mode = c.mode;
    EXPECT_EQ(message(validateRoutingMode(cfg)), c.want);
  }
}

TEST(ValidateDomesticBypassSelectors, PrefixesAndDirectRules) {
  using Rule = XrayRoutingRule;
  // An empty want means the config must pass. In the rules below, the initialiser order is type,
  // domains, IPs, outbound tag.
  struct Case {
    const char* name;
    std::vector<std::string> cidrs;
    std::vector<Rule> rules;
    const char* want;
  };
  // Rows that fail pin which check speaks first. The last one has a bad prefix and a proxy rule
  // together and expects the prefix error. In "bad ip matcher" the length 40 exceeds the 32 bits
  // of an IPv4 address, and "bare address" shows that a prefix length is mandatory.
  const Case cases[] = {
      {"blank prefix skipped", {" ", "10.0.0.0/8", " 2a00::/16 "}, {}, ""},
      {"bare address",
       {"10.0.0.1"},
       {},
       "invalid routing domestic_ip_cidrs entry \"10.0.0.1\": invalid CIDR address: 10.0.0.1"},
      {"good rule", {}, {{" field ", {"domain:example.ru"}, {"5.3.0.0/16"}, " direct "}}, ""},
      {"proxy outbound",
       {},
       {{"field", {"example.ru"}, {}, "proxy"}},
       "routing Xray routing rules must be direct field rules"},
      {"no matchers",
       {},
       {{"field", {}, {}, "direct"}},
       "routing Xray routing rules must include domain or ip matchers"},
      {"blank ip matcher with fine domains",
       {},
       {{"field", {"example.ru"}, {" "}, "direct"}},
       "routing Xray routing rules must not include empty ip matchers"},
      {"bad ip matcher",
       {},
       {{"field", {}, {"5.3.0.0/40"}, "direct"}},
       "invalid routing Xray ip matcher \"5.3.0.0/40\": invalid CIDR address: 5.3.0.0/40"},
      {"blank domain matcher",
       {},
       {{"field", {"a.ru", ""}, {"5.3.0.0/16"}, "direct"}},
       "routing Xray routing rules must not include empty domain matchers"},
      {"prefixes before rules",
       {"x"},
       {{"field", {}, {}, "proxy"}},
       "invalid routing domestic_ip_cidrs entry \"x\": invalid CIDR address: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig cfg;
    cfg.Routing.DomesticIPCIDRs = c.cidrs;
    cfg.Routing.XrayRoutingRules = c.rules;
    EXPECT_EQ(message(validateDomesticBypassSelectors(cfg)), c.want);
  }
}

// The validator looks only at the form, 64 hex digits, and never hashes anything, so this value
// need not belong to a real asset.
const char kDigest[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Builds metadata that passes every check. Table rows then spoil one field each, which ties the
// expected message to that single change.
RoutingGeoAssetsConfig validAssets() {
  RoutingGeoAssetsConfig a;
  a.AssetSetID = "ru-direct";
  a.Version = 7;
  a.SHA256 = kDigest;
  a.DownloadURL = routingAssetURL("ru-direct", 7);
  a.RollbackVersion = 6;
  // Four characters replace four, so the length stays 64 while the digest now mixes upper and
  // lower case.
  a.RollbackSHA256 = std::string(kDigest).replace(0, 4, "ABCD");
  a.RollbackDownloadURL = routingAssetURL("ru-direct", 6);
  a.MaxAgeSec = 86400;
  a.PublishedAt = "2026-12-17T00:00:00Z";
  // 03:00 at offset +03:00 is midnight UTC on the 18th, exactly 86400 seconds after the
  // publication time. The offset proves that instants are compared and not strings.
  a.ExpiresAt = "2026-12-18T03:00:00+03:00";
  a.RollbackPublishedAt = "2026-12-10T00:00:00Z";
  a.RollbackExpiresAt = "2026-12-11T00:00:00Z";
  // The spaces check that the channel is trimmed before it is matched.
  a.UpdateChannel = " stable ";
  return a;
}

TEST(ValidateRoutingGeoAssets, RulesInOrder) {
  using A = RoutingGeoAssetsConfig;
  struct Case {
    const char* name;
    // Changes the valid metadata in place. An edit that does nothing stands for the passing case.
    std::function<void(A&)> edit;
    const char* want;
  };
  // Rows follow the order of the checks. A rollback of 7 fails because it must be below version 7,
  // and 0 fails the lower bound with the same message. An expiry of 00:00:01 is 86401 seconds
  // after publication instead of 86400. The half-second expiry must fail on precision before the
  // expiry sum is looked at, while a fraction of zeros passes because its value is whole.
  const Case cases[] = {
      {"valid", [](A&) {}, ""},
      {"asset set id", [](A& a) { a.AssetSetID = "ru/direct"; },
       "routing geo_assets asset_set_id is invalid"},
      {"version", [](A& a) { a.Version = 0; }, "routing geo_assets version must be positive"},
      {"digest", [](A& a) { a.SHA256 = "abc"; },
       "routing geo_assets sha256 must be a SHA-256 hex digest"},
      {"download not https",
       [](A& a) {
         // Host and path stay canonical, so the scheme alone causes the failure.
         a.DownloadURL = "http://" + std::string(kRoutingAssetHost) + "/routing/ru-direct/7.json";
       },
       "routing geo_assets download_url must be an HTTPS URL"},
      {"download with fragment", [](A& a) { a.DownloadURL += "#x"; },
       "routing geo_assets download_url must be an HTTPS URL"},
      {"download host in capitals",
       [](A& a) {
         // Capitals in the host still make an acceptable HTTPS URL, so this row gets past the URL
         // check and fails only on the exact comparison.
         std::string host(kRoutingAssetHost);
         for (auto& ch : host) ch = static_cast<char>(toupper(ch));
         a.DownloadURL = "https://" + host + "/routing/ru-direct/7.json";
       },
       "routing geo_assets download_url must use the canonical download origin and path"},
      {"download with query", [](A& a) { a.DownloadURL += "?v=7"; },
       "routing geo_assets download_url must use the canonical download origin and path"},
      {"rollback equal to version", [](A& a) { a.RollbackVersion = 7; },
       "routing geo_assets rollback_version must be older than version"},
      {"rollback zero", [](A& a) { a.RollbackVersion = 0; },
       "routing geo_assets rollback_version must be older than version"},
      {"rollback digest", [](A& a) { a.RollbackSHA256 = std::string(65, 'a'); },
       "routing geo_assets rollback_sha256 must be a SHA-256 hex digest"},
      {"rollback url", [](A& a) { a.RollbackDownloadURL = "https://u@h.example/x"; },
       "routing geo_assets rollback_download_url must be an HTTPS URL"},
      {"rollback url version",
       [](A& a) { a.RollbackDownloadURL = routingAssetURL("ru-direct", 5); },
       "routing geo_assets rollback_download_url must use the canonical download origin and path"},
      {"max age", [](A& a) { a.MaxAgeSec = 0; }, "routing geo_assets max_age_sec must be positive"},
      {"published", [](A& a) { a.PublishedAt = "2026-12-17"; },
       "routing geo_assets published_at is invalid: cannot parse \"2026-12-17\" as an RFC 3339 "
       "time"},
      {"expires fraction", [](A& a) { a.ExpiresAt = "2026-12-18T00:00:00.5Z"; },
       "routing geo_assets expires_at must use whole-second precision"},
      {"zero fraction passes", [](A& a) { a.PublishedAt = " 2026-12-17T00:00:00.000Z "; }, ""},
      {"rollback published", [](A& a) { a.RollbackPublishedAt = "x"; },
       "routing geo_assets rollback_published_at is invalid: cannot parse \"x\" as an RFC 3339 "
       "time"},
      {"rollback expires", [](A& a) { a.RollbackExpiresAt = ""; },
       "routing geo_assets rollback_expires_at is invalid: cannot parse \"\" as an RFC 3339 time"},
      {"expiry one second off", [](A& a) { a.ExpiresAt = "2026-12-18T00:00:01Z"; },
       "routing geo_assets expires_at must equal published_at + max_age_sec"},
      {"rollback expiry off", [](A& a) { a.RollbackExpiresAt = "2026-12-10T23:59:59Z"; },
       "routing geo_assets rollback_expires_at must equal rollback_published_at + max_age_sec"},
      {"channel in capitals", [](A& a) { a.UpdateChannel = "Stable"; },
       "routing geo_assets update_channel is unsupported"},
      {"channel lab", [](A& a) { a.UpdateChannel = "lab"; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig cfg;
    // The metadata is rebuilt for each row, so one edit cannot leak into the next.
    cfg.Routing.GeoAssets = validAssets();
    c.edit(*cfg.Routing.GeoAssets);
    EXPECT_EQ(message(validateRoutingGeoAssets(cfg)), c.want);
  }
  // A default config carries no geo assets and must pass.
  EXPECT_EQ(message(validateRoutingGeoAssets(RuntimeConfig{})), "");
}

TEST(RoutingAssetHelpers, URLAndDigest) {
  EXPECT_EQ(routingAssetURL(" set-1 ", 12),
            "https://" + std::string(kRoutingAssetHost) + "/routing/set-1/12.json");
  // Surrounding spaces are trimmed before the length is measured, so they do not count towards the
  // 64.
  EXPECT_TRUE(isSHA256Hex(std::string(" ") + kDigest + " "));
  EXPECT_TRUE(isSHA256Hex(std::string(64, 'F')));
  EXPECT_FALSE(isSHA256Hex(std::string(63, 'a')));
  // The length is right here, so only the non-hex "g" can cause the rejection.
  EXPECT_FALSE(isSHA256Hex(std::string(63, 'a') + "g"));
  // The helper alone accepts a capitalised scheme, a port and a query. The stricter canonical form
  // is enforced by the validator, not here.
  EXPECT_TRUE(isSafeHTTPSAssetURL("HTTPS://cdn.example:8443/a?b=1"));
  EXPECT_FALSE(isSafeHTTPSAssetURL("https://cdn.example/a#b"));
  // The URL itself is well formed; the host check is what refuses a name without a dot.
  EXPECT_FALSE(isSafeHTTPSAssetURL("https://cdn/a"));
  EXPECT_FALSE(isSafeHTTPSAssetURL("https://user@cdn.example/a"));
  EXPECT_FALSE(isSafeHTTPSAssetURL("ftp://cdn.example/a"));
}

TEST(ValidateAppSplitTunnelRules, PlansAndWindowsPolicy) {
  struct Case {
    const char* name;
    std::string mode;
    std::vector<std::string> ids;
    // Runs after the mode and the list are set, so a row can adjust the policy, protocol or
    // support level on top of them.
    std::function<void(RuntimeConfig&)> edit;
    const char* want;
  };
  auto none = [](RuntimeConfig&) {};
  // The expected messages show the layering: problems with the mode or paths come first, then the
  // support marker, then the native TUN exception, then the include and kill switch rules.
  // "exclude without kill switch" relies on the switch being off in a default config, and its
  // padded capitals also show that the mode is normalised.
  const Case cases[] = {
      {"none with blank ids", "none", {" ", ""}, none, ""},
      {"empty mode is none", "", {}, none, ""},
      {"none with an id",
       "none",
       {"C:\\a.exe"},
       none,
       "routing app_rules packages must be empty when mode is none on Windows"},
      {"exclude with blank ids",
       "exclude_only",
       {" "},
       none,
       "routing app_rules packages are required when app split tunneling is enabled"},
      {"unknown mode", "Split", {}, none, "unsupported app split tunnel mode \"Split\""},
      {"bad path",
       "exclude_only",
       {"a.exe"},
       none,
       "invalid routing app_rules Windows executable path \"a.exe\": path must be an absolute "
       "drive-qualified Windows path"},
      {"marked not implemented",
       "exclude_only",
       {"C:\\a.exe"},
       [](RuntimeConfig& c) {
         // Case and padding differ from the marker on purpose, because the match must ignore both.
         c.Routing.AppRules.PlatformSupportLevel = " Windows_App_Rules_Not_Implemented ";
       },
       "routing app_rules are marked windows_app_rules_not_implemented by the runtime bundle"},
      {"native TUN xray passes any plan",
       "include_only",
       {"C:\\a.exe"},
       [](RuntimeConfig& c) {
         // The exception needs both settings. With them even include_only passes, and without a
         // kill switch.
         c.WindowsNativeTUN = true;
         c.Protocol = "xray.reality";
       },
       ""},
      {"include only",
       "include_only",
       {"C:\\a.exe"},
       none,
       "routing app_rules include_only is not supported by the Windows runtime yet; stage "
       "default-deny process allowlisting before enabling include-only app split tunneling"},
      {"exclude without kill switch",
       " EXCLUDE_ONLY ",
       {"C:\\a.exe"},
       none,
       "routing app_rules exclude_only require kill switch on Windows so excluded executables "
       "are blocked fail-closed"},
      {"exclude with kill switch",
       "exclude_only",
       {"C:\\a.exe"},
       [](RuntimeConfig& c) { c.Policy.KillSwitch = true; },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig cfg;
    cfg.Routing.AppRules.Mode = c.mode;
    cfg.Routing.AppRules.PackageIDs = c.ids;
    c.edit(cfg);
    EXPECT_EQ(message(validateAppSplitTunnelRules(cfg)), c.want);
  }
}

TEST(WindowsProcessRulePlan, KeepsFirstSpellingOfEqualPaths) {
  AppSplitTunnelConfig rules;
  rules.Mode = "exclude_only";
  // The first and third entries become "C:\Apps\Tool.exe" and "C:\apps\tool.EXE", which are equal
  // once lowered, so the later one is dropped. The blank entry is skipped and the last keeps its
  // place behind the first.
  rules.PackageIDs = {"c:/Apps/Tool.exe", " ", "C:\\apps\\tool.EXE", "d:\\b.exe"};
  auto plan = WindowsProcessRulePlan(rules);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_EQ(plan->Mode, "exclude_only");
  EXPECT_EQ(plan->Paths, (std::vector<std::string>{"C:\\Apps\\Tool.exe", "D:\\b.exe"}));
}

TEST(NormalizeWindowsExecutablePath, Forms) {
  struct Case {
    // Each row sets either want or error and leaves the other null. The loop picks its branch by
    // whether error is null.
    std::string in;
    const char* want;  // normalised path
    const char* error;
  };
  // Backslashes are doubled by C++ escaping, so "C:\\\\Tools" is a path with two separators in a
  // row, which must collapse into one. Only the drive letter changes case; folders and the
  // extension keep theirs. "%zz" fails while the URL is being parsed, before the separate
  // unescaping step. "C:\\\\" is long enough for the drive check but holds no segments, hence the
  // filename error.
  const Case cases[] = {
      {"d:/Program Files/App/app.EXE", "D:\\Program Files\\App\\app.EXE", nullptr},
      {" C:\\\\Tools\\\\x.exe ", "C:\\Tools\\x.exe", nullptr},
      {"file:///C:/Program%20Files/app.exe", "C:\\Program Files\\app.exe", nullptr},
      {"FILE://localhost/c:/app.exe", "C:\\app.exe", nullptr},
      {"file:C:/app.exe", "C:\\app.exe", nullptr},
      // The path is decoded once: an escaped percent sign stays a percent sign.
      {"file:///C:/a%2541.exe", "C:\\a%41.exe", nullptr},
      {"C:\\dir\\.exe", "C:\\dir\\.exe", nullptr},
      {"", nullptr, "path is required"},
      {"file://server/share/app.exe", nullptr, "file URL host must be empty or localhost"},
      {"file:///C:/app.exe?x", nullptr, "file URL must not include query or fragment"},
      {"file:///C:/a%zz.exe", nullptr,
       "invalid file URL: parse \"file:///C:/a%zz.exe\": invalid URL escape \"%zz\""},
      {"https://example.com/app.exe", nullptr, "unsupported URL scheme \"https\""},
      {"https://exa mple.com/app.exe", nullptr,
       "invalid URL: parse \"https://exa mple.com/app.exe\": invalid character \" \" in host "
       "name"},
      {"\\\\server\\share\\app.exe", nullptr,
       "UNC and extended Windows paths are not supported for app rules"},
      {"C:\\a\\..\\b.exe", nullptr, "path contains an unsafe segment"},
      {"C:\\a:b\\c.exe", nullptr, "path contains an unsafe segment"},
      {"C:\\a \\c.exe", nullptr, "path contains an unsafe segment"},
      {"C:\\apps\\", nullptr, "path must target a .exe file"},
      {"C:\\\\", nullptr, "path must include an executable filename"},
      {"C:\\apps\\tool.com", nullptr, "path must target a .exe file"},
      {"C:\\apps\\tool\nx.exe", nullptr, "path must be a single-line Windows executable path"},
      {"C", nullptr, "path must be an absolute drive-qualified Windows path"},
      {"C:x.exe", nullptr, "path must be an absolute drive-qualified Windows path"},
      {"1:\\x.exe", nullptr, "path must be an absolute drive-qualified Windows path"},
      {"\\apps\\x.exe", nullptr, "path must be an absolute drive-qualified Windows path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The raw input goes straight to the normaliser, so no message carries the prefix that the
    // list function adds.
    auto r = NormalizeWindowsExecutablePath(c.in);
    if (c.error != nullptr) {
      // An ASSERT failure leaves the whole test, so later rows are not run. The streamed value is
      // only evaluated on failure, when a path does exist.
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(r.error().message(), c.error);
      // Skips the success checks, since want is null for these rows and must not be compared with
      // a string.
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
}

}  // namespace
}  // namespace desktopruntime

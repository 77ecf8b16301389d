/*
 * Exercises the split-tunnel config: strict JSON reading with exact error texts, normalisation for
 * Android and desktop, the Linux replacement, the predicates, copyWith and the package id check.
 * Most tests run a table and name the failing row through SCOPED_TRACE. Validation codes are
 * compared as ordered lists, so a changed order fails just as a missing code does.
 */
#include "client/src/core/runtime/app_split_tunnel_config.h"

#include <gtest/gtest.h>

#include "client/src/core/runtime/app_split_tunnel_own_ids.h"
#include "client/src/core/runtime/test_support.h"

namespace clientcore::runtime {
namespace {

using testing::formatMessage;
using testing::parseJson;

// The rows compare the whole message, with "<no error>" standing for a read that succeeds, so a
// reworded text or a different order of checks shows up here.
TEST(AppSplitTunnelConfig, ReaderRules) {
  struct Case {
    const char* name;
    std::string json;
    std::string want;
  };
  std::string tooMany = "[";
  // Builds 129 distinct ids, "a.b0" to "a.b128", one more than the limit.
  for (int k = 0; k < 129; ++k)
    tooMany += std::string(k ? "," : "") + "\"a.b" + std::to_string(k) + "\"";
  tooMany += "]";
  // Near twins tell the checks apart: a blank mode fails as not being a string, while "none\n"
  // passes that test and fails on its control character. The first row shows that a process path
  // alone is enough for an active mode.
  const Case cases[] = {
      {"exclude with paths", R"({"mode":"exclude_only","process_paths":["/usr/bin/x"]})",
       "<no error>"},
      {"mode none with a path", R"({"mode":"none","process_paths":["/usr/bin/x"]})",
       "routing.app_rules.packages must be empty when mode is none"},
      {"active without selectors", R"({"mode":"include_only"})",
       "routing.app_rules.packages must be non-empty when mode is active"},
      {"mode blank", R"({"mode":" "})", "routing.app_rules.mode must be a string"},
      {"mode with newline", R"({"mode":"none\n"})",
       "routing.app_rules.mode must be a safe single-line string"},
      {"mode unknown", R"({"mode":"Exclude_Only"})", "Unknown app split tunnel mode"},
      {"packages text", R"({"mode":"exclude_only","packages":"a.b"})",
       "routing.app_rules.packages must be a list of strings"},
      {"129 packages", std::string(R"({"mode":"exclude_only","packages":)") + tooMany + "}",
       "routing.app_rules.packages must not exceed 128 entries"},
      {"package with trailing newline",
       R"({"mode":"exclude_only","packages":["com.example.app\n"]})",
       "routing.app_rules.packages entries must be 1-223 safe characters"},
      {"blank package", R"({"mode":"exclude_only","packages":[" "]})",
       "routing.app_rules.packages entries must be non-empty strings"},
      {"level blank", R"({"platform_support_level":""})",
       "routing.app_rules.platform_support_level must be a non-empty string when present"},
      {"source with blank inside", R"({"rule_source":"a b"})",
       "routing.app_rules.rule_source contains unsupported characters"},
      {"android level with bad id",
       R"({"mode":"exclude_only","packages":["1com.x"],"platform_support_level":"android_vpn_service"})",
       "routing.app_rules.packages must contain valid Android package ids"},
      {"33 validation codes",
       [] {
         // One code above the limit of 32. The object needs no mode, since an absent one reads as
         // none.
         std::string s = R"({"validation_errors":[)";
         for (int k = 0; k < 33; ++k)
           s += std::string(k ? "," : "") + "\"c" + std::to_string(k) + "\"";
         return s + "]}";
       }(),
       "routing.app_rules.validation_errors must not exceed 32 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed outside the lambda, so a mistake in the test's JSON is not taken for an error of the
    // reader.
    const JsonValue v = parseJson(c.json);
    EXPECT_EQ(formatMessage([&] { AppSplitTunnelConfig::fromJson(v); }), c.want);
  }
  // " com.a.b" equals the first entry once trimmed and is dropped; "com.A.b" differs in case and
  // stays.
  const auto read = AppSplitTunnelConfig::fromJson(parseJson(
      R"({"mode":"exclude_only","packages":["com.a.b"," com.a.b","com.A.b"],"process_paths":["/x"]})"));
  EXPECT_EQ(read.packages, (std::vector<std::string>{"com.a.b", "com.A.b"}));
  EXPECT_TRUE(read.isActive());
  // Comparing the literal text also fixes the member order and shows that empty lists and unset
  // strings are left out.
  EXPECT_EQ(base::json::writeLiteral(read.toJson()),
            R"({"mode":"exclude_only","packages":["com.a.b","com.A.b"],"process_paths":["/x"]})");
}

TEST(AppSplitTunnelConfig, AndroidNormalisation) {
  // Taken from the client's own list, so the test follows a change of that id.
  const std::string own = std::string(kOwnAndroidApplicationIds[0]);
  struct Case {
    const char* name;
    std::vector<std::string> packages;
    std::vector<std::string> wantPackages;
    std::vector<std::string> wantCodes;
    AppSplitTunnelMode wantMode;
  };
  std::vector<std::string> many;
  std::vector<std::string> first128;
  // The expected list is the first 128 of the 130 ids, which shows that the earliest entries are
  // kept and the overflow is dropped.
  for (int k = 0; k < 130; ++k) {
    many.push_back("com.example.app" + std::to_string(k));
    if (k < 128) first128.push_back(many.back());
  }
  // In the third row the own id stands before the invalid one, yet the invalid code comes first,
  // as the codes follow a fixed order and not the input. Its blank entry adds no code.
  const Case cases[] = {
      {"only the own id",
       {" " + own + " "},
       {},
       {"app_split_tunnel_own_package_ignored", "app_split_tunnel_empty_selection"},
       AppSplitTunnelMode::none},
      {"repeat in other case keeps the first",
       {"com.Example.App", "com.example.app"},
       {"com.Example.App"},
       {},
       AppSplitTunnelMode::excludeOnly},
      {"codes in order: invalid, own",
       {own, "1bad", "com.ok.app", ""},
       {"com.ok.app"},
       {"app_split_tunnel_invalid_android_package_id", "app_split_tunnel_own_package_ignored"},
       AppSplitTunnelMode::excludeOnly},
      {"130 packages keep 128",
       many,
       first128,
       {"app_split_tunnel_package_limit_exceeded"},
       AppSplitTunnelMode::excludeOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSplitTunnelConfig in;
    in.mode = AppSplitTunnelMode::excludeOnly;
    in.packages = c.packages;
    // A desktop selector is planted in every row to show that the Android result drops it.
    in.processNames = {"x.exe"};
    const auto out = in.normalizedForAndroid();
    EXPECT_EQ(out.mode, c.wantMode);
    EXPECT_EQ(out.packages, c.wantPackages);
    EXPECT_TRUE(out.processNames.empty());
    EXPECT_EQ(out.validationErrors, c.wantCodes);
    // Only the fallback sets a level and source of its own; where packages remain, the stored
    // values are copied, and here they are unset.
    if (c.wantMode == AppSplitTunnelMode::none) {
      EXPECT_EQ(out.platformSupportLevel, "android_vpn_service");
      EXPECT_EQ(out.ruleSource, "client_validation");
    }
  }
  // A package left over under mode none must vanish, while the "user" source has to survive.
  AppSplitTunnelConfig none;
  none.ruleSource = "user";
  none.packages = {"com.x.y"};
  EXPECT_EQ(none.normalizedForAndroid(), AppSplitTunnelConfig::userNoRules());
  // Another source is not preserved, so the result is the plain empty config.
  none.ruleSource = "other";
  EXPECT_EQ(none.normalizedForAndroid(), AppSplitTunnelConfig::empty());
}

TEST(AppSplitTunnelConfig, DesktopNormalisation) {
  AppSplitTunnelConfig in;
  in.mode = AppSplitTunnelMode::includeOnly;
  // One name is kept: the second repeats it in another case, the third contains a separator, and
  // the last is the client's own executable.
  in.processNames = {"Firefox.exe", "firefox.EXE", "bad/name", "Vantorell.exe"};
  // The first path is dropped for its last component, despite case and folder, and "nopath" for
  // having no separator.
  in.processPaths = {"C:\\Apps\\VANTORELL_CLIENT", "/usr/bin/curl", "nopath"};
  // The entries are sorted by shape: "TOOL.EXE" and "Safari.app" become names, the one with
  // backslashes becomes a path, and the Android id disappears without a code.
  in.packages = {"TOOL.EXE", "D:\\bin\\x.exe", "com.android.chrome", "Safari.app"};
  const auto out = in.normalizedForDesktop(DesktopTarget::windows);
  EXPECT_EQ(out.mode, AppSplitTunnelMode::includeOnly);
  // Names from processNames come before those taken from packages, each in its original spelling.
  EXPECT_EQ(out.processNames, (std::vector<std::string>{"Firefox.exe", "TOOL.EXE", "Safari.app"}));
  EXPECT_EQ(out.processPaths, (std::vector<std::string>{"/usr/bin/curl", "D:\\bin\\x.exe"}));
  EXPECT_TRUE(out.packages.empty());
  EXPECT_EQ(out.platformSupportLevel, "windows_process_rules");
  // The input names no source, so the default for kept rules applies.
  EXPECT_EQ(out.ruleSource, "user");
  // Two selectors were invalid and two were the client's own, yet each code appears once.
  EXPECT_EQ(out.validationErrors,
            (std::vector<std::string>{"app_split_tunnel_invalid_desktop_selector",
                                      "app_split_tunnel_own_process_ignored"}));

  AppSplitTunnelConfig nothing;
  nothing.mode = AppSplitTunnelMode::excludeOnly;
  // An Android id is no desktop selector, so nothing remains and the only code is the one for an
  // empty selection.
  nothing.packages = {"com.android.chrome"};
  const auto fallback = nothing.normalizedForDesktop(DesktopTarget::macos);
  EXPECT_EQ(fallback.mode, AppSplitTunnelMode::none);
  EXPECT_EQ(fallback.platformSupportLevel, "macos_process_rules");
  EXPECT_EQ(fallback.ruleSource, "client_validation");
  EXPECT_EQ(fallback.validationErrors,
            (std::vector<std::string>{"app_split_tunnel_empty_selection"}));
}

TEST(AppSplitTunnelConfig, LinuxEffectiveRulesAndPredicates) {
  AppSplitTunnelConfig excluded;
  excluded.mode = AppSplitTunnelMode::excludeOnly;
  excluded.packages = {"com.a.b", "com.c.d"};
  // Inactive because its mode is none, but the stored path still makes hasAppSelectors true, so it
  // gets the same notice as the active config.
  AppSplitTunnelConfig noneWithPath;
  noneWithPath.processPaths = {"/usr/bin/x"};
  for (const auto* stored : {&excluded, &noneWithPath}) {
    const auto e = stored->effectiveForPlatform();
    EXPECT_EQ(e.mode, AppSplitTunnelMode::none);
    EXPECT_TRUE(e.packages.empty() && e.processNames.empty() && e.processPaths.empty());
    EXPECT_EQ(e.platformSupportLevel, "unsupported_linux");
    EXPECT_EQ(e.ruleSource, "client_validation");
    EXPECT_EQ(e.validationErrors,
              (std::vector<std::string>{"app_split_tunnel_unavailable_on_linux"}));
  }
  // Without mode or selectors there is nothing to report, so no code appears.
  const auto plain = AppSplitTunnelConfig::empty().effectiveForPlatform();
  EXPECT_EQ(plain, AppSplitTunnelConfig::empty());
  EXPECT_FALSE(plain.isConfigured());
  // The explicit choice of no rules counts as configured although it selects nothing.
  EXPECT_TRUE(AppSplitTunnelConfig::userNoRules().isConfigured());
  EXPECT_FALSE(AppSplitTunnelConfig::userNoRules().hasAppSelectors());

  AppSplitTunnelConfig withBoth = excluded;
  withBoth.platformSupportLevel = "windows_process_rules";
  withBoth.ruleSource = "user";
  // Clearing one string must leave the other as it was.
  const auto cleared = withBoth.copyWith({.clearRuleSource = true});
  EXPECT_EQ(cleared.platformSupportLevel, "windows_process_rules");
  EXPECT_EQ(cleared.ruleSource, std::nullopt);
  // copyWith leaves withBoth unchanged, so this call starts again from the "user" source and not
  // from the cleared copy.
  EXPECT_EQ(withBoth.copyWith({.ruleSource = "x"}).ruleSource, "x");
}

TEST(AppSplitTunnelConfig, AndroidPackageIds) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Blanks around an id are trimmed away, but the newline in "com.x\n" is refused because control
  // characters are sought before trimming. "a.b" is the shortest valid id.
  const Case cases[] = {{"com.example", true}, {" com.example ", true}, {"a.b", true},
                        {"ab", false},         {"com..x", false},       {"com.1x", false},
                        {"com.x_1", true},     {"com.x\n", false},      {"com.x-y", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AppSplitTunnelConfig::isValidAndroidPackageId(c.text), c.valid);
  }
}

}  // namespace
}  // namespace clientcore::runtime

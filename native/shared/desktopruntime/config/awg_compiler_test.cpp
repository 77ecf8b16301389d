/*
 * Tests the AmneziaWG renderers against golden files and small tables of cases. Each case starts
 * from a fresh copy of the managed sample, changes one aspect through a callback and renders
 * again, so cases do not affect one another. The tables cover which fields are written or skipped,
 * how endpoints and keys are spelled, and which inputs the control text refuses with which code.
 * The last test pins the member order of the JSON form.
 */
#include "native/shared/desktopruntime/config/awg_compiler.h"

#include <gtest/gtest.h>

#include <functional>

#include "native/shared/desktopruntime/config/config_test_support.h"

namespace desktopruntime::config {
namespace {

using testing::expectGolden;
using testing::managedAWG;

// The sample profile reached over an IPv6 bootstrap address, with equal and unequal ranges.
RuntimeConfig goldenProfile() {
  RuntimeConfig cfg = managedAWG();
  // The bootstrap address takes the place of the host name as endpoint. This makes the golden
  // texts cover the bracketed form, and lets the control text render at all, since it refuses host
  // names.
  cfg.Server.BootstrapIPs = {"2001:db8::1"};
  cfg.AWG->H1 = {5, 5};
  cfg.AWG->H2 = {10, 20};
  return cfg;
}

// The newline put in front lets the first line of the text match like the others. Matching whole
// lines keeps "H1 = 5" from being found in "H1 = 50". A wanted line may itself contain newlines,
// which then checks that several lines follow each other directly.
bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The quick-configuration text and the control-interface text of the sample, byte for byte.
TEST(AWGCompilerGolden, Texts) {
  // The control text is rendered before the table is built, because the table dereferences the
  // result and a failed render must stop the test first.
  auto control = awgOutboundSettings(goldenProfile()).UAPI();
  ASSERT_TRUE(control.ok()) << control.error().message();
  struct Case {
    const char* golden;
    std::string text;
  };
  const Case cases[] = {
      {"awg_quick.conf", RenderAWGQuick(goldenProfile())},
      {"awg_uapi.txt", *control},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    expectGolden(c.golden, c.text);
  }
}

TEST(AWGCompiler, FieldsAreWrittenOnlyWhenTheirValueIsSet) {
  struct Case {
    const char* name;
    std::function<void(AWGConfig&)> change;
    std::vector<std::string> quickHas;
    std::vector<std::string> quickLacks;
    std::vector<std::string> uapiHas;
  };
  const Case cases[] = {
      {"equal range",
       [](AWGConfig& a) {
         a.H1 = {5, 5};
       },
       {"H1 = 5"},
       {},
       {"h1=5"}},
      {"range",
       [](AWGConfig& a) {
         a.H2 = {10, 20};
       },
       {"H2 = 10-20"},
       {},
       {"h2=10-20"}},
      {"range of one entry",
       [](AWGConfig& a) { a.RekeyTimeout = {5}; },
       {},
       {"RekeyTimeout = 5"},
       {}},
      {"range of three entries",
       [](AWGConfig& a) {
         a.RekeyTimeout = {5, 5, 5};
       },
       {},
       {"RekeyTimeout = 5"},
       {}},
      {"junk bounds both 0",
       [](AWGConfig& a) {
         // Zero renders as "0", which is not empty, so it is the pair rule in awgDeviceFields that
         // keeps both lines out.
         a.Jmin = 0;
         a.Jmax = 0;
       },
       {},
       {"Jmin = 0", "Jmax = 0"},
       {}},
      {"junk minimum 0, maximum 50",
       [](AWGConfig& a) {
         // One non-zero bound brings in both lines, including the zero minimum.
         a.Jmin = 0;
         a.Jmax = 50;
       },
       {"Jmin = 0", "Jmax = 50"},
       {},
       {}},
      {"junk count 0", [](AWGConfig& a) { a.Jc = 0; }, {"Jc = 0"}, {}, {"jc=0"}},
      {"flags",
       [](AWGConfig& a) {
         // The same two flags are expected as on/off in the quick text and as true/false in the
         // control text.
         a.RandomTrailers = true;
         a.DisableCookies = false;
       },
       {"RandomTrailers = on", "DisableCookies = off"},
       {},
       {"random_trailers=true", "disable_cookies=false"}},
      {"empty I3 between others",
       [](AWGConfig& a) {
         // The expected text spans several lines to show that I4 directly follows I2, with no
         // blank or empty entry left where I3 would be.
         a.I3 = "";
         a.I4 = "<r 4>";
         a.I5 = "<r 5>";
       },
       {"I2 = <rc 8><rd 8>\nI4 = <r 4>\nI5 = <r 5>"},
       {"I3 = "},
       {"i2=<rc 8><rd 8>\ni4=<r 4>"}},
      {"no DNS servers",
       [](AWGConfig& a) { a.DNS.clear(); },
       {"MTU = 1280\n\n[Peer]"},
       {"DNS = "},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig cfg = managedAWG();
    c.change(*cfg.AWG);
    const std::string quick = RenderAWGQuick(cfg);
    for (const auto& line : c.quickHas) EXPECT_TRUE(hasLine(quick, line)) << line << "\n" << quick;
    for (const auto& line : c.quickLacks) {
      // Absence is tested as a plain substring, which is stricter than hasLine: "RekeyTimeout = 5"
      // would also be caught as the start of "RekeyTimeout = 5-5".
      EXPECT_EQ(quick.find(line), std::string::npos) << line << "\n" << quick;
    }
    auto uapi = AWGUAPI(cfg.AWG, "198.51.100.20:51820", {"0.0.0.0/0"});
    // A case with no expected control lines skips the control text entirely, including whether it
    // rendered.
    if (c.uapiHas.empty()) continue;
    ASSERT_TRUE(uapi.ok()) << uapi.error().message();
    for (const auto& line : c.uapiHas) EXPECT_TRUE(hasLine(*uapi, line)) << line << "\n" << *uapi;
  }
}

TEST(AWGCompiler, QuickEndpointUsesBracketsOrTheHostName) {
  RuntimeConfig cfg = managedAWG();
  cfg.Server.BootstrapIPs = {"2001:db8::1"};
  EXPECT_TRUE(hasLine(RenderAWGQuick(cfg), "Endpoint = [2001:db8::1]:51820"));
  // Without bootstrap addresses the endpoint falls back to the host name, which the quick text
  // accepts.
  cfg.Server.BootstrapIPs.clear();
  EXPECT_TRUE(hasLine(RenderAWGQuick(cfg), "Endpoint = ams2.edge.vantorell.net:51820"));
}

TEST(AWGCompiler, ControlTextKeysAreHex) {
  auto text = AWGUAPI(managedAWG().AWG, "198.51.100.20:51820", {"0.0.0.0/0"});
  ASSERT_TRUE(text.ok()) << text.error().message();
  const size_t at = text->find("private_key=");
  // The key must be the very first line, because the offsets below count from the start of the
  // text.
  ASSERT_EQ(at, 0u);
  // "private_key=" is 12 characters long, so the value runs from offset 12 to the first newline.
  // 32 key bytes make 64 hex digits.
  const std::string hex = text->substr(12, text->find('\n') - 12);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(AWGCompiler, ControlTextRefusals) {
  struct Case {
    const char* name;
    std::function<void(AWGOutboundSettings&)> change;
    const char* want;
  };
  // "<rendered>" stands for success, so accepted and refused inputs share one table. The unchanged
  // first case shows that the starting settings are valid, so a later refusal comes from the
  // change made in that case.
  const Case cases[] = {
      {"valid", [](AWGOutboundSettings&) {}, "<rendered>"},
      {"endpoint host name",
       [](AWGOutboundSettings& s) { s.Endpoint = "ams2.edge.vantorell.net:51820"; },
       "awg_config_invalid"},
      {"port 0", [](AWGOutboundSettings& s) { s.Endpoint = "198.51.100.20:0"; },
       "awg_config_invalid"},
      {"unspecified IPv4", [](AWGOutboundSettings& s) { s.Endpoint = "0.0.0.0:51820"; },
       "awg_config_invalid"},
      {"unspecified IPv6", [](AWGOutboundSettings& s) { s.Endpoint = "[::]:51820"; },
       "awg_config_invalid"},
      {"IPv6 endpoint in brackets", [](AWGOutboundSettings& s) { s.Endpoint = "[2001:db8::1]:1"; },
       "<rendered>"},
      {"allowed IP without prefix length",
       [](AWGOutboundSettings& s) { s.AllowedIPs = {"10.0.0.0"}; }, "awg_config_invalid"},
      {"no allowed IPs", [](AWGOutboundSettings& s) { s.AllowedIPs.clear(); },
       "awg_config_invalid"},
      {"no settings", [](AWGOutboundSettings& s) { s.AWG.reset(); }, "awg_config_invalid"},
      {"settings that fail validation", [](AWGOutboundSettings& s) { s.AWG->PublicKey = "x"; },
       "awg_config_invalid"},
      {"loopback bind", [](AWGOutboundSettings& s) { s.BindIP = "127.0.0.1"; }, "awg_bind_invalid"},
      {"link-local bind", [](AWGOutboundSettings& s) { s.BindIP = "169.254.1.1"; },
       "awg_bind_invalid"},
      {"broadcast bind", [](AWGOutboundSettings& s) { s.BindIP = "255.255.255.255"; },
       "awg_bind_invalid"},
      {"IPv6 bind", [](AWGOutboundSettings& s) { s.BindIP = "2001:db8::2"; }, "awg_bind_invalid"},
      {"bind with an IPv6 endpoint",
       [](AWGOutboundSettings& s) {
         // Each address is acceptable by itself; the refusal comes from mixing an IPv4 bind with
         // an IPv6 endpoint.
         s.BindIP = "10.0.0.2";
         s.Endpoint = "[2001:db8::1]:51820";
       },
       "awg_bind_invalid"},
      {"private bind with an IPv4 endpoint", [](AWGOutboundSettings& s) { s.BindIP = "10.0.0.2"; },
       "<rendered>"},
      {"MTU 575", [](AWGOutboundSettings& s) { s.MTU = 575; }, "awg_config_invalid"},
      {"MTU 576", [](AWGOutboundSettings& s) { s.MTU = 576; }, "<rendered>"},
      {"MTU 9000", [](AWGOutboundSettings& s) { s.MTU = 9000; }, "<rendered>"},
      {"MTU 9001", [](AWGOutboundSettings& s) { s.MTU = 9001; }, "awg_config_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are rebuilt for each case, since the callback modifies them in place.
    AWGOutboundSettings settings = awgOutboundSettings(managedAWG());
    c.change(settings);
    auto text = settings.UAPI();
    EXPECT_EQ(text.ok() ? "<rendered>" : text.error().message(), c.want);
  }
}

TEST(AWGCompiler, OutboundSettingsJSONKeepsTheRecordOrder) {
  AWGOutboundSettings settings = awgOutboundSettings(managedAWG());
  EXPECT_EQ(settings.Endpoint, "198.51.100.20:51820");
  EXPECT_EQ(settings.AllowedIPs, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
  std::vector<std::string> names;
  const base::json::Json json = settings.toJson();
  for (const auto& [name, value] : json.items()) names.push_back(name);
  // No bind_ip is expected, because awgOutboundSettings leaves BindIP empty. Once it is set below,
  // it becomes the first member.
  EXPECT_EQ(names, (std::vector<std::string>{"awg", "endpoint", "mtu", "allowed_ips"}));
  settings.BindIP = "10.0.0.2";
  EXPECT_EQ(settings.toJson().begin().key(), "bind_ip");
  const auto awg = awgConfigJson(*managedAWG().AWG);
  EXPECT_EQ(awg.begin().key(), "private_key");
  // The sample has no I3, and an absent instruction is left out of the JSON.
  EXPECT_FALSE(awg.contains("i3"));
  // The range stays a two-number array here, where the texts would show "123456-223456".
  EXPECT_EQ(awg["h1"], (base::json::Json{123456, 223456}));
}

}  // namespace
}  // namespace desktopruntime::config

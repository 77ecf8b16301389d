/*
 * Pins down which quick-config texts are accepted, which error text a refusal carries, and how an
 * accepted config is written back. Most cases start from the valid text built by sample() with one
 * part replaced or added, so a failure points at that part. The text goes through
 * parseQuickConfig, or through validateAndRenderQuickConfig where the output matters. The
 * junk-size test instead edits a parsed quickConfig and calls validate() directly, and the
 * endpoint test calls parseQuickEndpoint alone.
 */
#include "quick_config.h"

#include <gtest/gtest.h>

#include "native/shared/desktopruntime/sample_bundles.h"

namespace tunneld {
namespace {

// Each key is 44 characters of standard base64, 43 and one "=", for 32 bytes. The bad-key cases
// depend on this: substr(0, 43) cuts off just the padding, and "-_" + substr(2) keeps the length
// but leaves the standard alphabet.
const std::string kPriv = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";
const std::string kPub = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
const std::string kHpk = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=";

// A valid AmneziaWG 3.1 text; {X} places are replaced per case.
std::string sample(const std::string& extraInterface = "", const std::string& jc = "Jc = 3",
                   const std::string& s4 = "S4 = 16",
                   const std::string& reject = "RejectAfterTime = 181-200",
                   const std::string& h2 = "H2 = 11-20") {
  // extraInterface lands after the last Interface key, so its lines still belong to that section;
  // the other arguments are given without their newline. The defaults must stay consistent with
  // each other: RekeyAfterTime ends at 180, just under the 181 of RejectAfterTime, and the four H
  // ranges share no number.
  return "[Interface]\n"
         "PrivateKey = " +
         kPriv +
         "\n"
         "HeaderProtectionKey = " +
         kHpk +
         "\n"
         "Address = 10.7.0.2/32, fd00::2/128\n"
         "RandomTrailers = on\n"
         "DisableCookies = off\n" +
         jc +
         "\n"
         "Jmin = 40\n"
         "Jmax = 70\n"
         "S1 = 64\nS2 = 20\nS3 = 30\n" +
         s4 +
         "\n"
         "H1 = 1-10\n" +
         h2 +
         "\n"
         "H3 = 100\n"
         "H4 = 200-300\n"
         "ContentPaddingAddition = 0-16\n"
         "RekeyAfterTime = 120-180\n"
         "RekeyTimeout = 5\n" +
         reject +
         "\n"
         "KeepaliveTimeout = 10\n"
         "MaxHandshakeAttempts = 20\n" +
         extraInterface +
         "\n[Peer]\n"
         "PublicKey = " +
         kPub +
         "\n"
         "AllowedIPs = 0.0.0.0/0, ::/0\n"
         "Endpoint = vpn.example.:51820\n"
         "PersistentKeepalive = 25\n";
}

TEST(QuickConfig, CanonicalRendering) {
  // MTU is given last in the section but comes out after Address, so the order is the renderer's
  // own. RekeyTimeout = 5 comes out as 5-5, while H3 = 100 stays a single number.
  auto out = validateAndRenderQuickConfig(sample("MTU = 1280\n"));
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out,
            "[Interface]\n"
            "PrivateKey = " +
                kPriv +
                "\n"
                "HeaderProtectionKey = " +
                kHpk +
                "\n"
                "Address = 10.7.0.2/32, fd00::2/128\n"
                "MTU = 1280\n"
                "RandomTrailers = on\n"
                "DisableCookies = off\n"
                "ContentPaddingAddition = 0-16\n"
                "RekeyAfterTime = 120-180\n"
                "RekeyTimeout = 5-5\n"
                "RejectAfterTime = 181-200\n"
                "KeepaliveTimeout = 10-10\n"
                "MaxHandshakeAttempts = 20-20\n"
                "Jc = 3\nJmin = 40\nJmax = 70\n"
                "S1 = 64\nS2 = 20\nS3 = 30\nS4 = 16\n"
                "H1 = 1-10\nH2 = 11-20\nH3 = 100\nH4 = 200-300\n"
                "\n[Peer]\n"
                "PublicKey = " +
                kPub +
                "\n"
                "AllowedIPs = 0.0.0.0/0, ::/0\n"
                "Endpoint = vpn.example.:51820\n"
                "PersistentKeepalive = 25-25\n");
  // Windows line ends, comments and blank lines read the same.
  std::string windows;
  // The added comment and blank line stand before [Interface], so this also shows that they do not
  // break the rule that the interface section comes first.
  for (char c : "# exported\n\n" + sample("MTU = 1280\n")) {
    if (c == '\n')
      windows += "\r\n";
    else if (c != '\0')
      windows += c;
  }
  auto again = validateAndRenderQuickConfig(windows);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*again, *out);
}

TEST(QuickConfig, RefusalsWithTheirTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Several entries sit one step past a limit. H2 = 10-20 shares 10 with H1 = 1-10, an overlap
  // because ranges include both ends. RejectAfterTime = 180-200 starts where RekeyAfterTime =
  // 120-180 ends, and equal is already refused. Jc = 11 is a readable integer, so it gets the text
  // of an incomplete config, not the integer one. The bad-key entries have no peer, yet report the
  // key: a field's own error comes before the checks on the whole config.
  const Case cases[] = {
      {"lower-case section line", "[interface]\n" + sample(), "invalid quick config directive"},
      {"second interface", sample() + "[Interface]\n",
       "duplicate or misplaced quick config interface"},
      {"peer first", "[Peer]\n" + sample(), "quick config interface is required first"},
      {"repeated key", sample("PrivateKey = " + kPriv + "\n"), "invalid quick config directive"},
      {"hook key", sample("PostUp = iptables -F\n"), "unsupported quick config interface key"},
      {"dns key", sample("DNS = 1.1.1.1\n"), "unsupported quick config interface key"},
      {"comment after a number", sample("MTU = 1280 # lan\n"), ""},
      {"mtu 575", sample("MTU = 575\n"), "invalid quick config MTU"},
      {"negative jc", sample("", "Jc = -1"), "invalid quick config integer"},
      {"jc 11", sample("", "Jc = 11"), "incomplete AWG 3.1 config"},
      {"s4 33", sample("", "Jc = 3", "S4 = 33"), "invalid AWG padding"},
      {"s4 11", sample("", "Jc = 3", "S4 = 11"), "invalid AWG padding"},
      {"header range backwards",
       sample("", "Jc = 3", "S4 = 16", "RejectAfterTime = 181-200", "H2 = 20-11"),
       "invalid AWG range"},
      {"headers touching",
       sample("", "Jc = 3", "S4 = 16", "RejectAfterTime = 181-200", "H2 = 10-20"),
       "overlapping AWG headers"},
      {"rekey not before reject", sample("", "Jc = 3", "S4 = 16", "RejectAfterTime = 180-200"),
       "invalid AWG rekey ordering"},
      {"url-safe key", "[Interface]\nPrivateKey = -_" + kPriv.substr(2) + "\n",
       "invalid quick config key"},
      {"key without padding", "[Interface]\nPrivateKey = " + kPriv.substr(0, 43) + "\n",
       "invalid quick config key"},
      {"all-zero header key", "[Interface]\nHeaderProtectionKey = " + std::string(43, 'A') + "=\n",
       "HeaderProtectionKey must not be all zeros"},
      {"plain wireguard",
       "[Interface]\nPrivateKey = " + kPriv + "\nAddress = 10.0.0.2/32\n[Peer]\nPublicKey = " +
           kPub + "\nAllowedIPs = 0.0.0.0/0\nEndpoint = 1.2.3.4:51820\n",
       "incomplete AWG 3.1 config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseQuickConfig(c.text);
    if (c.want.empty()) {
      EXPECT_FALSE(r.ok());  // the number reader's own text
    } else {
      // ASSERT_FALSE leaves the test function at once, so a text wrongly accepted also ends the
      // loop; a wrong message only fails its own case and the rest still run.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
}

// Values at the ends of their ranges are taken.
TEST(QuickConfig, AcceptedAtTheLimits) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The first four entries pair with refusals in the test above (575/576, 10/11, 11/12 and 32/33),
  // so each of those limits is held from both sides.
  const Case cases[] = {
      {"mtu 576", sample("MTU = 576\n")},
      {"jc 10", sample("", "Jc = 10")},
      {"s4 12", sample("", "Jc = 3", "S4 = 12")},
      {"s4 32", sample("", "Jc = 3", "S4 = 32")},
      {"instruction of 4096 bytes", sample("I1 = " + std::string(4096, 'x') + "\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseQuickConfig(c.text);
    EXPECT_TRUE(r.ok()) << r.error().message();
  }
  // One byte past the accepted 4096, counting the value alone without "I1 = ".
  auto over = parseQuickConfig(sample("I1 = " + std::string(4097, 'x') + "\n"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "invalid AWG instruction");
}

TEST(QuickConfig, JunkSizeRules) {
  // The steps below change this one object in turn, and each relies on what the last one left, so
  // their order matters.
  quickConfig c = *parseQuickConfig(sample());
  c.Jc = 0;
  c.Jmin.reset();
  c.Jmax.reset();
  EXPECT_TRUE(c.validate());
  // The missing sizes passed while Jc was 0; the same gaps are refused once Jc is 3.
  c.Jc = 3;
  EXPECT_EQ(c.validate().error().message(), "AWG junk sizes required");
  c.Jmin = 50;
  c.Jmax = 40;
  EXPECT_EQ(c.validate().error().message(), "invalid AWG junk range");
  // Jmin is still 50, so the two are in order again and only the upper limit of 1280 is broken.
  c.Jmax = 1281;
  EXPECT_EQ(c.validate().error().message(), "invalid AWG junk size");
  c.Jmin = 1;
  c.Jmax = 1280;
  EXPECT_TRUE(c.validate());
  // Jmax keeps the 1280 that has just passed, so the refusal comes from Jmin alone.
  c.Jmin = 0;
  EXPECT_EQ(c.validate().error().message(), "invalid AWG junk size");
}

TEST(QuickEndpoint, Forms) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The port is read as a number and written back plainly, so 00443 becomes 443. An IPv6 host
  // needs brackets, since in 2001:db8::1:443 the port cannot be told from the address.
  const Case cases[] = {
      {"vpn.example.:51820", "vpn.example.:51820"},
      {"[2001:db8::1]:00443", "[2001:db8::1]:443"},
      {"192.0.2.1:1", "192.0.2.1:1"},
      {"2001:db8::1:443", "invalid quick config endpoint"},
      {"vpn example:443", "invalid quick config endpoint"},
      {"vpn$x:443", "invalid quick config endpoint"},
      {":443", "invalid quick config endpoint"},
      {"-vpn.example:443", "invalid quick config endpoint host"},
      {"a.example:0", "invalid quick config endpoint port"},
      {"a.example:65536", "invalid quick config endpoint port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = parseQuickEndpoint(c.in);
    // One column holds either the endpoint or the error text, so an input wrongly accepted shows
    // up as its rendered value.
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.want);
  }
  EXPECT_EQ(parseQuickEndpoint(std::string(64, 'a') + ".example:1").error().message(),
            "invalid quick config endpoint host");
  EXPECT_TRUE(parseQuickEndpoint(std::string(63, 'a') + ".example:1").ok());
  // 253 characters is the longest host name taken, and it must come back uncut; 254 is refused.
  const std::string longest = desktopruntime::samples::hostNameOfLength(253);
  auto atLimit = parseQuickEndpoint(longest + ":1");
  ASSERT_TRUE(atLimit.ok()) << atLimit.error().message();
  EXPECT_EQ(*atLimit, longest + ":1");
  EXPECT_EQ(
      parseQuickEndpoint(desktopruntime::samples::hostNameOfLength(254) + ":1").error().message(),
      "invalid quick config endpoint host");
}

}  // namespace
}  // namespace tunneld

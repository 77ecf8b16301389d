// The client's private-server import and the daemon's private-profile reader on the same texts.
// A profile the import saves reaches the daemon as its envelope and must run there; a value the
// daemon refuses must be refused at import already, naming its setting, or the user saves a
// server that can never connect.

#include <gtest/gtest.h>

#include <string>

#include "base/json/json.h"
#include "client/src/features/private_servers/domain/private_server_parser.h"
#include "native/shared/desktopruntime/private_profile.h"

namespace {

using clientcore::private_servers::PrivateServerImportException;
using clientcore::private_servers::PrivateServerParser;
using clientcore::private_servers::PrivateServerProfile;

// Feeds one value to two readers and demands the same verdict from both. Builders make a link or a
// configuration text that is accepted as it stands, with one or two values open to change. The
// test first imports an unchanged text of either kind and keeps its envelope as the daemon's form;
// for each row it imports the changed text, then puts the same value into the kept envelope and
// gives that to the daemon. A refusal on either side can thus come only from the value under test.
const std::string kPublicKey = "f7fOQ7VBF5kXXrdqwXyZ6iVjNHBETNFiA3_DyLctR-A";

// The two parameters are what the rows vary; the rest is fixed at values the import accepts.
// Neither is percent-encoded here, so a caller passes text that can stand in a query as it is.
std::string vlessLink(const std::string& sni, const std::string& pbk) {
  return "vless://6f1c2a7e-9b3d-4e21-8a5f-0c7d2e9b1a44@vpn.example.com:443/?security=reality&pbk=" +
         pbk + "&sni=" + sni + "&sid=0123abcd&fp=chrome&type=tcp&flow=xtls-rprx-vision#Office";
}

// An AmneziaWG 3.1 text as a server hands it out, with its five cps instructions.
std::string amneziaText(const std::string& i1, const std::string& i5) {
  // I1 and I5 are open to the rows, and other lines are changed through withLine(). An edit to the
  // fixed lines affects both the import and the envelope made from it.
  return "[Interface]\n"
         "PrivateKey = iFkt3jmBVo56TLYZRIxwp7JFPA1Kq6IZ4k5AyI9PMK5=\n"
         "Address = 10.8.0.2/32, fd10:8::2/128\n"
         "DNS = 10.8.0.1\n"
         "MTU = 1380\n"
         "HeaderProtectionKey = vQJ78RcAKCw7RGYEVUrwyQl9uqg8NsldTcEamGqoi+I=\n"
         "S1 = 20\nS2 = 32\nS3 = 24\nS4 = 16\n"
         "H1 = 1020325451-1020325460\nH2 = 3288052141-3288052150\n"
         "H3 = 1766607858-1766607870\nH4 = 2114195278-2114195290\n"
         "RandomTrailers = on\nDisableCookies = off\n"
         "Jc = 4\nJmin = 40\nJmax = 70\n"
         "I1 = " +
         i1 +
         "\n"
         "I2 = <b 0x0d0a0d0a000d0a515549540a><r 32>\n"
         "I3 = <rc 8><t><rd 16>\n"
         "I4 = <b 0xff00ff00><r 64><t>\n"
         "I5 = " +
         i5 +
         "\n"
         "ContentPaddingAddition = 0-16\nRekeyAfterTime = 110-120\nRekeyTimeout = 5\n"
         "RejectAfterTime = 180\nKeepaliveTimeout = 10\nMaxHandshakeAttempts = 20\n"
         "\n[Peer]\n"
         "PublicKey = huyWukp0HfQdEduMHAcynNi7RUhNohNmG0nsKW4wr/Q=\n"
         "AllowedIPs = 0.0.0.0/0, ::/0\n"
         "Endpoint = 203.0.113.7:51820\n"
         "PersistentKeepalive = 25\n";
}

// The same text with one line replaced, from its key to the end of the line.
std::string withLine(std::string text, const std::string& key, const std::string& value) {
  // The leading newline ties the match to the start of a line, and adding 1 steps over it. The key
  // has to be present below the first line: with no match, npos + 1 wraps to 0 and the first line
  // would be the one replaced.
  const size_t at = text.find("\n" + key + " = ") + 1;
  text.replace(at, text.find('\n', at) - at, key + " = " + value);
  return text;
}

// The adjacent literals join into one string, so the breaks put no blank into the hex digits or
// between the tags. A blank between tags is one of the refused rows.
const std::string kI1 =
    "<b "
    "0xc70000000108ce1bfd8e2e69f21e00004044a2c1f8a8e0b1a4d3c6e5f708192a3b4c5d6e7f8091a2b3c4d5e6f7"
    "08192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f80><r 64><t>";
const std::string kI5 = "<r 16>";

// A byte takes two digits, so 1001 bytes give 2002 characters after the 0x.
std::string hexDigits(size_t bytes) {
  std::string out;
  for (size_t k = 0; k < bytes; ++k) out += "a5";
  return out;
}

// One row holds the same value twice, as the import reads it in the text and as the daemon reads
// it in JSON. The two spellings must be changed together, or the row compares different values.
struct Case {
  const char* name;
  std::string text;
  // The configuration key and JSON value that the same refusal is in the daemon's envelope.
  const char* key;
  // This is JSON text that envelopeWith() parses, so a string carries its own quotes.
  std::string json;
  // "ok", or the error member and the setting the import names.
  std::string want;
};

// The optional is filled only when the parse succeeds, and the caller uses it to tell whether
// there is an envelope to check. A refusal gives text such as "invalidField at sni"; an exception
// of another type passes through and fails the test.
std::string importOutcome(const PrivateServerParser& parser, const std::string& text,
                          std::optional<PrivateServerProfile>& imported) {
  try {
    imported = parser.parse(text);
  } catch (const PrivateServerImportException& e) {
    return std::string(memberName(e.error())) + " at " + e.setting();
  }
  return "ok";
}

// The envelope of an accepted profile with one configuration member replaced.
std::string envelopeWith(const std::string& envelope, const std::string& key,
                         const std::string& json) {
  // EXPECT is used because the function returns a string, which the ASSERT macros do not allow.
  auto object = base::json::parse(envelope);
  EXPECT_TRUE(object.ok());
  auto value = base::json::parse(json);
  EXPECT_TRUE(value.ok());
  (*object)["config"][key] = *value;
  return base::json::writeCompact(*object);
}

// The daemon's refusal comes back as its message, which does not name the setting; that detail
// exists on the import's side alone.
std::string daemonOutcome(const std::string& envelope) {
  auto read = desktopruntime::ParsePrivateProfile(envelope);
  return read.ok() ? "ok" : read.error().message();
}

TEST(PrivateProfileAgreement, WhatTheImportSavesTheDaemonRuns) {
  const PrivateServerParser parser;
  std::optional<PrivateServerProfile> goodLink;
  // Both texts must be accepted before anything else, since the optionals are dereferenced for the
  // envelopes that the rows build on.
  ASSERT_EQ(importOutcome(parser, vlessLink("www.example.com", kPublicKey), goodLink), "ok");
  std::optional<PrivateServerProfile> goodAmnezia;
  ASSERT_EQ(importOutcome(parser, amneziaText(kI1, kI5), goodAmnezia), "ok");
  const std::string linkEnvelope = goodLink->toHostEnvelopeJson("session-1");
  const std::string amneziaEnvelope = goodAmnezia->toHostEnvelopeJson("session-1");

  // The size rows sit on either side of two limits. A static tag of 1001 bytes is refused though
  // the whole is under 1280. In the others <t> counts four bytes: 1000 + 277 + 4 = 1281 is refused
  // and 1000 + 276 + 4 = 1280 passes.
  const Case cases[] = {
      {"a REALITY link as published", vlessLink("www.example.com", kPublicKey), "server_name",
       "\"www.example.com\"", "ok"},
      {"an AmneziaWG text as published", amneziaText(kI1, kI5), "i1", "\"" + kI1 + "\"", "ok"},
      {"sni an IPv4 address", vlessLink("203.0.113.9", kPublicKey), "server_name",
       "\"203.0.113.9\"", "invalidField at sni"},
      {"sni an IPv6 address", vlessLink("2001:db8::9", kPublicKey), "server_name",
       "\"2001:db8::9\"", "invalidField at sni"},
      {"sni a single label", vlessLink("localhost", kPublicKey), "server_name", "\"localhost\"",
       "invalidField at sni"},
      {"sni ending in a dot", vlessLink("www.example.com.", kPublicKey), "server_name",
       "\"www.example.com.\"", "invalidField at sni"},
      {"pbk padded to 44 characters", vlessLink("www.example.com", kPublicKey + "="), "public_key",
       "\"" + kPublicKey + "=\"", "invalidField at pbk"},
      {"a blank between tags", amneziaText("<b 0x0102> <r 16>", kI5), "i1", "\"<b 0x0102> <r 16>\"",
       "invalidField at I1"},
      {"an unknown tag", amneziaText("<c>", kI5), "i1", "\"<c>\"", "invalidField at I1"},
      {"an unknown tag with a value", amneziaText("<c 0x01>", kI5), "i1", "\"<c 0x01>\"",
       "invalidField at I1"},
      {"a plain word", amneziaText("hello", kI5), "i1", "\"hello\"", "invalidField at I1"},
      {"a static-bytes tag of 1001 bytes", amneziaText(kI1, "<b 0x" + hexDigits(1001) + ">"), "i5",
       "\"<b 0x" + hexDigits(1001) + ">\"", "invalidField at I5"},
      {"1281 bytes in all", amneziaText(kI1, "<b 0x" + hexDigits(1000) + "><r 277><t>"), "i5",
       "\"<b 0x" + hexDigits(1000) + "><r 277><t>\"", "invalidField at I5"},
      {"1280 bytes in all", amneziaText(kI1, "<b 0x" + hexDigits(1000) + "><r 276><t>"), "i5",
       "\"<b 0x" + hexDigits(1000) + "><r 276><t>\"", "ok"},
      {"an address prefix with a leading zero",
       withLine(amneziaText(kI1, kI5), "Address", "10.8.0.2/032, fd10:8::2/128"), "addresses",
       R"(["10.8.0.2/032","fd10:8::2/128"])", "invalidField at Address"},
      {"an allowed prefix with a leading zero",
       withLine(amneziaText(kI1, kI5), "AllowedIPs", "0.0.0.0/00, ::/0"), "allowed_ips",
       R"(["0.0.0.0/00","::/0"])", "invalidField at AllowedIPs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PrivateServerProfile> imported;
    EXPECT_EQ(importOutcome(parser, c.text, imported), c.want);
    // A refused import leaves the optional empty, so the round trip is made for accepted rows,
    // with the envelope the profile itself writes.
    if (imported) {
      EXPECT_EQ(daemonOutcome(imported->toHostEnvelopeJson("session-1")), "ok");
    }
    // The same value, put straight into the daemon's envelope: the import's verdict is the
    // daemon's.
    const bool link = std::string_view(c.text).starts_with("vless://");
    // The base must be of the row's own kind, because the key names a member of that kind's
    // configuration.
    const std::string envelope = envelopeWith(link ? linkEnvelope : amneziaEnvelope, c.key, c.json);
    EXPECT_EQ(daemonOutcome(envelope), c.want == "ok" ? "ok" : "private_profile_invalid");
  }
}

}  // namespace

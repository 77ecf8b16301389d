/*
 * Checks which support inputs are accepted or refused and what the packet built from them holds.
 * Tables feed texts and contacts to the input classes and compare the refusal code, or "accepted",
 * so that both sides of a limit stand next to each other. The packet tests build from a small
 * diagnostics object, a fixed digest and a fixed instant, which makes the identifiers repeatable.
 * They then look at key order, at parts that appear only when given, and at digit runs that are
 * judged by where they stand.
 */
#include "client/src/features/diagnostics/data/support_packet_intake.h"

#include <gtest/gtest.h>

#include "client/src/core/platform/redaction.h"
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/diagnostics/data/host_export_test_support.h"

namespace clientcore::diagnostics {
namespace {

using base::json::Json;
using namespace std::chrono;

// Turns the outcome of f into one string, so a table can hold refusals and acceptances in the same
// column. Only SupportPacketValidationException is caught; another exception escapes and fails the
// test. Each refusal also has its what() text compared with the class name and code.
std::string codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const SupportPacketValidationException& e) {
    EXPECT_EQ(std::string(e.what()), "SupportPacketValidationException: " + e.code());
    return e.code();
  }
  return "accepted";
}

// n counts copies of s, not bytes: repeat("я", 500) is 1000 bytes of UTF-8 but 500 UTF-16 units,
// which is what the limits measure.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SupportIntakeTest, MessageTable) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The limit is 500 UTF-16 units. One emoji is a surrogate pair, so 250 of them make exactly 500
  // and one more letter makes 501. Trimming comes before the other checks: a text of only tab,
  // blanks and newline is empty, not a control character error. The delete case splits its literal
  // because a "b" right after \x7f would be read as another hex digit.
  const Case cases[] = {
      {"500 Cyrillic units", repeat("я", 500), "accepted"},
      {"501 Cyrillic units", repeat("я", 501), "support_message_too_long"},
      {"250 surrogate pairs", repeat("😀", 250), "accepted"},
      {"a pair past the limit", repeat("😀", 250) + "a", "support_message_too_long"},
      {"blanks around count not", "  " + repeat("a", 500) + "\n ", "accepted"},
      {"only blanks", " \t\n ", "support_message_empty"},
      {"tab inside", "a\tb", "support_message_contains_control_character"},
      {"delete inside",
       "a\x7f"
       "b",
       "support_message_contains_control_character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codeOf([&] { SupportMessageInput m(c.text); }), c.want);
  }
  // Trimming leaves "Bearer abc.def and token=xyz then ok", which is 14 + 4 + 10 + 5 + 3 = 36
  // units. The redacted text has a different length, so 36 also shows which of the two is
  // measured.
  const Json m = SupportMessageInput("  Bearer abc.def and token=xyz then ok ").toJson();
  EXPECT_EQ(m["redacted"], "[REDACTED] and [REDACTED] then ok");
  EXPECT_EQ(m["length"], 36) << "of the trimmed, unredacted text";
  EXPECT_EQ(m["sha256"].get<std::string>().size(), 64u);
}

TEST(SupportIntakeTest, ContactTable) {
  using Make = SupportContactInput (*)(std::string_view);
  // The four factories are static members with one signature, so a plain function pointer picks
  // the contact method for each row.
  struct Case {
    const char* name;
    Make make;
    std::string value;
    std::string want;
  };
  // Each method has its own shape rule besides the shared ones. A handle passes with 5 and with 32
  // characters after the @, a phone with 7 and with 32 digits, and one step outside is refused. A
  // value that fits its method may be something redaction would remove, as with the phone number.
  // The same kind of value given to another method, such as an e-mail address passed to other, is
  // refused as sensitive.
  const Case cases[] = {
      {"e-mail", SupportContactInput::email, "Bob@Example.ORG", "accepted"},
      {"e-mail and an address", SupportContactInput::email, "bob@example.org 10.0.0.1",
       "support_contact_contains_sensitive_value"},
      {"e-mail with a device word", SupportContactInput::email, "hwid bob@example.org",
       "support_contact_contains_sensitive_value"},
      {"not an e-mail", SupportContactInput::email, "bob at example",
       "support_contact_email_invalid"},
      {"phone the rules would remove", SupportContactInput::phone, "+7 (912) 345-67-89",
       "accepted"},
      {"phone with letters", SupportContactInput::phone, "call me 12345678",
       "support_contact_phone_invalid"},
      {"handle of five", SupportContactInput::telegram, "@alice", "accepted"},
      {"handle of four", SupportContactInput::telegram, "@abcd",
       "support_contact_telegram_invalid"},
      {"handle with a hyphen", SupportContactInput::telegram, "@ab-cdef",
       "support_contact_telegram_invalid"},
      {"handle of 32", SupportContactInput::telegram, "@" + repeat("a", 32), "accepted"},
      {"handle of 33", SupportContactInput::telegram, "@" + repeat("a", 33),
       "support_contact_telegram_invalid"},
      {"phone of 7 after the plus", SupportContactInput::phone, "+1234567", "accepted"},
      {"phone of 6", SupportContactInput::phone, "123456", "support_contact_phone_invalid"},
      {"phone of 32", SupportContactInput::phone, repeat("1", 32), "accepted"},
      {"phone of 33", SupportContactInput::phone, repeat("1", 33), "support_contact_phone_invalid"},
      {"handle that is a device word", SupportContactInput::telegram, "@hwid",
       "support_contact_contains_sensitive_value"},
      {"other with a query token", SupportContactInput::other, "https://x.example.net/a?token=1",
       "support_contact_contains_sensitive_value"},
      {"other e-mail", SupportContactInput::other, "bob@example.org",
       "support_contact_contains_sensitive_value"},
      {"other plain", SupportContactInput::other, "ask for Bob", "accepted"},
      {"120 units", SupportContactInput::other, repeat("ж", 120), "accepted"},
      {"121 units", SupportContactInput::other, repeat("ж", 121), "support_contact_too_long"},
      {"empty", SupportContactInput::other, "   ", "support_contact_empty"},
      {"control character", SupportContactInput::other, "a\x01",
       "support_contact_contains_control_character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codeOf([&] { c.make(c.value); }), c.want);
  }
  // The stored address is both trimmed and lowercased, while the table above only shows that such
  // input is accepted.
  EXPECT_EQ(SupportContactInput::email(" Bob@Example.ORG ").value(), "bob@example.org");
  // The length of 6 counts the @ of "@alice". Comparing the dumped text fixes the order of the
  // keys too, and shows that the handle itself is not written.
  const Json j = SupportContactInput::telegram("@alice").toJson();
  EXPECT_EQ(
      j.dump(),
      R"({"method":"telegram","redacted":"[REDACTED_TELEGRAM]","length":6,"fingerprint_included":false})");
}

TEST(SupportIntakeTest, AttachmentsKeepFirstOfEachKindAndAtMostThree) {
  auto status = product_truth::resolveClientStatusPresentation({});
  using K = SupportAttachmentKind;
  // The second screenshot goes and the receipt moves up to index 1, so the order of first
  // appearance is kept.
  SupportPacketIntake two(SupportIssueType::other, status, std::nullopt, std::nullopt,
                          {{K::screenshot}, {K::screenshot}, {K::paymentReceipt}});
  ASSERT_EQ(two.requestedAttachments().size(), 2u);
  EXPECT_EQ(two.requestedAttachments()[1].kind, K::paymentReceipt);
  SupportPacketIntake three(SupportIssueType::other, status, std::nullopt, std::nullopt,
                            {{K::screenshot}, {K::screenRecording}, {K::paymentReceipt}});
  EXPECT_EQ(three.requestedAttachments().size(), 3u) << "three kinds are the limit, not past it";
  // Only four kinds are declared, so after repeated ones are dropped a list passes the limit of
  // three only by naming all of them.
  EXPECT_EQ(
      codeOf([&] {
        SupportPacketIntake(
            SupportIssueType::other, status, std::nullopt, std::nullopt,
            {{K::screenshot}, {K::screenRecording}, {K::paymentReceipt}, {K::orderConfirmation}});
      }),
      "support_attachment_limit_exceeded");
  EXPECT_EQ(textForm(SupportIssueType::payment), "SupportIssueType.payment");
}

// The least that buildSupportPacket accepts here: a format and the privacy block of the host
// fixture, without which the packet would be refused for lacking its proof.
Json diagnostics() {
  Json d = Json::object();
  d["format"] = "vantorell.diagnostics.v1";
  d["privacy"] = testing::readHostExport()["privacy"];
  return d;
}

// 64 characters, the length of a SHA-256 digest in hex.
const std::string kDigest(64, 'a');
// The extra microsecond makes created_at show all six fractional digits, so a loss of precision
// would be seen.
const base::time::UtcMicros kAt = sys_days{2026y / 12 / 19} + 8h + 1us;

TEST(SupportPacketTest, IdentifiersFollowTheExportInstant) {
  SupportPacketIntake intake(SupportIssueType::payment,
                             product_truth::resolveClientStatusPresentation({}));
  // The two packets differ only by one microsecond of export time, so differing keys and tags must
  // come from the instant.
  const Json a = buildSupportPacket(kAt, diagnostics(), kDigest, 10, intake);
  const Json b = buildSupportPacket(kAt + 1us, diagnostics(), kDigest, 10, intake);
  EXPECT_EQ(a["created_at"], "2026-12-19T08:00:00.000001Z");
  EXPECT_NE(a["correlation_key_sha256"], b["correlation_key_sha256"]);
  const std::string tag = a["support_tag"];
  const std::string handle = a["correlation_handle"];
  // "VT-" is 3, "PAYMENT" 7, the hyphen 1 and the suffix 12, so the tag has 23 characters.
  EXPECT_EQ(tag.size(), 3 + std::string("payment").size() + 1 + 12);
  EXPECT_EQ(tag.rfind("VT-PAYMENT-", 0), 0u);
  EXPECT_EQ(handle,
            "vantorell:payment:" + a["correlation_key_sha256"].get<std::string>().substr(0, 12));
  // "VT-PAYMENT-" takes 11 characters and "vantorell:payment:" takes 18. What follows in both is
  // the same 12 digits of the correlation key, in upper case in the tag and in lower case in the
  // handle.
  std::string lowered = tag.substr(11);
  for (char& c : lowered) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(handle.substr(18), lowered);
  EXPECT_NE(a["support_tag"], b["support_tag"]);
  // Keys in their order; without contact and message neither appears.
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"format", "tier", "created_at", "issue_type", "client_status",
                                      "correlation_key_sha256", "correlation_handle", "support_tag",
                                      "tier_metadata", "attachments", "continuation", "privacy"}));
  // The two flags behave differently when nothing was given: message_redacted is present and
  // false, while customer_contact_redacted is left out.
  EXPECT_EQ(a["continuation"]["operator_continuity"]["message_redacted"], false);
  EXPECT_FALSE(a["continuation"]["operator_continuity"].contains("customer_contact_redacted"));
  // The count is 1 although the intake requested no attachment.
  EXPECT_EQ(a["tier_metadata"]["attachment_count"], 1);
  EXPECT_EQ(a["client_status"]["id"], "ready_disconnected");
}

TEST(SupportPacketTest, ReleaseCommitOnlyWhenGiven) {
  SupportPacketIntake intake(
      SupportIssueType::connection, product_truth::resolveClientStatusPresentation({}),
      SupportContactInput::phone("+7 912 345 67 89"), SupportMessageInput("hi"));
  Json empty = diagnostics();
  empty["build"] = {{"commit_sha", ""}};
  // Searching the whole dump covers both places that can carry the commit, continuation and the
  // operator_continuity inside it.
  const std::string none = buildSupportPacket(kAt, empty, kDigest, 1, intake).dump();
  EXPECT_EQ(none.find("release_commit_sha"), std::string::npos);
  Json given = diagnostics();
  given["build"] = {{"commit_sha", "abc123"}};
  const Json p = buildSupportPacket(kAt, given, kDigest, 1, intake);
  EXPECT_EQ(p["continuation"]["release_commit_sha"], "abc123");
  EXPECT_EQ(p["continuation"]["operator_continuity"]["release_commit_sha"], "abc123");
  EXPECT_EQ(p["continuation"]["operator_continuity"]["customer_contact_redacted"],
            "[REDACTED_PHONE]");
  EXPECT_EQ(p["continuation"]["operator_continuity"]["message_redacted"], true);
  EXPECT_EQ(p.dump().find("912"), std::string::npos) << "the contact value never leaves";
}

TEST(SupportPacketTest, OwnDigestsWithDecimalRunsPassWhileTheSameRunElsewhereIsRefused) {
  // 16 decimal digits and 48 letters make the 64 characters of a digest, with a digit run long
  // enough for the plain checker to refuse.
  const std::string digest = "1234567890123456" + std::string(48, 'f');
  auto status = product_truth::resolveClientStatusPresentation({});
  const Json clean = buildSupportPacket(
      kAt, diagnostics(), digest, 1,
      SupportPacketIntake(SupportIssueType::other, status, std::nullopt, SupportMessageInput("x")));
  EXPECT_TRUE(diagnosticsHasUnredactedSensitiveFields(clean)) << "the plain checker refuses it";
  // The packet's own check lets the run pass inside the digest that the packet had to carry.
  EXPECT_FALSE(_supportPacketHoldsUnredactedValues(clean));
  // The same 16 digits now also stand in the status title. The packet is still built, and it is
  // the check afterwards that refuses it, so the exception belongs to the digest's place and not
  // to its value.
  status.title = "order 1234567890123456";
  const Json elsewhere = buildSupportPacket(kAt, diagnostics(), digest, 1,
                                            SupportPacketIntake(SupportIssueType::other, status));
  EXPECT_TRUE(_supportPacketHoldsUnredactedValues(elsewhere));
}

}  // namespace
}  // namespace clientcore::diagnostics

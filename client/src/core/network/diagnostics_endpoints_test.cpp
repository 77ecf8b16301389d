/*
 * Tests the diagnostics records and the client calls that carry them. The record tests start from
 * one valid JSON document, change a single member per case and compare the reader's outcome with
 * an expected message. The call tests run the client against scripted HTTP answers, then inspect
 * the recorded requests, which shows both what was sent and that rejected input sent nothing.
 * Order matters there: an answer must be registered before its call, and the event loop must run
 * before a result is read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_fixture_test.h"
#include "client/src/core/network/reader_table_test.h"

namespace clientcore::network {
namespace {

using base::json::Json;
using Case = ReaderCase;

// The time carries a +01:00 offset and a microsecond fraction on purpose, so the writer's
// conversion to UTC and its precision can both be seen.
Json event() {
  return Json::parse(R"({"format":"vantorell.client-observability-event.v1",
      "event_id":"0123456789abcdef0123456789abcdef","event_kind":"connection_failure",
      "phase":"handshaking","failure_class":"connection_timeout",
      "occurred_at":"2026-12-18T02:00:00.000250+01:00"})");
}

// Lacks checksum_sha256, without which the reader rejects the receipt. Tests that need a valid one
// add a checksum first.
Json receipt() {
  return Json::parse(R"({"format":"vantorell.client-diagnostics-upload-receipt.v1",
      "status":"accepted","attachment_id":"att_1","ticket_id":"T-9",
      "expires_at":"2027-01-18T00:00:00Z","retention_days":30,"delete_supported":true,
      "support_tag":"VT-42"})");
}

TEST(DiagnosticsRecordsTest, EventReaderAndWriter) {
  // Each case is a name, a change to the valid document and the expected outcome, where "ok" means
  // the reader did not throw. Extra and missing members share one message because the reader
  // demands the exact set of fields.
  const std::vector<Case> cases = {
      {"valid", [](Json&) {}, "ok"},
      {"extra member", [](Json& e) { e["debug"] = 1; },
       "Client observability event must contain only the defined fields"},
      {"missing member", [](Json& e) { e.erase("phase"); },
       "Client observability event must contain only the defined fields"},
      {"format", [](Json& e) { e["format"] = "v2"; },
       "Client observability event format is invalid"},
      {"upper-case id", [](Json& e) { e["event_id"] = "0123456789ABCDEF0123456789abcdef"; },
       "Client observability event id must be 128-bit lowercase hex"},
      {"short id", [](Json& e) { e["event_id"] = "abc"; },
       "Client observability event id must be 128-bit lowercase hex"},
      {"time", [](Json& e) { e["occurred_at"] = 5; },
       "Client observability event timestamp is invalid"},
      {"kind", [](Json& e) { e["event_kind"] = "appError"; },
       "Client observability event_kind is invalid"},
      {"phase", [](Json& e) { e["phase"] = "Idle"; }, "Client observability phase is invalid"},
      {"failure class", [](Json& e) { e["failure_class"] = nullptr; },
       "Client observability failure_class is invalid"},
  };
  expectReaderTable(event(), cases, [](const Json& e) { ClientObservabilityEvent::fromJson(e); });
  auto read = ClientObservabilityEvent::fromJson(event());
  // The comparison is on the dumped text, so it fixes member order as well as values. The input
  // time 02:00 at +01:00 comes out as 01:00 in UTC, with the fraction .000250 unchanged.
  EXPECT_EQ(read.toJson().dump(),
            R"({"format":"vantorell.client-observability-event.v1",)"
            R"("event_id":"0123456789abcdef0123456789abcdef","event_kind":"connection_failure",)"
            R"("phase":"handshaking","failure_class":"connection_timeout",)"
            R"("occurred_at":"2026-12-18T01:00:00.000250Z"})");
  // textForm gives type and member names in camel case, unlike the snake case wire value
  // connection_timeout.
  EXPECT_EQ(textForm(read.failureClass), "ClientObservabilityFailureClass.connectionTimeout");
  EXPECT_EQ(textForm(ClientObservabilityPhase::armingKillSwitch),
            "ClientObservabilityPhase.armingKillSwitch");

  Json ack = Json::parse(R"({"format":"vantorell.client-observability-event-ack.v1",
      "status":"accepted","duplicate":true})");
  EXPECT_EQ(readOutcome([&] { _checkObservabilityAcknowledgement(ack); }), "ok");
  // The same acknowledgement passed a moment ago, so the failure can only come from the missing
  // duplicate member.
  ack.erase("duplicate");
  EXPECT_EQ(readOutcome([&] { _checkObservabilityAcknowledgement(ack); }),
            "Client observability event acknowledgement is invalid");
}

TEST(DiagnosticsRecordsTest, ReceiptReaders) {
  // The cases probe the edges: 0 and 366 days of retention fail, and so does 30.0, because a
  // floating-point number is not taken as an integer. A removed support_tag and a null
  // correlation_handle pass, as both are optional.
  const std::vector<Case> cases = {
      {"valid", [](Json&) {}, "ok"},
      {"no support tag", [](Json& r) { r.erase("support_tag"); }, "ok"},
      {"unknown member", [](Json& r) { r["debug"] = true; },
       "Client diagnostics upload receipt is invalid"},
      {"missing checksum", [](Json& r) { r.erase("checksum_sha256"); },
       "Client diagnostics upload receipt is invalid"},
      {"status", [](Json& r) { r["status"] = "queued"; },
       "Client diagnostics upload receipt is invalid"},
      {"attachment id", [](Json& r) { r["attachment_id"] = "a/b"; },
       "Client diagnostics attachment_id is invalid"},
      {"ticket id long", [](Json& r) { r["ticket_id"] = std::string(129, 't'); },
       "Client diagnostics ticket_id is invalid"},
      {"upper-case checksum", [](Json& r) { r["checksum_sha256"] = std::string(64, 'A'); },
       "Client diagnostics receipt checksum is invalid"},
      {"retention 366", [](Json& r) { r["retention_days"] = 366; },
       "Client diagnostics receipt retention is invalid"},
      {"retention 0", [](Json& r) { r["retention_days"] = 0; },
       "Client diagnostics receipt retention is invalid"},
      {"retention 30.0", [](Json& r) { r["retention_days"] = 30.0; },
       "Client diagnostics receipt retention is invalid"},
      {"expiry", [](Json& r) { r["expires_at"] = "later"; },
       "Client diagnostics receipt retention is invalid"},
      {"tag 81", [](Json& r) { r["support_tag"] = std::string(81, 't'); },
       "Client diagnostics support_tag is invalid"},
      {"handle with a tab", [](Json& r) { r["correlation_handle"] = "a\tb"; },
       "Client diagnostics correlation_handle is invalid"},
      {"handle null", [](Json& r) { r["correlation_handle"] = nullptr; }, "ok"},
  };
  // The checksum is added here so that the "missing checksum" case has a member to erase. The
  // lower-case letters matter, since the upper-case variant is a failing case.
  Json valid = receipt();
  valid["checksum_sha256"] = std::string(64, 'a');
  expectReaderTable(valid, cases,
                    [](const Json& r) { ClientDiagnosticsUploadReceipt::fromJson(r); });
  // The braces fill the receipt by position, so reordering the struct's fields would break this
  // line or change its meaning.
  EXPECT_EQ(ClientDiagnosticsUploadReceipt::fromJson(valid),
            (ClientDiagnosticsUploadReceipt{"att_1", "T-9", 30, true, "VT-42"}));

  Json deleted = Json::parse(R"({"format":"vantorell.client-diagnostics-delete-receipt.v1",
      "status":"deleted","attachment_id":"att_1"})");
  EXPECT_EQ(ClientDiagnosticsDeleteReceipt::fromJson(deleted).attachmentId, "att_1");
  // The delete receipt was valid before this, so the one unknown member is what rejects it.
  deleted["extra"] = 1;
  EXPECT_EQ(readOutcome([&] { ClientDiagnosticsDeleteReceipt::fromJson(deleted); }),
            "Client diagnostics delete receipt is invalid");
}

class DiagnosticsCallsTest : public ControlPlaneFixture {
 protected:
  DiagnosticsCallsTest() { loneBase = true; }
  std::shared_ptr<HttpControlPlaneClient> client = make("https://api.vantorell.app/v1");
  const std::string base = "https://api.vantorell.app/v1";

  // A receipt the client accepts, used as the scripted answer to uploads.
  Json validReceipt() {
    Json r = receipt();
    r["checksum_sha256"] = std::string(64, 'c');
    return r;
  }
};

TEST_F(DiagnosticsCallsTest, UploadBytesMatchTheGoldenFileAtAFixedClock) {
  const std::string url = base + "/client/diagnostics/support-bundles";
  // The answer is queued before the call because the upload is driven to its end inside settle.
  http->enqueue(url, ScriptedAnswer::json(201, validReceipt().dump()));
  // The explicit length of 31 keeps the NUL at index 4; without it the string would stop after
  // four bytes. The 0xff byte and the line starting with "--" show that the archive goes into the
  // body untouched.
  std::string archive("PK\x03\x04\x00\xff binary\r\n--not-a-boundary", 31);
  auto [receiptRead, error] =
      settle(client->uploadClientDiagnosticsBundle("tok", archive, "vantorell-diagnostics.zip"));
  ASSERT_TRUE(receiptRead) << platform::errorText(error);
  EXPECT_EQ(receiptRead->attachmentId, "att_1");
  std::ifstream golden(std::string(CLIENT_NETWORK_TESTDATA) + "/support_bundle_upload.multipart",
                       std::ios::binary);
  std::stringstream want;
  want << golden.rdbuf();
  // An unreadable golden file leaves this string empty, so the test stops here instead of
  // reporting a confusing body mismatch.
  ASSERT_FALSE(want.str().empty());
  ASSERT_EQ(http->requests().size(), 1u);
  EXPECT_EQ(*http->requests()[0].body, want.str());
  // The suffix is the clock in hexadecimal microseconds: 0x6651728988000 is 1,800,000,000,000,000,
  // or 1,800,000,000 seconds. Changing the fixture's clock changes this header and the golden
  // file's delimiters.
  EXPECT_EQ(*http->requests()[0].header("content-type"),
            "multipart/form-data; boundary=----vantorell-6651728988000");
  EXPECT_EQ(*http->requests()[0].header("authorization"), "Bearer tok");
}

TEST_F(DiagnosticsCallsTest, ArchiveSizesAndNames) {
  const std::string url = base + "/client/diagnostics/support-bundles";
  // A default answer serves every accepted case in the loop, where a queued one would have to be
  // added for each.
  http->setDefault(url, ScriptedAnswer::json(201, validReceipt().dump()));
  struct SizeCase {
    size_t bytes;
    std::string name;
    bool sent;
  };
  // Sizes and name lengths come in pairs around their limits: 0 and 1 byte, the maximum and one
  // more, 255 and 256 characters. The other names would break the quoted header parameter.
  const std::vector<SizeCase> cases = {
      {0, "a.zip", false},
      {1, "a.zip", true},
      {kMaxDiagnosticsArchiveBytes, "a.zip", true},
      {kMaxDiagnosticsArchiveBytes + 1, "a.zip", false},
      {1, "", false},
      {1, "a\".zip", false},
      {1, "a\\b.zip", false},
      {1, "a\r\nX: y", false},
      {1, std::string(255, 'n'), true},
      {1, std::string(256, 'n'), false},
  };
  // Counts the accepted cases so far. Comparing it with the recorded requests after each case
  // proves that a rejected archive fails before sending, not after.
  size_t expected = 0;
  for (const auto& c : cases) {
    // The name is cut to 12 characters to keep the trace readable for the 255 and 256 character
    // cases.
    SCOPED_TRACE(std::to_string(c.bytes) + " " + c.name.substr(0, 12));
    auto [read, error] =
        settle(client->uploadClientDiagnosticsBundle("tok", std::string(c.bytes, 'z'), c.name));
    EXPECT_EQ(error ? platform::errorText(error) : "sent",
              c.sent ? "sent" : "Client diagnostics archive is invalid");
    if (c.sent) ++expected;
    EXPECT_EQ(http->requests().size(), expected);
  }
}

TEST_F(DiagnosticsCallsTest, EventsRecordsAndDeletion) {
  http->enqueue(
      base + "/client/diagnostics/events",
      ScriptedAnswer::json(202, R"({"format":"vantorell.client-observability-event-ack.v1",
                    "status":"accepted","duplicate":false})"));
  // The empty body is enough, since the recovery call needs only the 201 and ignores the answer's
  // content.
  http->enqueue(base + "/client/recovery-diagnosis", ScriptedAnswer::json(201, ""));
  http->enqueue(
      base + "/client/diagnostics/support-bundles/att_1",
      ScriptedAnswer::json(200, R"({"format":"vantorell.client-diagnostics-delete-receipt.v1",
                    "status":"deleted","attachment_id":"att_2"})"));
  auto sent = ClientObservabilityEvent::fromJson(event());
  // Runs the loop until nothing is left to do before reading the error, because a future asked too
  // early would not have its outcome yet. A null error means success.
  auto voidError = [&](Future<void> f) {
    f.onComplete([] {});
    loop.runUntilIdle();
    return f.error();
  };
  EXPECT_EQ(voidError(client->sendClientObservabilityEvent("tok", sent)), nullptr);
  // Starts from an event that was just accepted and spoils only the id, so the reader's message
  // shows that outgoing events are checked as well.
  auto bad = sent;
  bad.eventId = "ABC";
  EXPECT_EQ(platform::errorText(voidError(client->sendClientObservabilityEvent("tok", bad))),
            "Client observability event id must be 128-bit lowercase hex");
  // The digits .123999 tell cutting from rounding: the body below must show .123, while rounding
  // would give .124.
  auto at = base::time::parseIso8601("2026-12-18T02:00:00.123999Z").value();
  EXPECT_EQ(voidError(client->recordManagedRecoveryDiagnosis("tok", "dns_blocked", at)), nullptr);
  // The scripted receipt names att_2 although att_1 was asked for, so the request succeeds and the
  // comparison of ids fails.
  EXPECT_EQ(
      platform::errorText(settle(client->deleteClientDiagnosticsBundle("tok", "att_1")).second),
      "Client diagnostics delete receipt does not match request");
  EXPECT_EQ(
      platform::errorText(settle(client->deleteClientDiagnosticsBundle("tok", "../x")).second),
      "Client diagnostics attachment_id is invalid");

  const auto& requests = http->requests();
  // Five calls were made but three requests are expected: the event, the recovery record and the
  // first deletion. The bad event id and "../x" were stopped before sending.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(*requests[0].body, sent.toJson().dump());
  EXPECT_EQ(
      *requests[1].body,
      R"({"schemaVersion":1,"diagnosisClass":"dns_blocked","occurredAt":"2026-12-18T02:00:00.123Z"})");
  EXPECT_EQ(requests[2].method, "DELETE");
}

}  // namespace
}  // namespace clientcore::network

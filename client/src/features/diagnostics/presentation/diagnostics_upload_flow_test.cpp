/*
 * Runs DiagnosticsUploadFlow against a scripted transport, real files in a temporary directory and
 * a fake event loop. The fixture's flow() wires the flow to plain fields: what the flow publishes
 * is appended to a list and becomes the state it reads next. Two table tests start from an
 * exported state, let a case change one thing, run the operation to its end and compare the
 * message code, the flags and the number of requests. The request count matters as much as the
 * code, since it tells a refusal before sending from a failure after it.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_upload_flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/network/control_plane_errors.h"

namespace clientcore::diagnostics {
namespace {

namespace fs = std::filesystem;
using base::async::Completer;
using base::async::Future;
using Code = DiagnosticsMessageCode;
using Receipt = network::ClientDiagnosticsUploadReceipt;

// Records every request; answers with the scripted error, else a receipt.
class FakeTransport final : public network::ClientDiagnosticsTransport {
 public:
  struct Upload {
    std::string token, bytes, fileName;
  };
  std::vector<Upload> uploads;
  std::vector<std::pair<std::string, std::string>> deletes;
  // Shared by uploads and deletions: while set, both answer with this failure, though the request
  // has been recorded by then.
  std::exception_ptr error;
  // Answers an upload while hold is true, so a test can keep that upload running until it
  // completes this by hand.
  Completer<Receipt> pending;
  bool hold = false;

  // The request is recorded before the answer is chosen, so a failing upload still counts as one:
  // the 401 case expects 1 request, the signed-out case 0. A held upload ignores error.
  Future<Receipt> uploadClientDiagnosticsBundle(std::string token, std::string archive,
                                                std::string fileName) override {
    uploads.push_back({token, archive, fileName});
    if (hold) return pending.future();
    if (error) return Future<Receipt>::failed(error);
    return Future<Receipt>::ready(Receipt{"att_9", "tkt_1", 7, true, "SUP-1"});
  }
  Future<network::ClientDiagnosticsDeleteReceipt> deleteClientDiagnosticsBundle(
      std::string token, std::string attachmentId) override {
    deletes.emplace_back(token, attachmentId);
    if (error) return Future<network::ClientDiagnosticsDeleteReceipt>::failed(error);
    return Future<network::ClientDiagnosticsDeleteReceipt>::ready({attachmentId});
  }
};

// Reads in binary so that the comparison sees the same bytes as the upload; a file that can't be
// opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The body is the same for all codes, so the cases built on this differ in the HTTP status alone.
std::exception_ptr status(int code) {
  return std::make_exception_ptr(network::ControlPlaneException(code, "{}"));
}

// Public: the case tables arrange the fixture through a reference to it.
class UploadFlowTest : public ::testing::Test {
 public:
  // Also called again by the upload table for each case, so it first clears what the last one
  // left, such as a link or an oversized file. The process id and test name keep parallel runs out
  // of each other's directory.
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("diag-upload-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    bundle = (root / "vantorell-diagnostics.zip").string();
    // The temporary stream closes at the end of the statement, so all 15 bytes are on disk before
    // a flow reads them.
    std::ofstream(bundle) << "PK-bundle-bytes";
  }
  void TearDown() override { fs::remove_all(root); }

  // The callbacks read the fixture's fields when called, so a test may change token or transport
  // up to that moment. loadArchive keeps its default, which makes the file cases go through the
  // real readDiagnosticsArchive. Each call makes a new flow with its own running flags; a test
  // about overlapping calls has to keep one.
  std::shared_ptr<DiagnosticsUploadFlow> flow() {
    DiagnosticsUploadDependencies d;
    d.state = [this] { return state; };
    d.publish = [this](DiagnosticsViewState s) {
      published.push_back(s);
      state = std::move(s);
    };
    d.alive = [] { return true; };
    d.accessToken = [this] { return Future<std::optional<std::string>>::ready(token); };
    d.transport = [this] { return transport; };
    return std::make_shared<DiagnosticsUploadFlow>(std::move(d));
  }

  DiagnosticsViewState exported() const {
    DiagnosticsViewState s;
    s.exportedJson = "{}";
    s.exportedFile = DiagnosticsExportFile{bundle, "vantorell-diagnostics.zip", "{}"};
    s.exportedSupportPacketJson = "{}";
    // A leftover error from an earlier deletion: the upload test checks that it gets cleared, and
    // the deletion test that it stays when there is nothing to do.
    s.deleteUploadError = Code::deleteFailed;
    return s;
  }

  base::async::FakeEventLoop loop;
  fs::path root;
  std::string bundle;
  std::optional<DiagnosticsViewState> state;
  std::vector<DiagnosticsViewState> published;
  std::optional<std::string> token = "tok";
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
};

TEST_F(UploadFlowTest, SendsExactlyTheFileBytesAndKeepsTheReceipt) {
  state = exported();
  Future<void> run = flow()->uploadBundle();
  ASSERT_TRUE(loop.drain());
  ASSERT_TRUE(run.isDone() && !run.hasError());
  ASSERT_EQ(transport->uploads.size(), 1u);
  EXPECT_EQ(transport->uploads[0].token, "tok");
  EXPECT_EQ(transport->uploads[0].bytes, "PK-bundle-bytes");
  EXPECT_EQ(transport->uploads[0].fileName, "vantorell-diagnostics.zip");
  // One state announces the running upload and one carries its outcome; the old deletion error is
  // already gone in the first.
  ASSERT_EQ(published.size(), 2u);
  EXPECT_TRUE(published[0].isUploading);
  EXPECT_FALSE(published[0].deleteUploadError.has_value());
  EXPECT_FALSE(state->isUploading);
  ASSERT_TRUE(state->uploadReceipt.has_value());
  EXPECT_EQ(state->uploadReceipt->attachmentId, "att_9");
  EXPECT_FALSE(state->uploadError.has_value());
}

TEST_F(UploadFlowTest, FailuresEndInTheirCodeAndBadFilesSendNothing) {
  struct Case {
    const char* name;
    std::function<void(UploadFlowTest&)> arrange;
    // None: the upload goes through.
    std::optional<Code> want;
    // Uploads that must reach the transport: 0 where the flow stops at its own checks, 1 where the
    // failure comes from the answer.
    size_t requests;
  };
  // The size cases sit on both sides of the limits: 0 bytes is refused and 1 accepted, 10485760 is
  // accepted and 10485761 refused.
  const Case cases[] = {
      {"no report", [](auto& t) { t.state->exportedFile.reset(); }, Code::uploadNeedsReport, 0},
      {"no packet", [](auto& t) { t.state->exportedSupportPacketJson.reset(); },
       Code::uploadNeedsReport, 0},
      {"signed out", [](auto& t) { t.token.reset(); }, Code::uploadSignIn, 0},
      {"blank token", [](auto& t) { t.token = ""; }, Code::uploadSignIn, 0},
      {"401", [](auto& t) { t.transport->error = status(401); }, Code::uploadSessionExpired, 1},
      {"403", [](auto& t) { t.transport->error = status(403); }, Code::uploadSessionExpired, 1},
      {"500", [](auto& t) { t.transport->error = status(500); }, Code::uploadServiceUnavailable, 1},
      {"invalid receipt",
       [](auto& t) {
         // Stands for an answer that arrived but could not be parsed, so it counts as a request
         // and ends in the general code, not in the one for a 500.
         t.transport->error =
             std::make_exception_ptr(base::async::FormatException("receipt is invalid"));
       },
       Code::uploadFailed, 1},
      {"file emptied", [](auto& t) { std::ofstream(t.bundle, std::ios::trunc); },
       Code::uploadFailed, 0},
      {"file of one byte", [](auto& t) { std::ofstream(t.bundle, std::ios::trunc) << "P"; },
       std::nullopt, 1},
      {"file grown past 10 MiB",
       [](auto& t) { std::ofstream(t.bundle) << std::string(kDiagnosticsZipMaxBytes + 1, 'z'); },
       Code::uploadFailed, 0},
      {"file grown to exactly 10 MiB",
       [](auto& t) { std::ofstream(t.bundle) << std::string(10'485'760, 'z'); }, std::nullopt, 1},
      {"file replaced by a link",
       [](auto& t) {
         // The link's target holds 11 bytes, a permitted size, so being a link is the sole ground
         // for refusal.
         const fs::path other = t.root / "other";
         std::ofstream(other) << "other bytes";
         fs::remove(t.bundle);
         fs::create_symlink(other, t.bundle);
       },
       Code::uploadFailed, 0},
      {"file gone", [](auto& t) { fs::remove(t.bundle); }, Code::uploadFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the bundle, since several cases empty, replace or remove it.
    SetUp();
    state = exported();
    published.clear();
    token = "tok";
    transport = std::make_shared<FakeTransport>();
    c.arrange(*this);
    Future<void> run = flow()->uploadBundle();
    ASSERT_TRUE(loop.drain());
    ASSERT_TRUE(run.isDone() && !run.hasError());
    EXPECT_EQ(transport->uploads.size(), c.requests);
    EXPECT_EQ(state->uploadError, c.want);
    EXPECT_FALSE(state->isUploading);
    // want is empty when success is expected, so this demands a receipt exactly when no error is
    // expected.
    EXPECT_EQ(state->uploadReceipt.has_value(), !c.want);
    if (!c.want && !transport->uploads.empty()) {
      EXPECT_EQ(transport->uploads[0].bytes, readFile(bundle)) << "the whole file";
    }
  }
}

TEST_F(UploadFlowTest, SecondUploadWhileOneRunsSendsNothing) {
  state = exported();
  transport->hold = true;
  auto f = flow();
  Future<void> first = f->uploadBundle();
  // Takes the first upload as far as its held request; it can't finish before pending is completed
  // below.
  loop.runUntilIdle();
  Future<void> second = f->uploadBundle();
  loop.runUntilIdle();
  EXPECT_TRUE(second.isDone());
  EXPECT_EQ(transport->uploads.size(), 1u);
  transport->pending.complete(Receipt{"att_9", "tkt_1", 7, true, std::nullopt});
  ASSERT_TRUE(loop.drain());
  EXPECT_TRUE(first.isDone());
  EXPECT_EQ(state->uploadReceipt->attachmentId, "att_9");
  // hold is still true, but pending has been completed, so this upload gets its answer from the
  // same future.
  Future<void> third = f->uploadBundle();
  ASSERT_TRUE(loop.drain());
  EXPECT_EQ(transport->uploads.size(), 2u) << "the flag is cleared when the upload ends";
}

TEST_F(UploadFlowTest, DeletionSendsTheAttachmentIdAndEndsInItsOutcome) {
  struct Case {
    const char* name;
    std::function<void(UploadFlowTest&)> arrange;
    std::optional<Code> want;
    bool deleted;
    size_t requests;
  };
  // The start state already holds deleteFailed, so that code alone doesn't show that a deletion
  // was tried. The request count does: 1 for the 500 case, 0 where deletion is not supported.
  const Case cases[] = {
      {"deleted", [](auto&) {}, std::nullopt, true, 1},
      {"signed out", [](auto& t) { t.token.reset(); }, Code::deleteSignIn, false, 0},
      {"401", [](auto& t) { t.transport->error = status(401); }, Code::deleteSessionExpired, false,
       1},
      {"403", [](auto& t) { t.transport->error = status(403); }, Code::deleteSessionExpired, false,
       1},
      {"500", [](auto& t) { t.transport->error = status(500); }, Code::deleteFailed, false, 1},
      {"transport error",
       [](auto& t) { t.transport->error = std::make_exception_ptr(std::runtime_error("x")); },
       Code::deleteFailed, false, 1},
      // Nothing to do: the state, with its earlier deletion error, is left as it was.
      {"deletion not supported", [](auto& t) { t.state->uploadReceipt->deleteSupported = false; },
       Code::deleteFailed, false, 0},
      {"already deleted", [](auto& t) { t.state->uploadDeleted = true; }, Code::deleteFailed, true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = exported();
    state->uploadReceipt = Receipt{"att_9", "tkt_1", 7, true, "SUP-1"};
    state->uploadError = Code::uploadFailed;
    token = "tok";
    transport = std::make_shared<FakeTransport>();
    c.arrange(*this);
    Future<void> run = flow()->deleteUploadedBundle();
    ASSERT_TRUE(loop.drain());
    ASSERT_TRUE(run.isDone() && !run.hasError());
    // Must stop the test on a mismatch, because deletes[0] is read next.
    ASSERT_EQ(transport->deletes.size(), c.requests);
    if (c.requests) {
      EXPECT_EQ(transport->deletes[0], std::make_pair(std::string("tok"), std::string("att_9")));
    }
    EXPECT_EQ(state->deleteUploadError, c.want);
    EXPECT_EQ(state->uploadDeleted, c.deleted);
    EXPECT_FALSE(state->isDeletingUpload);
    EXPECT_TRUE(state->uploadReceipt.has_value()) << "the receipt stays";
  }
}

}  // namespace
}  // namespace clientcore::diagnostics

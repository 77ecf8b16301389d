// A bundle written by the real exporter, sent and deleted by the view model's upload flow over
// the real control-plane client on the GLib loop, against the fake service over loopback HTTPS.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/async/clock.h"
#include "base/async/glib_event_loop.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/diagnostics/presentation/diagnostics_report_metadata.h"
#include "client/src/features/diagnostics/presentation/diagnostics_upload_flow.h"
#include "client/src/features/product_truth/client_status_taxonomy.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/fake_control_plane.h"

namespace clientcore::diagnostics {
namespace {

namespace fs = std::filesystem;
using base::async::Future;
using base::json::Json;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;
using Code = DiagnosticsMessageCode;
using namespace std::chrono;

// Target of the upload; a deletion goes to this path followed by a slash and the attachment id.
constexpr const char* kBundles = "/v1/client/diagnostics/support-bundles";

// A complete receipt that the client accepts with the default id. The id is a parameter so that a
// test can spoil that field and leave the rest valid. The checksum is filler with the length of a
// SHA-256 digest in hex, 64 digits.
std::string receipt(const std::string& attachmentId = "att_7f3a") {
  return Json{{"format", "vantorell.client-diagnostics-upload-receipt.v1"},
              {"status", "accepted"},
              {"attachment_id", attachmentId},
              {"ticket_id", "tkt_19"},
              {"checksum_sha256", std::string(64, 'a')},
              {"expires_at", "2027-01-19T10:00:00Z"},
              {"retention_days", 30},
              {"delete_supported", true},
              {"support_tag", "SUP-42"}}
      .dump();
}

class DiagnosticsUploadServiceTest : public ::testing::Test {
 protected:
  // The client gets the same fake clock as the exporter, so neither depends on the real time.
  // root_ is cleared but not created, which leaves making the directories to the exporter.
  DiagnosticsUploadServiceTest() : context_(g_main_context_new()), loop_(context_) {
    network::ControlPlaneClientConfig config =
        network::loopbackClientConfig(loop_, fake_.caFile(), fake_.baseUrl(0), {}, seconds(15));
    config.log = [](std::string_view) {};
    config.clock = clock_;
    client_ = std::make_shared<network::HttpControlPlaneClient>(config);
    root_ = fs::temp_directory_path() /
            ("diag-upload-svc-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  // The client was built on loop_, so it is closed and released while the loop and its context
  // still exist.
  ~DiagnosticsUploadServiceTest() override {
    client_->close();
    client_.reset();
    g_main_context_unref(context_);
    fs::remove_all(root_);
  }
  // Turns the loop until the future is done, for at most 30 seconds. A timeout marks the test as
  // failed but still returns the unfinished future, as EXPECT_TRUE does not stop the test.
  template <typename T>
  Future<T> run(Future<T> f) {
    f.onComplete([] {});
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, seconds(30)));
    return f;
  }

  // The state after a real export of a small structured report.
  DiagnosticsViewState exported() {
    // The exporter is a local, which is enough because run() waits for the write before this
    // function returns.
    DiagnosticsFileExporter exporter([dir = (root_ / "bundles").string()] { return dir; }, clock_);
    Json report = _addShellMetadata(Json{{"platform", "linux"}, {"interface", "vt0"}},
                                    currentShellBuildMetadata(), {});
    auto file = run(exporter.writeDiagnosticsBundle(
        report.dump(2), SupportPacketIntake(SupportIssueType::connection,
                                            product_truth::resolveClientStatusPresentation({}))));
    EXPECT_FALSE(file.hasError());
    DiagnosticsViewState s;
    s.exportedJson = report.dump(2);
    s.exportedFile = file.value();
    // Taken from the export's own result. The flow needs the file and the support packet; without
    // either it ends in uploadNeedsReport and sends nothing.
    s.exportedSupportPacketJson = file.value().supportPacketJson;
    return s;
  }

  // Publishing simply replaces state_, so a test sees the final state and not the steps before it.
  // loadArchive keeps its default, so the bundle is read from disk with the real checks. The fixed
  // token is what the service should see as "Bearer at-1".
  std::shared_ptr<DiagnosticsUploadFlow> flow() {
    DiagnosticsUploadDependencies d;
    d.state = [this] { return state_; };
    d.publish = [this](DiagnosticsViewState s) { state_ = std::move(s); };
    d.alive = [] { return true; };
    d.accessToken = [] { return Future<std::optional<std::string>>::ready("at-1"); };
    d.transport = [this] { return std::shared_ptr<network::ClientDiagnosticsTransport>(client_); };
    return std::make_shared<DiagnosticsUploadFlow>(std::move(d));
  }

  // Filters on method and exact target, so deletions, whose target has the id appended, are not
  // counted.
  std::vector<fakes::control_plane::RecordedRequest> uploads() const {
    std::vector<fakes::control_plane::RecordedRequest> out;
    for (auto& r : fake_.requests()) {
      if (r.method == "POST" && r.target == kBundles) out.push_back(r);
    }
    return out;
  }

  static std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Members are built in this order: loop_ is constructed from context_, and fake_ and clock_ must
  // exist before the constructor body puts them into the client's configuration.
  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  FakeControlPlane fake_;
  std::shared_ptr<base::async::FakeClock> clock_ =
      std::make_shared<base::async::FakeClock>(sys_days{2026y / 12 / 19} + 10h + 500ms);
  std::shared_ptr<network::HttpControlPlaneClient> client_;
  fs::path root_;
  std::optional<DiagnosticsViewState> state_;
  // Swallows console output for as long as the fixture lives.
  platform::ScopedConsolePrintSink quiet_{[](std::string_view) {}};
};

TEST_F(DiagnosticsUploadServiceTest, BundleIsSentAsOneMultipartPostAndDeletedById) {
  state_ = exported();
  // Read before the upload, as the reference for what the service receives.
  const std::string bytes = readAll(state_->exportedFile->path);
  ASSERT_FALSE(bytes.empty());
  // The answer is queued before the request is made; the 0 is the same index as in baseUrl(0),
  // which the client was given.
  fake_.enqueue(0, "POST", kBundles, Answer::json(201, receipt()));
  auto f = flow();
  ASSERT_FALSE(run(f->uploadBundle()).hasError());

  const auto sentAll = uploads();
  ASSERT_EQ(sentAll.size(), 1u);
  const auto& sent = sentAll[0];
  ASSERT_NE(sent.header("authorization"), nullptr);
  EXPECT_EQ(*sent.header("authorization"), "Bearer at-1");
  const std::string* type = sent.header("content-type");
  ASSERT_NE(type, nullptr);
  // "boundary=" has 9 characters, so "multipart/form-data; boundary=----vantorell-1" yields
  // "----vantorell-1".
  const std::string boundary = type->substr(type->find("boundary=") + 9);
  // rfind with position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(boundary.rfind("----vantorell-", 0), 0u);
  ASSERT_EQ(sent.parts.size(), 1u);
  EXPECT_EQ(sent.parts[0].name, "file");
  EXPECT_EQ(sent.parts[0].fileName, "vantorell-diagnostics.zip");
  EXPECT_EQ(sent.parts[0].contentType, "application/zip");
  EXPECT_EQ(sent.parts[0].content, bytes) << "the part holds exactly the file's bytes";
  ASSERT_TRUE(state_->uploadReceipt.has_value());
  EXPECT_EQ(state_->uploadReceipt->attachmentId, "att_7f3a");
  EXPECT_EQ(state_->uploadReceipt->supportTag, "SUP-42");
  EXPECT_FALSE(state_->uploadError.has_value());

  fake_.enqueue(0, "DELETE", std::string(kBundles) + "/att_7f3a",
                Answer::json(200, R"({"format":"vantorell.client-diagnostics-delete-receipt.v1",)"
                                  R"("status":"deleted","attachment_id":"att_7f3a"})"));
  // The id comes from the receipt that the upload above left in state_, so this step depends on
  // that one having succeeded.
  ASSERT_FALSE(run(f->deleteUploadedBundle()).hasError());
  EXPECT_TRUE(state_->uploadDeleted);
  EXPECT_FALSE(state_->deleteUploadError.has_value());
  size_t deletes = 0;
  for (const auto& r : fake_.requests()) {
    if (r.method == "DELETE") {
      ++deletes;
      EXPECT_EQ(r.target, std::string(kBundles) + "/att_7f3a");
    }
  }
  EXPECT_EQ(deletes, 1u);
}

TEST_F(DiagnosticsUploadServiceTest, ServiceRefusalsEndInTheirCodes) {
  // The last two answers are successes by status but carry a bad receipt: one has an id with
  // slashes and dots, which would change the path of a later deletion, the other lacks most
  // fields. Both must end like a failed upload, with no receipt kept.
  const std::pair<Answer, Code> cases[] = {
      {Answer::json(401, R"({"error":"unauthorized"})"), Code::uploadSessionExpired},
      {Answer::json(403, R"({"error":"forbidden"})"), Code::uploadSessionExpired},
      {Answer::json(500, R"({"error":"boom"})"), Code::uploadServiceUnavailable},
      {Answer::json(201, receipt("att/../x")), Code::uploadFailed},
      {Answer::json(201, R"({"status":"accepted"})"), Code::uploadFailed},
  };
  // One export serves all cases because none of them touches the file; assigning base again drops
  // the error of the case before.
  const DiagnosticsViewState base = exported();
  for (const auto& [answer, code] : cases) {
    SCOPED_TRACE(diagnosticsMessageCodeName(code));
    state_ = base;
    fake_.enqueue(0, "POST", kBundles, answer);
    ASSERT_FALSE(run(flow()->uploadBundle()).hasError());
    EXPECT_EQ(state_->uploadError, code);
    EXPECT_FALSE(state_->isUploading);
    EXPECT_FALSE(state_->uploadReceipt.has_value());
  }
  // Five cases give five requests, so a refused upload is not sent a second time, not even after
  // the 500.
  EXPECT_EQ(uploads().size(), std::size(cases));

  // Deletion refused with 403, then failing with 500.
  state_ = base;
  // Set by hand, so the deletions need no upload first.
  state_->uploadReceipt = network::ClientDiagnosticsUploadReceipt{"att_1", "tkt_1", 30, true, ""};
  fake_.enqueue(0, "DELETE", std::string(kBundles) + "/att_1", Answer::json(403, "{}"));
  ASSERT_FALSE(run(flow()->deleteUploadedBundle()).hasError());
  EXPECT_EQ(state_->deleteUploadError, Code::deleteSessionExpired);
  // The receipt survives the refusal, so the same state can try again. Its error is still
  // deleteSessionExpired here, and the change to deleteFailed shows that the second answer was
  // handled.
  fake_.enqueue(0, "DELETE", std::string(kBundles) + "/att_1", Answer::json(500, "{}"));
  ASSERT_FALSE(run(flow()->deleteUploadedBundle()).hasError());
  EXPECT_EQ(state_->deleteUploadError, Code::deleteFailed);
  EXPECT_FALSE(state_->uploadDeleted);
}

TEST_F(DiagnosticsUploadServiceTest, FileChangedAfterTheExportIsRefusedWithoutARequest) {
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
      {"replaced by a link",
       [](const fs::path& p) {
         // The link leads to a full copy of the bundle, so size and content are right and the link
         // itself is what gets refused.
         fs::path elsewhere = p.parent_path() / "elsewhere.zip";
         fs::copy_file(p, elsewhere);
         fs::remove(p);
         fs::create_symlink(elsewhere, p);
       }},
      {"emptied", [](const fs::path& p) { std::ofstream(p, std::ios::trunc); }},
      {"grown past 10 MiB",
       [](const fs::path& p) {
         // Appends 10485761 bytes to the bundle, which puts the file over the limit whatever its
         // size was.
         std::ofstream out(p, std::ios::app | std::ios::binary);
         out << std::string(10 * 1024 * 1024 + 1, 'z');
       }},
      {"removed", [](const fs::path& p) { fs::remove(p); }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    // Every case damages the file, so each starts from an empty directory and a fresh export.
    fs::remove_all(root_);
    state_ = exported();
    change(state_->exportedFile->path);
    ASSERT_FALSE(run(flow()->uploadBundle()).hasError());
    EXPECT_EQ(state_->uploadError, Code::uploadFailed);
    EXPECT_FALSE(state_->isUploading);
  }
  // Covers all cases at once; no answer was queued either, as no request is expected.
  EXPECT_TRUE(uploads().empty());
}

}  // namespace
}  // namespace clientcore::diagnostics

/*
 * Drives the assembly on a fake event loop, with completers standing in for the tunnel and the
 * host export, and records what it publishes, persists and prints. Most tests use the real
 * redaction and the real exporter in a directory of their own, so the outcome of a host answer is
 * followed down to the file. A run normally publishes twice: the busy state, then the result. The
 * cases cover refused files, time limits, the size limit, secrets left in the report and disposal
 * halfway.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_bundle_assembly.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/features/diagnostics/data/host_export_test_support.h"
#include "client/src/features/diagnostics/presentation/diagnostics_report_test_support.h"
#include "client/src/features/product_truth/client_status_taxonomy.h"

namespace clientcore::diagnostics {
namespace {

namespace fs = std::filesystem;
using base::async::Completer;
using base::async::Future;
using base::json::Json;
using Code = DiagnosticsMessageCode;
using namespace std::chrono;

using testing::kBuild;

SupportPacketIntake intake() {
  return SupportPacketIntake(SupportIssueType::connection,
                             product_truth::resolveClientStatusPresentation({}));
}

// The assembly over a scripted host export, the real exporter on a private directory and a
// fixed clock; every published state and console line is recorded.
class AssemblyTest : public ::testing::Test {
 protected:
  // The process id and the test name keep runs in parallel apart, and removing the directory first
  // clears what an earlier run with the same id may have left.
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("diag-assembly-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // The callbacks read the fixture's members when they are called, not when deps() runs. A test
  // can therefore change alive or answer a completer while the assembly is already waiting.
  std::shared_ptr<DiagnosticsAssemblyDependencies> deps() {
    auto d = std::make_shared<DiagnosticsAssemblyDependencies>();
    d->tunnelReady = [this] { return tunnel.future(); };
    d->exportDiagnostics = [this] { return hostExport.future(); };
    // Captures nothing from the fixture, as this callback runs on a worker thread.
    d->addShellMetadata = [](Json o) { return _addShellMetadata(std::move(o), kBuild, {}); };
    d->persistNetworkDiagnosis = [this](const std::string& r) { persisted.push_back(r); };
    // The writer callback shares ownership of the exporter, so it lives as long as the
    // dependencies do.
    auto exporter = std::make_shared<DiagnosticsFileExporter>(
        [dir = (root / "vantorell-test").string()] { return dir; }, clock);
    d->writeBundle = [exporter](DiagnosticsReportText text, SupportPacketIntake in) {
      return exporter->writeDiagnosticsBundle(std::move(text), std::move(in));
    };
    d->alive = [this] { return alive; };
    d->publish = [this](DiagnosticsViewState s) { published.push_back(std::move(s)); };
    return d;
  }

  // A state another operation left: an old report, a receipt and an upload error.
  static DiagnosticsViewState earlier() {
    DiagnosticsViewState s;
    s.exportedJson = "old report";
    s.uploadReceipt = network::ClientDiagnosticsUploadReceipt{"att-1", "t-1", 7, true, "tag"};
    s.uploadError = Code::uploadFailed;
    s.uploadDeleted = true;
    return s;
  }

  // Declared first, so it is constructed before the completers and recorded states and destroyed
  // after them.
  base::async::FakeEventLoop loop;
  std::shared_ptr<base::async::FakeClock> clock =
      std::make_shared<base::async::FakeClock>(sys_days{2026y / 12 / 19} + 12h);
  fs::path root;
  Completer<void> tunnel;
  Completer<std::string> hostExport;
  std::vector<std::string> persisted;
  std::vector<DiagnosticsViewState> published;
  std::vector<std::string> lines;
  // Declared after lines, because its callback appends there: the vector exists before the first
  // call and outlives the sink.
  platform::ScopedConsolePrintSink sink{[this](std::string_view l) { lines.emplace_back(l); }};
  bool alive = true;
};

TEST_F(AssemblyTest, HostExportsEndInTheirReportFileAndConsoleLine) {
  struct Case {
    const char* name;
    std::string hostExport;
    bool structured;
    bool file;
    std::string line;  // expected console line, empty for none
  };
  // The columns structured and file are independent: an object of an unknown format is still shown
  // as JSON but gets no file. A list and plain text are redacted and published as well, each with
  // a different refusal on the console.
  const Case cases[] = {
      {"object", R"({"tunnel":{"phase":"idle"},"token":"tok-secret-99"})", true, true, ""},
      {"hostile fixture", testing::readHostExportText(), true, true, ""},
      {"other format", R"({"format":"other.format.v9"})", true, false,
       "[DIAGNOSTICS] Local diagnostics file export skipped: diagnostics_json_format_unsupported"},
      {"list", R"([{"token":"tok-secret-99"}])", false, false,
       "[DIAGNOSTICS] Local diagnostics file export skipped: diagnostics_json_not_object"},
      {"plain text", "phase=idle token=tok-secret-99", false, false,
       "[DIAGNOSTICS] Local diagnostics file export skipped: diagnostics_json_malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    published.clear();
    lines.clear();
    persisted.clear();
    // The previous case completed both, so each case needs fresh completers before deps()
    // callbacks ask for their futures.
    tunnel = {};
    hostExport = {};
    tunnel.complete();
    hostExport.complete(c.hostExport);
    Future<void> run = assembleDiagnosticsBundle(deps(), earlier(), intake());
    ASSERT_TRUE(loop.drain());
    ASSERT_TRUE(run.isDone());
    EXPECT_FALSE(run.hasError());
    // One busy state and one result; a refused file adds no state of its own.
    ASSERT_EQ(published.size(), 2u);
    EXPECT_TRUE(published[0].isExporting);
    EXPECT_EQ(published[0].exportedJson, "old report") << "kept while assembling";
    EXPECT_FALSE(published[0].uploadReceipt.has_value());
    const DiagnosticsViewState& done = published[1];
    EXPECT_FALSE(done.isExporting);
    EXPECT_FALSE(done.exportError.has_value());
    // earlier() set all three, so this shows that the old upload outcome does not stay beside the
    // new report.
    EXPECT_FALSE(done.uploadReceipt || done.uploadError || done.uploadDeleted);
    ASSERT_TRUE(done.exportedJson.has_value());
    for (const std::string& secret : testing::hostExportSecrets()) {
      EXPECT_EQ(done.exportedJson->find(secret), std::string::npos) << secret;
    }
    auto parsed = base::json::parse(*done.exportedJson);
    // False in two ways: the list parses but is no object, and the plain text does not parse at
    // all.
    EXPECT_EQ(parsed && parsed->is_object(), c.structured);
    if (c.structured) {
      // Parsing and dumping again must give the same text, which fixes the layout at an indent of
      // two.
      EXPECT_EQ(*done.exportedJson, parsed->dump(2));
    }
    EXPECT_EQ(done.exportedFile.has_value(), c.file);
    EXPECT_EQ(done.exportedSupportPacketJson.has_value(), c.file);
    if (c.file) {
      EXPECT_TRUE(fs::is_regular_file(done.exportedFile->path));
      EXPECT_EQ(done.exportedSupportPacketJson, done.exportedFile->supportPacketJson);
    }
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector{c.line});
    // The diagnosis gets exactly the published, redacted text, and gets it even when the file was
    // refused.
    EXPECT_EQ(persisted, std::vector{*done.exportedJson});
  }
}

TEST_F(AssemblyTest, SlowControllerOrExportTimesOutWithTheReportCleared) {
  struct Case {
    const char* name;
    bool tunnelReady;
    milliseconds bound;
  };
  // The first row leaves the tunnel open, so its bound of 5 s ends the run before the export is
  // requested. The second completes the tunnel and meets the 10 s bound of the export.
  const Case cases[] = {
      {"controller without a state for 5 s", false, 5s},
      {"export taking 11 s", true, 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    published.clear();
    tunnel = {};
    hostExport = {};
    if (c.tunnelReady) tunnel.complete();
    Future<void> run = assembleDiagnosticsBundle(deps(), earlier(), intake());
    // Brings the coroutine to its wait before time moves, so the bound is counted from the start
    // of the advance below.
    loop.runUntilIdle();
    // Stops at 4.999 s or 9.999 s, where only the busy state may have been published.
    loop.advance(c.bound - 1ms);
    EXPECT_EQ(published.size(), 1u) << "still waiting just before the bound";
    loop.advance(1ms);
    ASSERT_TRUE(loop.drain());
    ASSERT_TRUE(run.isDone());
    EXPECT_FALSE(run.hasError());
    ASSERT_EQ(published.size(), 2u);
    const DiagnosticsViewState& done = published[1];
    EXPECT_EQ(done.exportError, Code::exportTimeout);
    EXPECT_FALSE(done.exportedJson || done.exportedFile || done.exportedSupportPacketJson ||
                 done.uploadReceipt || done.uploadError);
    EXPECT_FALSE(done.isExporting);
    // The late answers change nothing.
    loop.advance(11s - c.bound);
    if (!tunnel.isCompleted()) tunnel.complete();
    hostExport.complete(R"({"tunnel":{}})");
    ASSERT_TRUE(loop.drain());
    EXPECT_EQ(published.size(), 2u);
    EXPECT_TRUE(persisted.empty());
  }
}

TEST_F(AssemblyTest, FailingOrOversizedExportIsAGenericErrorAndTheLimitItselfIsKept) {
  struct Case {
    const char* name;
    // Gets the completer itself, so that a row can answer with an error as well as with a text.
    std::function<void(Completer<std::string>&)> answer;
    // None: the report is kept.
    std::optional<Code> want = Code::exportGenericError;
  };
  // One byte separates the last two rows, 16777217 against 16777216. The text of blanks is no JSON
  // document, so the row at the limit keeps its report but does not depend on a file being
  // written.
  const Case cases[] = {
      {"bridge error",
       [](auto& c) { c.completeError(std::make_exception_ptr(std::runtime_error("down"))); }},
      {"over the line limit",
       [](auto& c) { c.complete(std::string(kDiagnosticsHostExportMaxBytes + 1, ' ')); }},
      {"exactly 16 MiB", [](auto& c) { c.complete(std::string(16 * 1024 * 1024, ' ')); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    published.clear();
    tunnel = {};
    hostExport = {};
    tunnel.complete();
    c.answer(hostExport);
    Future<void> run = assembleDiagnosticsBundle(deps(), earlier(), intake());
    // Redacting 16 MiB on a worker takes long under the sanitizers.
    ASSERT_TRUE(loop.drain(minutes(3)));
    ASSERT_EQ(published.size(), 2u);
    // Both sides are optional, so the row without an expected code also checks that no error is
    // set.
    EXPECT_EQ(published[1].exportError, c.want);
    EXPECT_EQ(published[1].exportedJson.has_value(), !c.want);
    EXPECT_EQ(persisted.empty(), c.want.has_value());
  }
}

TEST_F(AssemblyTest, ReportTheCheckerRefusesIsASensitiveFieldError) {
  auto d = deps();
  // A writer that refuses as the exporter does for a report still holding a secret.
  d->writeBundle = [](DiagnosticsReportText, SupportPacketIntake) {
    Completer<DiagnosticsExportFile> c;
    c.completeError(std::make_exception_ptr(
        DiagnosticsFileExportException("diagnostics_secret_field_not_redacted")));
    return c.future();
  };
  tunnel.complete();
  hostExport.complete(R"({"tunnel":{}})");
  Future<void> run = assembleDiagnosticsBundle(d, earlier(), intake());
  ASSERT_TRUE(loop.drain());
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].exportError, Code::sensitiveFieldError);
  EXPECT_FALSE(published[1].exportedJson || published[1].exportedFile ||
               published[1].exportedSupportPacketJson);
  // The refusal is printed even though the run ends in an error state, and the line holds only the
  // code.
  EXPECT_EQ(lines, std::vector<std::string>{"[DIAGNOSTICS] Local diagnostics file export skipped: "
                                            "diagnostics_secret_field_not_redacted"});
}

TEST_F(AssemblyTest, DeepHostObjectIsRefusedAsSensitive) {
  std::string deep;
  // Builds 40 objects inside each other around the number 1 and closes them all. The JSON is well
  // formed and holds no secret, so its depth is what gets it refused, and here by the real
  // exporter.
  for (int i = 0; i < 40; ++i) deep += R"({"n":)";
  deep += "1" + std::string(40, '}');
  tunnel.complete();
  hostExport.complete(deep);
  Future<void> run = assembleDiagnosticsBundle(deps(), earlier(), intake());
  ASSERT_TRUE(loop.drain());
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].exportError, Code::sensitiveFieldError);
  EXPECT_FALSE(published[1].exportedJson.has_value());
  EXPECT_FALSE(published[1].exportedFile.has_value());
}

TEST_F(AssemblyTest, DisposalDuringTheExportPublishesNothingAfterwards) {
  Future<void> run = assembleDiagnosticsBundle(deps(), earlier(), intake());
  // Stops the run at the tunnel wait, with the busy state already published.
  loop.runUntilIdle();
  ASSERT_EQ(published.size(), 1u);
  // Set before either answer arrives. The run still takes both answers and redacts the text, then
  // ends at the check ahead of persisting and writing.
  alive = false;
  tunnel.complete();
  hostExport.complete(R"({"tunnel":{}})");
  ASSERT_TRUE(loop.drain());
  // Disposal is a normal end and not an error: the future completes without a failure.
  EXPECT_TRUE(run.isDone() && !run.hasError());
  EXPECT_EQ(published.size(), 1u);
  EXPECT_TRUE(persisted.empty()) << "no diagnosis posted for a disposed view model";
  // No file may appear either, which shows that the run ended before the writer and did not merely
  // withhold the last state.
  EXPECT_FALSE(fs::exists(root / "vantorell-test" / "vantorell-diagnostics.zip"));
}

}  // namespace
}  // namespace clientcore::diagnostics

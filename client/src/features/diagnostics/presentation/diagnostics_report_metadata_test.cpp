/*
 * Checks how the report is put together: which exports become structured JSON, whose value wins
 * when host and client set the same key, that secrets are gone from the result, and that the
 * bundle exporter takes it. The tests go through two helpers that use one fixed build, so expected
 * values do not depend on the machine. The last test writes real files below the temporary
 * directory and drives the exporter's future with a fake event loop.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_report_metadata.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/platform/redaction.h"
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/diagnostics/data/host_export_test_support.h"
#include "client/src/features/diagnostics/presentation/diagnostics_report_test_support.h"
#include "client/src/features/product_truth/client_status_taxonomy.h"

namespace clientcore::diagnostics {
namespace {

namespace fs = std::filesystem;
using base::json::Json;
using namespace std::chrono;

using testing::kBuild;

Json addMetadata(Json redacted, ShellMetadataBlocks blocks = {}) {
  return _addShellMetadata(std::move(redacted), kBuild, blocks);
}

// The adder used here redacts too, and the caller then redacts the merged object again, so these
// tests also depend on a second redaction leaving the result as it is.
std::string assemble(std::string_view hostExport) {
  return _applyShellRedaction(hostExport, [](Json o) { return addMetadata(std::move(o)); });
}

TEST(ShellRedactionTest, OnlyAnObjectExportGetsMetadataAndIndentedJson) {
  struct Case {
    const char* name;
    std::string hostExport;
    bool structured;
  };
  // The list is valid JSON and the truncated object lacks only its closing brace; both must still
  // come out as free text with the token hidden.
  const Case cases[] = {
      {"object", R"({"tunnel":{"phase":"connected"},"token":"tok-secret-99"})", true},
      {"list", R"([{"token":"tok-secret-99"}])", false},
      {"plain text", "phase=connected token=tok-secret-99", false},
      {"empty", "", false},
      {"truncated object", R"({"token":"tok-secret-99")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = assemble(c.hostExport);
    EXPECT_EQ(report.find("tok-secret-99"), std::string::npos) << report;
    auto parsed = base::json::parse(report);
    const bool isObject = parsed && parsed->is_object();
    EXPECT_EQ(isObject, c.structured) << report;
    // The checks after this block read object keys, so a free-text report ends here, compared with
    // the plain redaction of the same export.
    if (!c.structured) {
      EXPECT_EQ(report.find("client_platform"), std::string::npos) << "no metadata in free text";
      EXPECT_EQ(report, redactUnstructuredDiagnostics(c.hostExport));
      continue;
    }
    // Parsing and writing again gives the same string only if both the indentation and the key
    // order are as the report wrote them.
    EXPECT_EQ(report, parsed->dump(2)) << "two-space indentation";
    EXPECT_EQ(parsed->begin().key(), "format");
    EXPECT_EQ((*parsed)["format"], "vantorell.diagnostics.v1");
    EXPECT_EQ((*parsed)["client_platform"], "linux");
    EXPECT_EQ((*parsed)["tunnel"]["phase"], "connected");
    EXPECT_EQ((*parsed)["privacy"]["raw_credentials_included"], false);
  }
}

TEST(ShellMetadataTest, HostValuesStayWhereTheClientWouldSetTheSameKey) {
  const Json host = Json::parse(R"({
    "format": "other.format.v9",
    "client_platform": "macos",
    "app_version": "9.9.9",
    "build": {"flavor": "dev"},
    "product_settings": {"auto_connect": true, "host_only": 1}
  })");
  ShellMetadataBlocks blocks;
  // One key clashes with the host's object and one is new, which shows both halves of the merge in
  // one comparison.
  blocks.productSettings = Json::parse(R"({"auto_connect": false, "allow_lan_access": true})");
  const Json out = addMetadata(host, blocks);
  EXPECT_EQ(out["format"], "other.format.v9");
  EXPECT_EQ(out["client_platform"], "macos");
  EXPECT_EQ(out["app_version"], "9.9.9");
  // Compared as a whole, so a commit_sha or channel slipped into the host's block would fail the
  // test.
  EXPECT_EQ(out["build"], Json::parse(R"({"flavor": "dev"})"));
  EXPECT_EQ(out["build_number"], "341") << "added where the host has none";
  EXPECT_EQ(out["product_settings"],
            Json::parse(R"({"auto_connect": true, "host_only": 1, "allow_lan_access": true})"))
      << "missing keys added to the host's object, its own values kept";
}

TEST(ShellMetadataTest, BlocksGoInWhenGatheredAndTheResultIsRedactedAgain) {
  ShellMetadataBlocks none;
  // With nothing gathered, only the fixed fields and the build go in; a missing block must leave
  // no key behind, not a null one.
  const Json bare = addMetadata(Json::object(), none);
  EXPECT_FALSE(bare.contains("network_restriction_check"));
  EXPECT_FALSE(bare.contains("client_update_manifest"));
  EXPECT_FALSE(bare.contains("product_settings"));
  EXPECT_EQ(bare["build"]["commit_sha"], std::string(40, 'a'));
  EXPECT_EQ(bare["desktop_transition_notifications"]["suppressed_reason"], "unsupported_platform");

  ShellMetadataBlocks blocks;
  blocks.networkRestrictionCheck = Json::parse(R"({"verdict":"restricted"})");
  blocks.clientUpdateManifest = Json::object();  // empty: left out
  // A gathered block carrying a secret must not survive into the report.
  blocks.tunnel = Json::parse(R"({"state_trace":{"access_token":"tok-secret-99"}})");
  // The merge copies the tunnel block as it is, so the token can only disappear in the redaction
  // that runs after it.
  const Json out = addMetadata(Json::object(), blocks);
  EXPECT_EQ(out["network_restriction_check"]["verdict"], "restricted");
  EXPECT_FALSE(out.contains("client_update_manifest"));
  EXPECT_EQ(out.dump().find("tok-secret-99"), std::string::npos) << out.dump();
}

TEST(ShellMetadataTest, PutIfPresentSkipsAbsentAndEmptyTexts) {
  Json map = Json::object();
  _putIfPresent(map, "a", std::nullopt);
  _putIfPresent(map, "b", std::string());
  _putIfPresent(map, "c", std::string("x"));
  EXPECT_EQ(map, Json::parse(R"({"c":"x"})"));
}

// Takes the first and last enumerators and one from between them.
TEST(DiagnosticsMessageCodeTest, NamesAreTheMemberNames) {
  EXPECT_EQ(diagnosticsMessageCodeName(DiagnosticsMessageCode::exportTimeout), "exportTimeout");
  EXPECT_EQ(diagnosticsMessageCodeName(DiagnosticsMessageCode::repairDisconnectFirst),
            "repairDisconnectFirst");
  EXPECT_EQ(diagnosticsMessageCodeName(DiagnosticsMessageCode::uploadServiceUnavailable),
            "uploadServiceUnavailable");
}

// The assembled report against the real exporter: the format rule is what lets a Linux host
// export become a bundle at all.
TEST(ShellRedactionTest, ExporterAcceptsTheAssembledObjectOnly) {
  // The process id keeps test runs at the same time out of each other's directory. Its parent is
  // removed before and after, so files left by an aborted run do not count.
  const fs::path dir =
      fs::temp_directory_path() / ("diag-report-" + std::to_string(::getpid())) / "vantorell-test";
  fs::remove_all(dir.parent_path());
  base::async::FakeEventLoop loop;
  auto clock = std::make_shared<base::async::FakeClock>(sys_days{2026y / 12 / 19} + 12h);
  DiagnosticsFileExporter exporter([d = dir.string()] { return d; }, clock);
  struct Case {
    const char* name;
    std::string hostExport;
    std::string refusal;  // empty: a file is written
  };
  // The client adds its format id only where the key is missing. A host's foreign id, or the
  // number 1, therefore stays in the report and the exporter refuses it.
  const Case cases[] = {
      {"host fixture", testing::readHostExportText(), ""},
      {"object without format", R"({"tunnel":{"phase":"idle"}})", ""},
      {"other format", R"({"format":"other.format.v9"})", "diagnostics_json_format_unsupported"},
      {"format of the wrong type", R"({"format":1})", "diagnostics_json_format_unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = assemble(c.hostExport);
    for (const std::string& secret : testing::hostExportSecrets()) {
      EXPECT_EQ(report.find(secret), std::string::npos) << secret;
    }
    auto f = exporter.writeDiagnosticsBundle(
        report, SupportPacketIntake(SupportIssueType::connection,
                                    product_truth::resolveClientStatusPresentation({})));
    // The future is read only after the loop has run dry; before that it may have neither a result
    // nor an error.
    ASSERT_TRUE(loop.drain());
    std::string refusal;
    // Rethrowing is the way to the typed exception and its code. The "other: " prefix keeps an
    // unexpected exception from passing as an expected code or as the empty refusal of a success.
    if (auto error = f.error()) {
      try {
        std::rethrow_exception(error);
      } catch (const DiagnosticsFileExportException& e) {
        refusal = e.code();
      } catch (const std::exception& e) {
        refusal = std::string("other: ") + e.what();
      }
    }
    EXPECT_EQ(refusal, c.refusal);
  }
  fs::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace clientcore::diagnostics

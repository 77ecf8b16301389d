// The whole road from a host export to the bundle's bytes, held byte for byte against files
// written once: the report text, the support packet and the archive's digest for the hostile
// fixture, and the digests of a long generated export's report and bundle. Any change to the
// rules' results, their order or the writers shows here. VANTORELL_UPDATE_GOLDEN=1 writes the
// files anew (only for a change meant to alter the output).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/crypto/crypto.h"
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/diagnostics/data/host_export_test_support.h"
#include "client/src/features/diagnostics/presentation/diagnostics_report_metadata.h"
#include "client/src/features/diagnostics/presentation/diagnostics_report_test_support.h"
#include "client/src/features/product_truth/client_status_taxonomy.h"

namespace clientcore::diagnostics {
namespace {

namespace fs = std::filesystem;
using base::json::Json;
using namespace std::chrono;

using testing::kBuild;

std::string goldenPath(const std::string& name) {
  return std::string(DIAGNOSTICS_TESTDATA) + "/golden/" + name;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares with the golden file, or writes it when asked to.
void expectGolden(const std::string& name, const std::string& actual) {
  const std::string path = goldenPath(name);
  if (std::getenv("VANTORELL_UPDATE_GOLDEN") != nullptr) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(readFile(path) == actual) << name << " differs from " << path;
}

std::string sha256Hex(std::string_view bytes) {
  auto d = base::crypto::sha256(bytes);
  return base::crypto::hexEncode(d.data(), d.size());
}

// Client blocks with values the rules must still catch after the merge: a sensitive key, a key
// that embeds a token, an address in a text, and product settings merged into the host's own.
ShellMetadataBlocks blocks() {
  ShellMetadataBlocks b;
  b.clientUpdateManifest = Json{{"channel", "direct"}, {"url", "https://sub.example.net/Xy9"}};
  b.subscriptionRefresh = Json{{"checked", true}, {"failure_code", "peer 192.0.2.44 refused"}};
  b.tunnel["runtime_refresh"] = Json{{"supported", true}, {"server_name", "edge.example.net"}};
  b.tunnel["connect_telemetry"] = Json{{"outcome", "connected"}, {"total_ms", 812}};
  b.settings["support_summary"] =
      Json{{"format", "vantorell.support_summary.v1"}, {"category", "network_path"}};
  b.productSettings["selected_country_code"] = "nl";
  b.productSettings["token=abc"] = "embedded";
  return b;
}

std::string reportOf(const std::string& hostExport) {
  const ShellMetadataBlocks b = blocks();
  return _applyShellRedaction(
      hostExport, [&b](Json host) { return _addShellMetadata(std::move(host), kBuild, b); });
}

// A long export in the daemon's shape: ring-log lines that each hold something to redact, some
// of which take more than one pass to settle, and some plain ones.
std::string generatedExport() {
  Json d = testing::readHostExport();
  d["product_settings"] = Json{{"routing_mode", "smart_tunnel"}, {"device_id", "dev-77"}};
  Json ring = Json::array();
  for (int i = 0; i < 1500; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 10) {
      case 0:
        ring.push_back("[09:00:12] peer 198.51.100." + std::to_string(i % 250) + ":443 ok " + n);
        break;
      case 1:
        ring.push_back("Authorization: Bearer tok" + n + " session_id=s-" + n);
        break;
      case 2:
        ring.push_back("GET https://api.example.net/v1/x?access_token=a" + n + " 200");
        break;
      case 3:
        ring.push_back("user" + n + "@example.org wrote from /home/u" + n + "/log");
        break;
      case 4:
        ring.push_back("mac 3c:22:fb:01:02:" + std::to_string(10 + i % 80) + " fe80::" + n);
        break;
      case 5:
        ring.push_back("{\"continuity\":{\"machine_id\":\"m" + n + "\"},\"hwid\":\"h" + n + "\"}");
        break;
      case 6:
        ring.push_back("code VT-AB12-CD34-" + std::to_string(1000 + i % 9000) +
                       " card 4111 1111 1111 " + std::to_string(1000 + i % 9000));
        break;
      case 7:
        ring.push_back("edge-" + n + ".example.net:8443 via vless://id" + n + "@h:1");
        break;
      case 8:
        ring.push_back("route table refreshed, " + n + " entries, 12:30:45");
        break;
      default:
        ring.push_back("phone +7 912 345 " + std::to_string(10 + i % 90) + " 89, uuid " +
                       "123e4567-e89b-12d3-a456-4266141740" + std::to_string(10 + i % 90));
        break;
    }
  }
  d["ring_log"] = std::move(ring);
  Json nested = Json::object();
  Json* at = &nested;
  for (int depth = 0; depth < 20; ++depth) {
    (*at)["level"] = "peer 203.0.113." + std::to_string(depth);
    (*at)["next"] = Json::object();
    at = &(*at)["next"];
  }
  d["nested"] = std::move(nested);
  return d.dump(1);
}

// The bundle of a report at a fixed instant, with a contact and a message.
struct Bundle {
  std::string archive;
  std::string packet;
};

Bundle bundleOf(DiagnosticsReportText report) {
  const std::string dir = (fs::temp_directory_path() /
                           ("diag-golden-" + std::to_string(::getpid()) + "-" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                              .string();
  fs::remove_all(dir);
  base::async::FakeEventLoop loop;
  auto clock = std::make_shared<base::async::FakeClock>(sys_days{year{2026} / 12 / 19} + 9h +
                                                        30min + 15s + 123456us);
  DiagnosticsFileExporter exporter([dir] { return dir; }, clock);
  SupportPacketIntake intake(SupportIssueType::connection,
                             product_truth::resolveClientStatusPresentation({}),
                             SupportContactInput::email("Alice@Example.org"),
                             SupportMessageInput("It stops at 198.51.100.7 with token=abc123"),
                             {SupportManualAttachment{SupportAttachmentKind::screenshot}});
  auto f = exporter.writeDiagnosticsBundle(std::move(report), std::move(intake));
  EXPECT_TRUE(loop.drain(minutes(2)));
  Bundle out;
  if (f.isDone() && !f.hasError()) {
    out.archive = readFile(f.value().path);
    out.packet = f.value().supportPacketJson;
  } else {
    ADD_FAILURE() << "the export failed";
  }
  fs::remove_all(dir);
  return out;
}

TEST(DiagnosticsReportGoldenTest, HostileFixtureGivesTheSameReportPacketAndArchive) {
  const std::string report = reportOf(testing::readHostExportText());
  expectGolden("host_export_report.json", report);
  const Bundle bundle = bundleOf(DiagnosticsReportText{report, false, nullptr});
  expectGolden("host_export_packet.json", bundle.packet);
  expectGolden("host_export_archive.sha256", sha256Hex(bundle.archive));
}

TEST(DiagnosticsReportGoldenTest, LongGeneratedExportGivesTheSameReportAndArchive) {
  const std::string report = reportOf(generatedExport());
  expectGolden("generated_report.sha256", sha256Hex(report));
  expectGolden("generated_archive.sha256",
               sha256Hex(bundleOf(DiagnosticsReportText{report, false, nullptr}).archive));
}

DiagnosticsReportText provenReportOf(const std::string& hostExport) {
  const ShellMetadataBlocks b = blocks();
  return _applyShellRedactionChecked(
      hostExport, [&b](Json host) { return _mergeShellMetadata(std::move(host), kBuild, b); });
}

// The road the view model takes: one redaction of host and metadata, the exporter trusting
// its proof and taking its value; the same bytes as the text checked and decoded afresh.
TEST(DiagnosticsReportGoldenTest, ProvenReportGivesTheSameBytes) {
  for (const auto& [name, host] :
       {std::pair<std::string, std::string>{"host_export", testing::readHostExportText()},
        {"generated", generatedExport()}}) {
    SCOPED_TRACE(name);
    DiagnosticsReportText proven = provenReportOf(host);
    EXPECT_TRUE(proven.provenClean);
    ASSERT_NE(proven.value, nullptr);
    EXPECT_EQ(*proven.value, *base::json::parse(proven.text));
    const std::string text = proven.text;
    const Bundle bundle = bundleOf(std::move(proven));
    if (name == "host_export") {
      expectGolden("host_export_report.json", text);
      expectGolden("host_export_packet.json", bundle.packet);
    } else {
      expectGolden("generated_report.sha256", sha256Hex(text));
    }
    expectGolden(name + "_archive.sha256", sha256Hex(bundle.archive));
  }
}

// A report the checker refuses is refused on the proven road too: the proof is the checker's.
TEST(DiagnosticsReportGoldenTest, ReportTooDeepToProveIsRefused) {
  Json host = Json::parse(testing::readHostExportText());
  Json* at = &host;
  for (int i = 0; i < 40; ++i) {
    (*at)["next"] = Json::object();
    at = &(*at)["next"];
  }
  DiagnosticsReportText proven = provenReportOf(host.dump());
  EXPECT_FALSE(proven.provenClean);
  base::async::FakeEventLoop loop;
  auto clock = std::make_shared<base::async::FakeClock>(sys_days{year{2026} / 12 / 19});
  const std::string dir =
      (fs::temp_directory_path() / ("diag-golden-deep-" + std::to_string(::getpid()))).string();
  DiagnosticsFileExporter exporter([dir] { return dir; }, clock);
  auto f = exporter.writeDiagnosticsBundle(
      std::move(proven), SupportPacketIntake(SupportIssueType::connection,
                                             product_truth::resolveClientStatusPresentation({})));
  ASSERT_TRUE(loop.drain(minutes(1)));
  ASSERT_TRUE(f.hasError());
  try {
    std::rethrow_exception(f.error());
  } catch (const DiagnosticsFileExportException& e) {
    EXPECT_EQ(e.code(), "diagnostics_secret_field_not_redacted");
  }
  EXPECT_FALSE(fs::exists(dir + "/vantorell-diagnostics.zip"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace clientcore::diagnostics

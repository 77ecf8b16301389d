/*
 * Tests the exporter that packs a diagnostics JSON text and a support packet into a zip on disk.
 * Fixture tests build a text, pass it to run(), which drains a fake event loop until the export
 * has settled, and then judge either the error through codeOf() or the archive through a small zip
 * reader that cross-checks the headers. A temporary directory per test and a fake clock with a
 * fixed start make file checks and timestamps repeatable. The last test needs neither and compares
 * the DOS time, DOS date and CRC helpers with known values.
 */
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/crypto/crypto.h"
#include "client/src/core/platform/redaction.h"
#include "client/src/features/diagnostics/data/host_export_test_support.h"

namespace clientcore::diagnostics {
namespace {

namespace fs = std::filesystem;
using base::json::Json;
using namespace std::chrono;

// Reads four bytes, lowest first, so 50 4b 05 06 gives 0x06054b50. Going through uint8_t matters
// where char is signed: a byte such as 0xff would otherwise spread ones into the higher bits.
// There is no bounds check, so the caller must keep at + 4 within the view.
uint32_t u32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
// Both bytes are promoted to int before the shift, and the outer cast narrows the sum again: 14 00
// gives 20.
uint16_t u16(std::string_view b, size_t at) {
  return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

struct ZipEntry {
  std::string name;
  std::string data;
};

// Reads the archive by its layout, checking every header against the central directory.
std::vector<ZipEntry> readStoredZip(std::string_view zip) {
  std::vector<ZipEntry> out;
  EXPECT_GE(zip.size(), 22u);
  // The end record takes 22 bytes when the archive has no comment, so its start can be counted
  // back from the end of the file. The check at offset 20 below pins the comment length to zero.
  const size_t end = zip.size() - 22;
  EXPECT_EQ(u32(zip, end), 0x06054b50u);
  const uint16_t count = u16(zip, end + 8);
  // Offset 8 counts the entries on this disk and offset 10 those of the whole archive; equal
  // numbers mean the archive is not split.
  EXPECT_EQ(u16(zip, end + 10), count);
  const uint32_t dirSize = u32(zip, end + 12);
  const uint32_t dirOffset = u32(zip, end + 16);
  EXPECT_EQ(u16(zip, end + 20), 0u);
  // The end record must start right where the directory stops, with no bytes between them.
  EXPECT_EQ(dirOffset + dirSize, end);
  size_t at = dirOffset;
  size_t localEnd = 0;
  for (uint16_t i = 0; i < count; ++i) {
    EXPECT_EQ(u32(zip, at), 0x02014b50u);
    EXPECT_EQ(u16(zip, at + 4), 20u);
    EXPECT_EQ(u16(zip, at + 6), 20u);
    EXPECT_EQ(u16(zip, at + 10), 0u) << "stored";
    const uint32_t crc = u32(zip, at + 16);
    const uint32_t size = u32(zip, at + 20);
    // Without compression the packed size at offset 20 and the original size at offset 24 have to
    // agree.
    EXPECT_EQ(u32(zip, at + 24), size);
    const uint16_t nameLength = u16(zip, at + 28);
    // The step to the next record adds only 46 and the name length, which is right only for
    // records without an extra field or a comment.
    EXPECT_EQ(u16(zip, at + 30), 0u);
    const uint32_t local = u32(zip, at + 42);
    std::string name(zip.substr(at + 46, nameLength));
    EXPECT_EQ(u32(zip, local), 0x04034b50u) << "offset points at a local header";
    // The local header lacks the "made by" version that the directory record has at offset 4, so
    // the same field sits two bytes earlier here.
    EXPECT_EQ(u16(zip, local + 10), u16(zip, at + 12)) << "same time";
    EXPECT_EQ(u16(zip, local + 12), u16(zip, at + 14)) << "same date";
    EXPECT_EQ(u32(zip, local + 14), crc);
    EXPECT_EQ(u16(zip, local + 26), nameLength);
    EXPECT_EQ(zip.substr(local + 30, nameLength), name);
    std::string data(zip.substr(local + 30 + nameLength, size));
    EXPECT_EQ(_crc32(data), crc);
    // Overwritten in each round, so after the loop it holds the end of the last record. With no
    // entries it stays 0, and the directory would then have to start at 0.
    localEnd = local + 30 + nameLength + size;
    out.push_back({std::move(name), std::move(data)});
    at += 46 + nameLength;
  }
  EXPECT_EQ(localEnd, dirOffset) << "the directory follows the last local record";
  return out;
}

// Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty string,
// which the comparisons that follow would then show.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256Hex(std::string_view s) {
  auto d = base::crypto::sha256(s);
  return base::crypto::hexEncode(d.data(), d.size());
}

Json privacyProof() { return testing::readHostExport()["privacy"]; }

// The least the exporter accepts: the refusal test shows that a text without the format or without
// the privacy block fails, each with its own code.
Json minimalDiagnostics() {
  Json d = Json::object();
  d["format"] = "vantorell.diagnostics.v1";
  d["privacy"] = privacyProof();
  return d;
}

SupportPacketIntake plainIntake() {
  return SupportPacketIntake(SupportIssueType::connection,
                             product_truth::resolveClientStatusPresentation({}));
}

class ExporterTest : public ::testing::Test {
 protected:
  // The process id and the test name keep test runs in parallel processes out of each other's
  // directories.
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("diag-export-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left files behind.
    fs::remove_all(root);
    fs::create_directories(root);
    // Only the path is set; the directory itself is not created. The exporter has to make it, and
    // a refused export can be recognised by its absence.
    dir = (root / "vantorell-test").string();
  }
  void TearDown() override { fs::remove_all(root); }

  // An empty argument stands for the fixture's own directory. The lambda holds its own copy of the
  // string because the exporter outlives this call, while the clock is shared, so advancing it
  // also shows in exporters built later.
  DiagnosticsFileExporter exporter(std::string directory = "") {
    if (directory.empty()) directory = dir;
    return DiagnosticsFileExporter([directory] { return directory; }, clock);
  }

  // The export's file, or the error it failed with.
  std::pair<std::optional<DiagnosticsExportFile>, std::exception_ptr> run(
      DiagnosticsFileExporter e, std::string text, SupportPacketIntake intake = plainIntake()) {
    // The exporter is a by-value parameter, so it stays alive until the loop has drained and the
    // result has been read.
    auto f = e.writeDiagnosticsBundle(std::move(text), std::move(intake));
    // The checks of a 9 MiB report run on a worker and take long under the sanitizers.
    EXPECT_TRUE(loop.drain(std::chrono::minutes(3)));
    if (auto error = f.error()) return {std::nullopt, error};
    return {f.value(), nullptr};
  }

  // An exception_ptr can only be inspected by throwing it again. The specific handler must come
  // first, since the export exception is also a std::exception and would otherwise be reported
  // with the "other: " prefix. A null pointer gives "none".
  std::string codeOf(std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const DiagnosticsFileExportException& e) {
      return e.code();
    } catch (const std::exception& e) {
      return std::string("other: ") + e.what();
    }
    return "none";
  }

  base::async::FakeEventLoop loop;
  // The odd second and the microseconds are there to be seen: the manifest check expects all six
  // fractional digits.
  std::shared_ptr<base::async::FakeClock> clock = std::make_shared<base::async::FakeClock>(
      sys_days{2026y / 12 / 19} + 23h + 59min + 59s + 123456us);
  fs::path root;
  std::string dir;
};

TEST_F(ExporterTest, RedactedFixtureBecomesABundleAnyReaderOpens) {
  Json host = redactHostDiagnostics(testing::readHostExport());
  // Puts the fixture's own privacy block back, so the proof does not depend on what redaction does
  // to it.
  host["privacy"] = privacyProof();
  // Indented text makes the byte comparison below meaningful, because an exporter that parsed the
  // text and wrote it out compactly would fail it.
  const std::string text = host.dump(2);
  auto intake = SupportPacketIntake(
      SupportIssueType::payment, product_truth::resolveClientStatusPresentation({}),
      SupportContactInput::email("Bob@Example.org"), SupportMessageInput("It fails, token=abc"),
      {{SupportAttachmentKind::screenshot}});
  auto [file, error] = run(exporter(), text, std::move(intake));
  ASSERT_FALSE(error) << codeOf(error);
  EXPECT_EQ(file->path, dir + "/vantorell-diagnostics.zip");
  EXPECT_EQ(file->fileName, "vantorell-diagnostics.zip");

  const std::string zip = readFile(file->path);
  auto entries = readStoredZip(zip);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "vantorell-diagnostics.json");
  EXPECT_EQ(entries[1].name, "vantorell-support-packet.json");
  EXPECT_EQ(entries[2].name, "manifest.json");
  EXPECT_EQ(entries[0].data, text) << "byte for byte as passed in";
  EXPECT_EQ(entries[1].data, file->supportPacketJson);
  // Searching the raw archive works because the entries are stored uncompressed, so a leaked value
  // would appear as plain bytes.
  for (const std::string& secret : testing::hostExportSecrets()) {
    EXPECT_EQ(zip.find(secret), std::string::npos) << secret;
  }
  // Both spellings are searched, in case the address was turned to lower case on its way into the
  // packet.
  EXPECT_EQ(zip.find("Bob@Example.org"), std::string::npos);
  EXPECT_EQ(zip.find("bob@example.org"), std::string::npos);
  EXPECT_EQ(zip.find("token=abc"), std::string::npos) << "the message travels redacted only";

  const Json manifest = Json::parse(entries[2].data);
  EXPECT_EQ(manifest["diagnostics_sha256"], sha256Hex(entries[0].data));
  EXPECT_EQ(manifest["diagnostics_byte_size"], text.size());
  EXPECT_EQ(manifest["created_at"], "2026-12-19T23:59:59.123456Z");
  EXPECT_EQ(manifest["platform"], "linux");
  EXPECT_EQ(manifest["entries"][1]["size_bytes"], entries[1].data.size());
  // The manifest lists itself without a size, as a number written inside it would change the very
  // bytes being counted.
  EXPECT_FALSE(manifest["entries"][2].contains("size_bytes"));
  EXPECT_EQ(entries[2].data, manifest.dump(2)) << "two-space indentation";
  const Json packet = Json::parse(entries[1].data);
  // The first attachment is tied to the diagnostics text by its hash, even though the intake
  // itself named only a screenshot.
  EXPECT_EQ(packet["attachments"][0]["sha256"], sha256Hex(text));
  EXPECT_EQ(packet["contact"]["redacted"], "[REDACTED_EMAIL]");
  EXPECT_EQ(packet["contact"]["length"], 15);

  // An independent reader lists the entries in order and checks every CRC.
  std::string cmd =
      "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "print(','.join(z.namelist()), z.testzip())\" '" +
      file->path + "'";
  // Needs python3 at this fixed path. If it is missing, nothing arrives on the pipe, fgets returns
  // null and the test stops there. The "None" expected at the end is testzip() finding no damaged
  // entry.
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_STREQ(line,
               "vantorell-diagnostics.json,vantorell-support-packet.json,manifest.json None\n");

  struct stat st {};
  // lstat does not follow links, so a link to a regular file would not pass as one.
  ASSERT_EQ(::lstat(file->path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ExporterTest, RefusalsCarryTheirCodeAndWriteNothing) {
  Json noPrivacy = minimalDiagnostics();
  noPrivacy.erase("privacy");
  Json textFalse = minimalDiagnostics();
  // The flag is the text "false" rather than the boolean, which must not count as proof.
  textFalse["privacy"]["raw_hwid_included"] = "false";
  Json secret = minimalDiagnostics();
  secret["peer"] = "10.1.2.3";
  // The value is a redaction marker, but of the wrong kind for this key, so looking like a marker
  // is not enough.
  Json pretends = minimalDiagnostics();
  pretends["session_id"] = "[REDACTED_IP]";
  struct Case {
    const char* name;
    std::string text;
    std::string code;
  };
  // The row with a repeated member matters because a parser that keeps the last value would see
  // only "x", while the address would still stand in the exported text.
  const Case cases[] = {
      {"list", "[]", "diagnostics_json_not_object"},
      {"number", "42", "diagnostics_json_not_object"},
      {"truncated", R"({"format":"vantorell.diagnostics.v1")", "diagnostics_json_malformed"},
      {"not JSON", "diagnostics: none", "diagnostics_json_malformed"},
      {"invalid UTF-8", "{\"format\":\"\xff\"}", "diagnostics_json_malformed"},
      {"a member named twice",
       R"({"format":"vantorell.diagnostics.v1","peer":"10.0.0.1","peer":"x"})",
       "diagnostics_json_malformed"},
      {"no format", R"({"privacy":{}})", "diagnostics_json_format_unsupported"},
      {"other format", R"({"format":"vantorell.diagnostics.v2"})",
       "diagnostics_json_format_unsupported"},
      {"format of another type", R"({"format":1})", "diagnostics_json_format_unsupported"},
      {"unredacted value", secret.dump(), "diagnostics_secret_field_not_redacted"},
      {"sensitive key with another token", pretends.dump(),
       "diagnostics_secret_field_not_redacted"},
      {"no privacy proof", noPrivacy.dump(), "support_diagnostics_privacy_proof_missing"},
      {"a flag written as text", textFalse.dump(), "support_diagnostics_privacy_proof_missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A clean directory for each row: what one wrong row wrote fails that row alone.
    fs::remove_all(dir);
    auto [file, error] = run(exporter(), c.text);
    EXPECT_EQ(codeOf(error), c.code);
    EXPECT_FALSE(fs::exists(dir)) << "nothing touches the disk";
  }
  fs::remove_all(dir);
  // A status text the rules would change refuses the packet.
  product_truth::ClientStatusPresentation status =
      product_truth::resolveClientStatusPresentation({});
  // The diagnostics text is valid here and the address sits in the status, so the failure has to
  // come from the packet's own check, with its own code.
  status.title = "peer 10.0.0.1";
  auto [file, error] = run(exporter(), minimalDiagnostics().dump(),
                           SupportPacketIntake(SupportIssueType::other, status));
  EXPECT_EQ(codeOf(error), "support_packet_secret_field_not_redacted");
  EXPECT_FALSE(fs::exists(dir));
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "DiagnosticsFileExportException: support_packet_secret_field_not_redacted");
  }
}

TEST_F(ExporterTest, SizeLimitCountsUtf8Bytes) {
  // Drops the closing brace and opens a last string member; the tail closes both again, so the
  // padded text stays valid JSON.
  std::string head = minimalDiagnostics().dump();
  head.pop_back();
  head += ",\"pad\":\"";
  const std::string tail = "\"}";
  auto padded = [&](size_t bytes) {
    std::string text = head;
    // Fills the room with two-byte characters and adds one single byte if it is odd: a room of 5
    // gives two é and one e. The requested size must be at least head plus tail, or the unsigned
    // subtraction wraps.
    const size_t room = bytes - head.size() - tail.size();
    for (size_t i = 0; i + 2 <= room; i += 2) text += "\xc3\xa9";  // é
    if (room % 2 == 1) text += "e";
    return text + tail;
  };
  std::string atLimit = padded(kDiagnosticsJsonMaxBytes);
  ASSERT_EQ(atLimit.size(), kDiagnosticsJsonMaxBytes);
  auto [file, error] = run(exporter(), atLimit);
  EXPECT_FALSE(error) << codeOf(error);
  // One byte too many. A limit that counted characters would see about half this number and let
  // the text through.
  std::string over = padded(kDiagnosticsJsonMaxBytes + 1);
  // The first export has already created the usual directory, so a fresh path is needed to show
  // that nothing was written.
  auto [none, tooLarge] = run(exporter((root / "other").string()), over);
  EXPECT_EQ(codeOf(tooLarge), "diagnostics_json_too_large");
  EXPECT_FALSE(fs::exists(root / "other"));
}

TEST_F(ExporterTest, SecondExportReplacesTheFirstAndTrailingSlashAddsNone) {
  auto [first, e1] = run(exporter(dir + "/"), minimalDiagnostics().dump());
  ASSERT_FALSE(e1) << codeOf(e1);
  EXPECT_EQ(first->path, dir + "/vantorell-diagnostics.zip");
  const std::string before = readFile(first->path);
  // The input is the same both times, so only the later time can make the two archives differ.
  clock->advance(seconds(3));
  auto [second, e2] = run(exporter(), minimalDiagnostics().dump());
  ASSERT_FALSE(e2) << codeOf(e2);
  EXPECT_EQ(second->path, first->path);
  EXPECT_NE(readFile(second->path), before);
  size_t files = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST_F(ExporterTest, ALinkAtTheFinalNameIsReplacedNotFollowed) {
  // The directory has to exist beforehand to hold the planted link. It gets mode 0700, the same
  // mode the exporter gives a directory it creates.
  ASSERT_TRUE(fs::create_directory(dir));
  ::chmod(dir.c_str(), 0700);
  const std::string outside = (root / "outside").string();
  { std::ofstream(outside) << "keep"; }
  fs::create_symlink(outside, dir + "/vantorell-diagnostics.zip");
  auto [file, error] = run(exporter(), minimalDiagnostics().dump());
  ASSERT_FALSE(error) << codeOf(error);
  // Had the export written through the link, this file would now hold the archive.
  EXPECT_EQ(readFile(outside), "keep");
  struct stat st {};
  ASSERT_EQ(::lstat(file->path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ExporterTest, ADirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a directory of another user";
  // Mode 0700 already has the right bits, so in that round the refusal can only come from the
  // owner.
  for (mode_t mode : {0700, 0777}) {
    SCOPED_TRACE(mode);
    fs::remove_all(dir);
    ASSERT_TRUE(fs::create_directory(dir));
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    auto [file, error] = run(exporter(), minimalDiagnostics().dump());
    // Searching backwards from position 0 tests for a prefix, so the rest of the message stays
    // free. The "other: " comes from codeOf(), as this is not a coded export exception.
    EXPECT_EQ(codeOf(error).rfind("other: diagnostics directory is not private", 0), 0u)
        << codeOf(error);
    EXPECT_FALSE(fs::exists(dir + "/vantorell-diagnostics.zip"));
  }
  // A link in the directory's place is refused as well.
  fs::remove_all(dir);
  fs::create_directory(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", dir);
  auto [file, error] = run(exporter(), minimalDiagnostics().dump());
  // Only some failure is required for the link; the empty target shows that nothing was written
  // through it.
  EXPECT_NE(codeOf(error), "none");
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

TEST_F(ExporterTest, ManifestRingLogAndPlatformTable) {
  struct Case {
    const char* name;
    const char* extra;
    Json wantLog;
    Json wantPlatform;
  };
  // More lines than the 200 that the manifest reports at most.
  Json lines350 = Json::array();
  for (int i = 0; i < 350; ++i) lines350.push_back("line");
  // Only the keys named in wantLog are compared. Counts above 200 are capped, so 201 gives 200;
  // negative or fractional counts become 0; and the 150 surplus lines of the first row are not
  // reported as omitted. The platform is taken over in the form it was given, object or string,
  // and reads as null when absent.
  const Case cases[] = {
      {"350 lines without a count",
       nullptr,
       {{"line_count", 200}, {"omitted_line_count", 0}, {"limit_bytes", 9437184}},
       nullptr},
      {"negative and fractional counts",
       R"({"ring_log_omitted_line_count":-3,"ring_log_truncated_line_count":1.5,"platform":{"os":"linux"}})",
       {{"line_count", 0}, {"omitted_line_count", 0}, {"truncated_line_count", 0}},
       Json::parse(R"({"os":"linux"})")},
      {"counts given",
       R"({"ring_log_line_count":12,"ring_log_limit_bytes":4096,"platform":"linux"})",
       {{"line_count", 12}, {"limit_bytes", 4096}},
       "linux"},
      {"a count of exactly 200", R"({"ring_log_line_count":200})", {{"line_count", 200}}, nullptr},
      {"a count of 201", R"({"ring_log_line_count":201})", {{"line_count", 200}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A clean directory for each row, so no row reads the archive an earlier one left.
    fs::remove_all(dir);
    Json d = minimalDiagnostics();
    if (c.extra == nullptr) {
      d["ring_log"] = lines350;
    } else {
      d.update(Json::parse(c.extra));
    }
    auto [file, error] = run(exporter(), d.dump());
    ASSERT_FALSE(error) << codeOf(error);
    auto entries = readStoredZip(readFile(file->path));
    ASSERT_EQ(entries.size(), 3u);
    const Json manifest = Json::parse(entries[2].data);
    for (auto it = c.wantLog.begin(); it != c.wantLog.end(); ++it) {
      EXPECT_EQ(manifest["jsonl_reference"][it.key()], *it) << it.key();
    }
    EXPECT_EQ(manifest["platform"], c.wantPlatform);
    EXPECT_EQ(manifest["jsonl_reference"]["rotation_reference"]["max_bytes"], 5242880);
  }
}

TEST(ZipTimeTest, DosTimeAndDateTable) {
  struct Case {
    const char* name;
    base::time::UtcMicros at;
    uint16_t time;
    uint16_t date;
  };
  // The time is hour * 2048 + minute * 32 + second / 2, so second 59 is stored as 29. The date
  // keeps the years since 1980 in seven bits, hence 0 to 127: 1979 is held at 0 and 2108 at 127,
  // while month and day stay as they are.
  const Case cases[] = {
      {"odd seconds round down", sys_days{2026y / 12 / 19} + 23h + 59min + 59s,
       23 * 2048 + 59 * 32 + 29, (2026 - 1980) * 512 + 12 * 32 + 19},
      {"before 1980 keeps month and day", sys_days{1979y / 6 / 7} + 1h, 1 * 2048,
       0 * 512 + 6 * 32 + 7},
      {"after 2107", sys_days{2108y / 2 / 3}, 0, 127 * 512 + 2 * 32 + 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_dosTime(c.at), c.time);
    EXPECT_EQ(_dosDate(c.at), c.date);
  }
  EXPECT_EQ(_crc32("123456789"), 0xCBF43926u) << "the ZIP check value";
}

}  // namespace
}  // namespace clientcore::diagnostics

/*
 * Turns a redacted diagnostics text into one stored ZIP for support and writes it into a private
 * directory. An export reads the clock on the calling thread, then a worker checks the report,
 * builds and checks the support packet, describes both in a manifest, packs the three texts and
 * replaces the file on disk. The report's digest and size are taken once and go into both packet
 * and manifest, so the text archived must be byte for byte the text hashed. Every coded refusal
 * comes before the directory is touched, so a refused export leaves the disk as it was.
 */
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <new>

#include "base/async/errors.h"
#include "base/async/offload.h"
#include "base/crypto/crypto.h"
#include "base/fs/state_file.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/redaction.h"
#include "client/src/features/diagnostics/data/diagnostics_tier.h"

namespace clientcore::diagnostics {

using base::async::Future;
using base::json::Json;

namespace {

// The same constants name the archive entries and fill the manifest's lists, which keeps the two
// in step.
constexpr const char* kDiagnosticsEntry = "vantorell-diagnostics.json";
constexpr const char* kPacketEntry = "vantorell-support-packet.json";
constexpr const char* kManifestEntry = "manifest.json";
// What the checker sees in place of the digests the exporter computed itself: a hexadecimal
// digest may hold sixteen decimal digits in a row, which the card rule would refuse.
constexpr const char* kOwnDigestPlaceholder = "[SHA256]";

// Callers rely on this not returning: decodeDiagnosticsJson, for one, dereferences its result
// right after the check.
[[noreturn]] void refuse(std::string code) {
  throw DiagnosticsFileExportException(std::move(code));
}

// Invalid UTF-8 from the user's form is written replaced rather than failing the export.
std::string indented(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// OpenSSL's SHA-256: on a report of megabytes several times faster than the portable one. It
// runs on a worker thread, which outlives every export: OpenSSL's state for the thread is given
// back at once rather than held until the process ends.
std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The result is kept in a variable so that the thread's state is released on failure too, before
  // the throw.
  const int done = EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  OPENSSL_thread_stop();
  if (done != 1) throw std::bad_alloc();
  return base::crypto::hexEncode(digest, length);
}

Json decodeDiagnosticsJson(std::string_view text) {
  // A member named twice could pass the checker on its last value while the archive carries the
  // first, so such a text is malformed.
  auto parsed = base::json::parse(text, {.refuseDuplicateMembers = true});
  if (!parsed) refuse("diagnostics_json_malformed");
  // A bare array or number is valid JSON but has no members to look up, so it gets a code of its
  // own.
  if (!parsed->is_object()) refuse("diagnostics_json_not_object");
  return std::move(*parsed);
}

// Replaces a value that is there and adds nothing: without the contains test, operator[] would
// insert the key.
void putPlaceholder(Json& object, const char* key) {
  if (object.is_object() && object.contains(key)) object[key] = kOwnDigestPlaceholder;
}

}  // namespace

bool _supportPacketHoldsUnredactedValues(const Json& packet) {
  // Works on a copy, since the packet that gets exported must keep its real digests.
  Json copy = packet;
  putPlaceholder(copy, "correlation_key_sha256");
  // contains has to come before operator[], which would insert a null member for a missing key.
  if (copy.contains("continuation") && copy["continuation"].is_object()) {
    Json& continuation = copy["continuation"];
    putPlaceholder(continuation, "correlation_key_sha256");
    if (continuation.contains("operator_continuity")) {
      putPlaceholder(continuation["operator_continuity"], "correlation_key_sha256");
    }
  }
  if (copy.contains("message")) putPlaceholder(copy["message"], "sha256");
  if (copy.contains("attachments") && copy["attachments"].is_array()) {
    for (Json& attachment : copy["attachments"]) {
      // Only an attachment in this state has its digest masked; a "sha256" under another state
      // goes to the checker as it stands. The object test comes first because value() throws on
      // other JSON types.
      if (attachment.is_object() && attachment.value("state", "") == "attached_local_bundle") {
        putPlaceholder(attachment, "sha256");
      }
    }
  }
  return diagnosticsHasUnredactedSensitiveFields(copy);
}

namespace {

// Describes the log lines by their counts and names the entry that holds them; the lines
// themselves are not repeated in the manifest.
Json jsonlReference(const Json& diagnostics) {
  const RingLogMetadata ring = _ringLogMetadata(diagnostics);
  Json out = Json::object();
  out["format"] = "vantorell.diagnostics.jsonl_reference.v1";
  out["source"] = "redacted_ring_log";
  out["line_count"] = ring.lineCount;
  out["omitted_line_count"] = ring.omittedLineCount;
  out["truncated_line_count"] = ring.truncatedLineCount;
  out["limit_bytes"] = ring.limitBytes;
  out["max_line_count"] = 200;
  // Fixed figures that support tooling reads, whatever the client's own log rotation is.
  out["rotation_reference"] = {{"source", "redacted_client_diagnostic_log"},
                               {"opt_in", true},
                               {"max_bytes", 5242880},
                               {"max_backups", 5}};
  out["included_as"] = kDiagnosticsEntry;
  return out;
}

// Fixed statements, the same for each export and not derived from the report at hand. A change to
// what the redaction or the packet lets through has to be carried over here by hand.
Json manifestPrivacy() {
  Json p = Json::object();
  p["privacy_mode"] = true;
  p["support_packet_mode"] = "explicit_user_export";
  p["redaction"] = "shell_and_host_allowlist_with_secret_redaction";
  p["endpoint_values_masked"] = true;
  p["archive_metadata_contains_raw_values"] = false;
  p["raw_runtime_bundle_included"] = false;
  p["raw_credentials_included"] = false;
  p["raw_contact_included"] = false;
  p["raw_hwid_included"] = false;
  p["raw_subscription_links_included"] = false;
  p["raw_vpn_profile_uris_included"] = false;
  p["raw_network_identifiers_included"] = false;
  p["support_diagnostics_retention_days"] = 30;
  return p;
}

// byteLength and digest must belong to the diagnostics text exactly as archived, not to a fresh
// dump of the decoded value, which could differ in spacing.
Json buildManifestJson(const Json& diagnostics, size_t byteLength, const std::string& digest,
                       base::time::UtcMicros exportTime, const std::string& packetText) {
  Json m = Json::object();
  m["format"] = "vantorell.diagnostics.zip_manifest.v1";
  m["diagnostics_file"] = kDiagnosticsEntry;
  m["diagnostics_content_type"] = "application/json";
  m["diagnostics_sha256"] = digest;
  m["diagnostics_byte_size"] = byteLength;
  m["created_at"] = base::time::formatIso8601Utc(exportTime);
  // Has to agree with the allowed entries and the entry list below and with the addFile calls in
  // checkBuildAndWrite; a fourth entry means changing all of them.
  m["entry_count"] = 3;
  auto platform = diagnostics.find("platform");
  // A report without a platform gives null, so the key is present either way.
  m["platform"] = platform == diagnostics.end() ? Json() : *platform;
  // These are the limits the export enforces on the report and the archive: 10485760 less 9437184
  // leaves 1048576 bytes for packet, manifest and ZIP headers when the report is at its largest.
  m["archive_policy"] = {
      {"format", "vantorell.diagnostics.archive_policy.v1"},
      {"zip_method", "store"},
      {"max_zip_bytes", kDiagnosticsZipMaxBytes},
      {"max_entry_bytes", kDiagnosticsJsonMaxBytes},
      {"allowed_entries", Json::array({kDiagnosticsEntry, kPacketEntry, kManifestEntry})}};
  m["export_locator"] = {{"format", "vantorell.diagnostics.export_locator.v1"},
                         {"file_name", kDiagnosticsBundleFileName},
                         {"mime_type", "application/zip"},
                         {"directory", "client_temporary_directory"},
                         {"visibility", "explicit_user_export"}};
  m["jsonl_reference"] = jsonlReference(diagnostics);
  m["diagnostics_tier"] = buildDeepDiagnosticsTierMetadata(diagnostics);
  m["privacy"] = manifestPrivacy();
  Json entries = Json::array();
  entries.push_back({{"name", kDiagnosticsEntry},
                     {"mime_type", "application/json"},
                     {"source", "redacted_host_diagnostics"},
                     {"size_bytes", byteLength}});
  entries.push_back({{"name", kPacketEntry},
                     {"mime_type", "application/json"},
                     {"source", "redacted_support_packet"},
                     {"size_bytes", packetText.size()}});
  // The manifest's own entry has no size, since writing the number into the text could change the
  // very length it states.
  entries.push_back({{"name", kManifestEntry},
                     {"mime_type", "application/json"},
                     {"source", "support_bundle_manifest"}});
  m["entries"] = std::move(entries);
  return m;
}

// "/tmp/a" and "/tmp/a/" give the same path. An empty directory would give a path at the root,
// which writeBundle rules out first.
std::string joinPath(const std::string& directory, std::string_view name) {
  if (!directory.empty() && directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

// ZIP numbers are little-endian whatever the machine: 0x0102 is written as 02 01.
void writeUint16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

// Low byte first: 0x04034b50 comes out as 50 4b 03 04, the "PK" mark of a local header.
void writeUint32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The fields a local header and a central directory header share, from the version needed to
// extract to the extra field's length: stored, no flags, no extra field.
void writeEntryFields(std::string& out, uint16_t dosTime, uint16_t dosDate, uint32_t crc,
                      uint32_t size, uint16_t nameLength) {
  writeUint16(out, 20);
  writeUint16(out, 0);
  writeUint16(out, 0);
  writeUint16(out, dosTime);
  writeUint16(out, dosDate);
  writeUint32(out, crc);
  // Compressed and uncompressed size, equal because the data is stored as it is.
  writeUint32(out, size);
  writeUint32(out, size);
  writeUint16(out, nameLength);
  writeUint16(out, 0);
}

// Runs on a worker: creates and checks the directory, then replaces the file in one rename.
std::string writeBundle(const std::string& directory, const std::string& archive) {
  if (directory.empty()) throw base::async::FileSystemException("diagnostics directory is empty");
  // Trailing slashes go, so that rfind below splits off the real last component: "/tmp/a//"
  // becomes "/tmp/a". A lone "/" is kept.
  std::string trimmed = directory;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  // Only the parents are made here, "/a/b" for "/a/b/c"; the last component is left to the private
  // directory check. With no slash, or only a leading one, there is no parent to create.
  if (slash != std::string::npos && slash > 0) {
    if (auto made = base::fs::makeDirs(trimmed.substr(0, slash), 0700); !made) {
      throw base::async::FileSystemException(made.error().message());
    }
  }
  // Has to pass before anything is written, as the report must not land in a directory others
  // could control.
  if (!platform::ensurePrivateDirectory(trimmed, ::getuid())) {
    throw base::async::FileSystemException("diagnostics directory is not private: " + trimmed);
  }
  const std::string path = joinPath(directory, kDiagnosticsBundleFileName);
  // The file name is fixed, so each export into the same directory replaces the previous one.
  if (auto written = base::fs::writeFileAtomically(path, archive, 0600); !written) {
    throw base::async::FileSystemException(written.error().message());
  }
  return path;
}

}  // namespace

// The base is initialised before code_, so the message is built from the code before the move
// empties it.
DiagnosticsFileExportException::DiagnosticsFileExportException(std::string code)
    : std::runtime_error("DiagnosticsFileExportException: " + code), code_(std::move(code)) {}

DiagnosticsFileExporter::DiagnosticsFileExporter(DirectoryFunction directory,
                                                 std::shared_ptr<const base::time::Clock> clock)
    : directory_(std::move(directory)), clock_(std::move(clock)) {}

namespace {

// Runs on a worker from the checks to the written file: for a large report each step takes
// long, and the loop keeps drawing meanwhile. Touches nothing of the loop's.
DiagnosticsExportFile checkBuildAndWrite(
    const DiagnosticsReportText& report, const SupportPacketIntake& intake,
    base::time::UtcMicros exportTime, const DiagnosticsFileExporter::DirectoryFunction& directory) {
  const std::string& diagnosticsJson = report.text;
  const bool provenClean = report.provenClean;
  // Declared outside the condition because diagnostics may refer to it until the function ends.
  // With a supplied value the text is not decoded, and the decoder's refusals do not run; the
  // caller vouches that text and value match.
  Json decoded;
  if (!report.value) decoded = decodeDiagnosticsJson(diagnosticsJson);
  const Json& diagnostics = report.value ? *report.value : decoded;
  auto format = diagnostics.find("format");
  // A missing format and a foreign one are refused with the same code.
  if (format == diagnostics.end() || *format != "vantorell.diagnostics.v1") {
    refuse("diagnostics_json_format_unsupported");
  }
  // Counts the bytes of the text; a report of exactly the limit passes.
  if (diagnosticsJson.size() > kDiagnosticsJsonMaxBytes) refuse("diagnostics_json_too_large");
  // Checked once: the packet builder is told so and does not walk the report again.
  if (!provenClean && diagnosticsHasUnredactedSensitiveFields(diagnostics)) {
    refuse("diagnostics_secret_field_not_redacted");
  }
  // Hashes the text rather than the decoded value, so the digest can be compared with the
  // extracted entry.
  const std::string digest = sha256Hex(diagnosticsJson);
  Json packet;
  // A packet refusal keeps its code but changes its type, so callers meet one exception class for
  // refusals from either side.
  try {
    packet =
        _buildSupportPacket(exportTime, diagnostics, digest, diagnosticsJson.size(), intake, true);
  } catch (const SupportPacketValidationException& e) {
    refuse(e.code());
  }
  // Runs even for a report proven clean, because the packet also carries the intake, which that
  // proof does not cover.
  if (_supportPacketHoldsUnredactedValues(packet))
    refuse("support_packet_secret_field_not_redacted");
  // The packet text must exist before the manifest, which records its size.
  std::string packetText = indented(packet);
  const std::string manifest = indented(
      buildManifestJson(diagnostics, diagnosticsJson.size(), digest, exportTime, packetText));
  ZipArchiveBuilder zip;
  zip.addFile(kDiagnosticsEntry, diagnosticsJson, exportTime);
  zip.addFile(kPacketEntry, packetText, exportTime);
  zip.addFile(kManifestEntry, manifest, exportTime);
  std::string archive = zip.build();
  // Can only be tested on the finished archive, as headers and the other two entries count too. It
  // still precedes the call that asks for the directory.
  if (archive.size() > kDiagnosticsZipMaxBytes) refuse("diagnostics_zip_too_large");
  std::string path = writeBundle(directory(), archive);
  // The archive holds its own copy by now, so the packet text can be moved out; the caller gets
  // the same text that was packed.
  return DiagnosticsExportFile{std::move(path), std::string(kDiagnosticsBundleFileName),
                               std::move(packetText)};
}

}  // namespace

// A plain text comes with no proof and no value, so it is decoded and goes through the checker in
// full.
Future<DiagnosticsExportFile> DiagnosticsFileExporter::writeDiagnosticsBundle(
    std::string diagnosticsJson, SupportPacketIntake intake) {
  return writeDiagnosticsBundle(DiagnosticsReportText{std::move(diagnosticsJson), false, nullptr},
                                std::move(intake));
}

Future<DiagnosticsExportFile> DiagnosticsFileExporter::writeDiagnosticsBundle(
    DiagnosticsReportText report, SupportPacketIntake intake) {
  // Read before the work is queued, so the stamp is the moment of the request and not when a
  // worker became free.
  const auto exportTime = std::chrono::time_point_cast<std::chrono::microseconds>(clock_->now());
  // The task owns the report and the intake and holds a copy of the directory function. It does
  // not capture this, so the exporter may be destroyed while the export runs.
  return base::async::offload(
      base::async::WorkerPool::shared(),
      [report = std::move(report), intake = std::move(intake), exportTime, directory = directory_] {
        return checkBuildAndWrite(report, intake, exportTime, directory);
      });
}

std::string diagnosticsBundleDirectory() {
  return platform::diagLogDirectory(platform::systemTempDirectory(), ::getuid());
}

// Hands over the directory function itself, not its result, so the directory is worked out anew at
// each export.
const base::state::Provider<std::shared_ptr<DiagnosticsFileExporter>>
    diagnosticsFileExporterProvider("diagnosticsFileExporterProvider", [](base::state::Ref&) {
      return std::make_shared<DiagnosticsFileExporter>(diagnosticsBundleDirectory,
                                                       std::make_shared<base::time::SystemClock>());
    });

// Hours start at bit 11, minutes at bit 5, and seconds are halved to fit five bits: 13:45:31 gives
// 26624 + 1440 + 15 = 28079. Flooring to the day keeps the remainder non-negative for times before
// 1970 as well.
uint16_t _dosTime(base::time::UtcMicros time) {
  auto day = std::chrono::floor<std::chrono::days>(time);
  std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(time - day));
  return static_cast<uint16_t>(hms.hours().count() * 2048 + hms.minutes().count() * 32 +
                               hms.seconds().count() / 2);
}

uint16_t _dosDate(base::time::UtcMicros time) {
  std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(time));
  // The year has seven bits counted from 1980, hence the top year 2107. Only the year is clamped,
  // so 1975-06-01 becomes 1980-06-01. For 2024-03-15 the result is 22528 + 96 + 15 = 22639.
  int year = std::clamp(static_cast<int>(ymd.year()), 1980, 2107);
  return static_cast<uint16_t>((year - 1980) * 512 + static_cast<unsigned>(ymd.month()) * 32 +
                               static_cast<unsigned>(ymd.day()));
}

// Uses the zlib variant that takes a size_t length, so the size is not narrowed. Empty input gives
// 0.
uint32_t _crc32(std::string_view bytes) {
  return static_cast<uint32_t>(
      ::crc32_z(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Copies name and data, so the caller may change or move its strings afterwards.
void ZipArchiveBuilder::addFile(std::string_view name, std::string_view bytes,
                                base::time::UtcMicros time) {
  entries_.push_back(
      Entry{std::string(name), std::string(bytes), _crc32(bytes), _dosDate(time), _dosTime(time)});
}

// Fills two strings in one pass, the entries with their data and the central directory, and joins
// them at the end, since the directory must follow all the data it points to. It changes no
// member, so it can be called again.
std::string ZipArchiveBuilder::build() const {
  std::string archive;
  std::string directory;
  for (const Entry& e : entries_) {
    // Taken before the header is written, because the directory must point at the header's first
    // byte. The first entry is at 0; with a 26-byte name and 100 bytes of data the next starts at
    // 30 + 26 + 100 = 156. The 32-bit casts hold only below 4 GiB, as no ZIP64 records are
    // written.
    const auto offset = static_cast<uint32_t>(archive.size());
    const auto size = static_cast<uint32_t>(e.data.size());
    const auto nameLength = static_cast<uint16_t>(e.name.size());
    writeUint32(archive, 0x04034b50);
    writeEntryFields(archive, e.dosTime, e.dosDate, e.crc32, size, nameLength);
    archive += e.name;
    archive += e.data;

    // Repeats the local header's figures from the same variables; readers may compare the two, so
    // they must agree.
    writeUint32(directory, 0x02014b50);
    writeUint16(directory, 20);  // version made by
    writeEntryFields(directory, e.dosTime, e.dosDate, e.crc32, size, nameLength);
    // Comment length, disk number and internal attributes, then the four-byte external attributes,
    // all zero.
    writeUint16(directory, 0);
    writeUint16(directory, 0);
    writeUint16(directory, 0);
    writeUint32(directory, 0);
    writeUint32(directory, offset);
    directory += e.name;
  }
  // Has to be read before the directory is appended, while the archive still ends where the
  // directory will begin.
  const auto directoryOffset = static_cast<uint32_t>(archive.size());
  archive += directory;
  const auto count = static_cast<uint16_t>(entries_.size());
  // The end record, 22 bytes, by which readers find the directory. Both disk numbers are zero and
  // the count appears twice, for this disk and in total. With no entries the archive is this
  // record alone.
  writeUint32(archive, 0x06054b50);
  writeUint16(archive, 0);
  writeUint16(archive, 0);
  writeUint16(archive, count);
  writeUint16(archive, count);
  writeUint32(archive, static_cast<uint32_t>(directory.size()));
  writeUint32(archive, directoryOffset);
  // A zero comment length, so the archive ends right here.
  writeUint16(archive, 0);
  return archive;
}

}  // namespace clientcore::diagnostics

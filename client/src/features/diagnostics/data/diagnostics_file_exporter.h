#pragma once

// The one file the client produces for support: "vantorell-diagnostics.zip", a stored ZIP of the
// redacted diagnostics JSON, the support packet and a manifest, written into the user's own
// private temporary directory.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "base/json/json.h"
#include "base/state/providers.h"
#include "base/time/iso8601.h"
#include "base/time/time.h"
#include "client/src/features/diagnostics/data/support_packet_intake.h"

namespace clientcore::diagnostics {

inline constexpr std::string_view kDiagnosticsBundleFileName = "vantorell-diagnostics.zip";
inline constexpr size_t kDiagnosticsJsonMaxBytes = 9437184;
inline constexpr size_t kDiagnosticsZipMaxBytes = 10485760;

struct DiagnosticsExportFile {
  std::string path;
  std::string fileName;
  std::string supportPacketJson;
};

// An export refused with one snake_case code; prints as the class name, ": " and the code.
class DiagnosticsFileExportException : public std::runtime_error {
 public:
  explicit DiagnosticsFileExportException(std::string code);
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// A report text with what its writer proved of it: `provenClean` when the redaction that wrote
// it found that the redaction checker accepts it, so the exporter does not walk it again.
struct DiagnosticsReportText {
  std::string text;
  bool provenClean = false;
  // The value the text was written from, when the text reads back as exactly this value: the
  // exporter then takes it instead of decoding the text again.
  std::shared_ptr<const base::json::Json> value;
};

class DiagnosticsFileExporter {
 public:
  // Yields the directory the bundle goes into; the exporter creates it (0700) and refuses one
  // that is not a real directory of this user. Called on a worker, after the checks passed.
  using DirectoryFunction = std::function<std::string()>;
  DiagnosticsFileExporter(DirectoryFunction directory,
                          std::shared_ptr<const base::time::Clock> clock);

  // Checks the text, builds the packet, manifest and archive, then writes the archive in one
  // step, all on a worker; a refusal (DiagnosticsFileExportException) leaves any earlier file
  // untouched. A directory or write failure is a base::async::FileSystemException.
  base::async::Future<DiagnosticsExportFile> writeDiagnosticsBundle(std::string diagnosticsJson,
                                                                    SupportPacketIntake intake);
  // The same; a text proven clean skips the checker, every other check runs as above.
  base::async::Future<DiagnosticsExportFile> writeDiagnosticsBundle(DiagnosticsReportText report,
                                                                    SupportPacketIntake intake);

 private:
  DirectoryFunction directory_;
  std::shared_ptr<const base::time::Clock> clock_;
};

// The platform's directory: the per-user "vantorell-<uid>" under $TMPDIR (else /tmp), as the
// diagnostic log uses.
std::string diagnosticsBundleDirectory();

extern const base::state::Provider<std::shared_ptr<DiagnosticsFileExporter>>
    diagnosticsFileExporterProvider;

// The redaction checker over a built packet, with the digests the exporter computed itself
// (correlation keys, the bundle's and the message's SHA-256) read as a placeholder: a digest may
// hold sixteen decimal digits in a row, which the card rule would refuse.
bool _supportPacketHoldsUnredactedValues(const base::json::Json& packet);

// The stored-entry ZIP writer: entries in the order added, no compression, no extra fields.
class ZipArchiveBuilder {
 public:
  void addFile(std::string_view name, std::string_view bytes, base::time::UtcMicros time);
  std::string build() const;

 private:
  struct Entry {
    std::string name;
    std::string data;
    uint32_t crc32;
    uint16_t dosDate;
    uint16_t dosTime;
  };
  std::vector<Entry> entries_;
};

// DOS time (two-second steps) and date (years clamped to 1980..2107) of a UTC time.
uint16_t _dosTime(base::time::UtcMicros time);
uint16_t _dosDate(base::time::UtcMicros time);
uint32_t _crc32(std::string_view bytes);

}  // namespace clientcore::diagnostics

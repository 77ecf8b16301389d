#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "base/async/offload.h"
#include "base/time/time.h"

namespace clientcore::platform {

inline constexpr uint64_t kDiagLogRotateBytes = 2097152;
inline constexpr std::string_view kDiagLogFileName = "vantorell_diag.log";
inline constexpr std::string_view kDiagLogProbeFileName = ".vantorell_diag_probe";
inline constexpr std::string_view kDiagLogDisplayName = "Vantorell diagnostic log";
inline constexpr std::string_view kDiagLogDeveloperName = "VantorellDiag";
inline constexpr size_t kDiagLogMaxMessageUnits = 1024;

// The log's first set of rules: device identity, bearer tokens, secret query parameters, share
// links and secret key/value pairs become "[redacted]" markers.
std::string redactDiagnosticMessage(std::string_view message);
// redactDiagnosticMessage, then the line rules ("<redacted>" markers), control characters
// removed, trimmed and cut to 1024 UTF-16 code units.
std::string sanitizeDiagnosticMessage(std::string_view message);

// The per-user directory the log lives in: "vantorell-<uid>" under the system temporary
// directory. A fixed name directly in the shared temporary directory could be pre-created or
// replaced by a symbolic link by another local user.
std::string diagLogDirectory(std::string_view tempRoot, uid_t uid);
// The system temporary directory ($TMPDIR, else /tmp).
std::string systemTempDirectory();

// Creates dir (0700) if missing and checks, without following a link in its place, that it is a
// real directory owned by uid; one open to others is narrowed to 0700. False otherwise. The log
// and the diagnostics bundle both write only into such a directory.
bool ensurePrivateDirectory(const std::string& dir, uid_t uid);

// ensurePrivateDirectory, then proves the directory writable with a probe file. Any failure
// gives false.
bool isDiagLogBaseDirWritable(const std::string& dir, uid_t uid);

// The client's diagnostic log: every message redacted and written to the console, the developer
// log and, when a file could be set up, a size-rotated file. Never fails its caller.
class DiagLog {
 public:
  struct Sinks {
    std::function<void(std::string_view line)> console;
    std::function<void(std::string_view name, std::string_view message)> developer;
  };
  DiagLog(const base::time::Clock& clock, Sinks sinks, base::async::WorkerPool& pool);

  // Chooses the file in dir (nullopt: no file logging) and queues the opening marker.
  void init(std::optional<std::string> dir, uid_t uid);
  void log(std::string_view message);

  // The file path, or none while file logging is off.
  std::optional<std::string> path() const { return state_->path; }
  // Completes once every write queued so far is done.
  base::async::Future<void> idle() const { return state_->tail; }

 private:
  struct State {
    std::optional<std::string> path;
    base::async::Future<void> tail;
    base::async::WorkerPool* pool;
  };
  static base::async::Future<void> append(std::shared_ptr<State> state,
                                          base::async::Future<void> previous, std::string path,
                                          std::string line, std::string rotationMarker);
  std::string clockText() const;
  void queue(const std::string& line);

  const base::time::Clock& clock_;
  Sinks sinks_;
  std::shared_ptr<State> state_;
};

// The process's log, opened at the very start of the client.
void initDiagLog();
void diagLog(std::string_view message);
// The message to sink when one is given (a test's, a caller's), else to the process's log.
void diagLogTo(const std::function<void(std::string_view)>& sink, std::string_view message);

}  // namespace clientcore::platform

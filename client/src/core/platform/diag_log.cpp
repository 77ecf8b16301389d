/*
 * Sanitizes each diagnostic message in the caller's turn and hands it to a console sink, a
 * developer sink and, once init has accepted a directory, a log file. File writes are chained
 * through State::tail: an append awaits the one queued before it, so lines reach the file in call
 * order while the blocking work runs on a worker pool. State::path decides whether a line is
 * queued for the file, and a failed write clears it.
 */
#include "client/src/core/platform/diag_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "base/async/combinators.h"
#include "base/text/text.h"
#include "client/src/core/platform/developer_log.h"
#include "client/src/core/platform/redaction.h"
#include "client/src/core/text/js_regex.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::platform {

namespace {

using text::JsRegex;
constexpr JsRegex::Flags kCaseless{.caseInsensitive = true};

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The moved-from object is left with -1, which its destructor skips, so the descriptor is closed
  // once.
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so nothing is
// written through a link put in the file's place. The 0600 mode matters only when this call
// creates the file.
UniqueFd openPrivate(const std::string& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) throwErrno("open " + path);
  return fd;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop drops what went out and sends the rest;
    // an interrupted call is repeated.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwErrno("write");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// One queued write, on a worker: rotate when the file has grown past the limit, then append.
void appendWithRotation(const std::string& path, const std::string& line,
                        const std::string& rotationMarker) {
  // lstat looks at the path itself, so a link does not count as a regular file and is not renamed;
  // the open below then refuses it. The comparison is strict: a file of 2097152 bytes is appended
  // to, one of 2097153 is rotated.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > kDiagLogRotateBytes) {
    // rename replaces an earlier ".1", so at most one old file is kept.
    if (::rename(path.c_str(), (path + ".1").c_str()) != 0) throwErrno("rename " + path);
    UniqueFd fresh = openPrivate(path, O_TRUNC);
    writeAll(fresh.get(), rotationMarker + "\n");
  }
  UniqueFd fd = openPrivate(path, O_APPEND);
  writeAll(fd.get(), line + "\n");
}

}  // namespace

std::string redactDiagnosticMessage(std::string_view message) {
  static const JsRegex bearer(R"(Bearer\s+[A-Za-z0-9._~+/=-]+)", kCaseless);
  static const JsRegex secretQuery(
      R"(([?&](?:token|access_token|refresh_token|code|secret|key|private_key|subscription_url)=)[^\s&]+)",
      kCaseless);
  static const JsRegex shareLink(R"(\b(vless|vmess|trojan|ss)://[^\s"'<>]+)", kCaseless);
  // This value does not end at "&", so "?access_token=[redacted]&page=2" from the query rule
  // becomes "?access_token=[redacted]" and the page parameter goes too.
  static const JsRegex secretPair(
      R"(\b(private[_-]?key|refresh[_-]?token|access[_-]?token|password|secret)=([^\s,;]+))",
      kCaseless);
  static const JsRegex quotedSecret(
      R"((["']?)(private[_-]?key|refresh[_-]?token|access[_-]?token|password|secret|subscription_url|device_id)(["']?\s*:\s*["'])[^"']+(["']))",
      kCaseless);
  std::string s = diagnostics::redactDeviceContinuity(message);
  s = bearer.replaceAll(s, "Bearer [redacted]");
  s = secretQuery.replaceAll(s, "$1[redacted]");
  s = shareLink.replaceAll(s, "$1://[redacted]");
  s = secretPair.replaceAll(s, "$1=[redacted]");
  s = quotedSecret.replaceAll(s, "$1$2$3[redacted]$4");
  return s;
}

// The second set of rules also matches the first set's markers. "Authorization: Bearer abc"
// arrives as "Authorization: Bearer [redacted]", the bearer rule makes that "Bearer <redacted>",
// and keyValue then takes the word Bearer as the value of Authorization, which gives
// "Authorization: <redacted> <redacted>".
std::string sanitizeDiagnosticMessage(std::string_view message) {
  static const JsRegex bearer(R"((bearer\s+)[^\s",]+)", kCaseless);
  static const JsRegex secretQuery(
      R"(([?&](?:access[_-]?token|refresh[_-]?token|session[_-]?id|auth|token|code|subscription[_-]?url)=)[^&#\s]+)",
      kCaseless);
  static const std::string keys =
      "access[_-]?token|refresh[_-]?token|session[_-]?token|auth[_-]?token|api[_-]?key|"
      "private[_-]?key|preshared[_-]?key|subscription[_-]?url|device[_-]?id|session[_-]?id|"
      "code[_-]?verifier|activation[_-]?code|authorization|password|cookie";
  // The value ends before "]", so a "[redacted]" from the first set turns into "<redacted>]". An
  // opening quote is replaced along with the value.
  static const JsRegex keyValue(
      "((?:\"(?:" + keys + ")\"|\\b(?:" + keys + ")\\b)\\s*[:=]\\s*)[\"']?[^,\\s;\"'}\\]]+",
      kCaseless);
  std::string s = redactDiagnosticMessage(message);
  s = bearer.replaceAll(s, "$1<redacted>");
  s = secretQuery.replaceAll(s, "$1<redacted>");
  s = keyValue.replaceAll(s, "$1<redacted>");
  std::string cleaned;
  cleaned.reserve(s.size());
  for (char c : s) {
    // As unsigned values, UTF-8 bytes from 128 up pass the test; where char is signed they would
    // be negative and be dropped. Removed characters leave no blank, so words on two lines are
    // joined.
    auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u != 127) cleaned += c;
  }
  return std::string(text::utf16Prefix(base::text::trimSpace(cleaned), kDiagLogMaxMessageUnits));
}

// Trailing slashes are dropped first: "/tmp/" with uid 1000 gives "/tmp/vantorell-1000".
std::string diagLogDirectory(std::string_view tempRoot, uid_t uid) {
  std::string root(tempRoot);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + "/vantorell-" + std::to_string(uid);
}

std::string systemTempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

bool ensurePrivateDirectory(const std::string& dir, uid_t uid) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // The checks run on what was opened: a link planted in the directory's place is refused.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // A mode with group or other bits is narrowed: 0777 & 077 is not zero, so fchmod runs, while
  // 0700 is left alone. fchmod acts on the descriptor just checked, so the path cannot be swapped
  // between check and change.
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
            ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  ::close(fd);
  return ok;
}

bool isDiagLogBaseDirWritable(const std::string& dir, uid_t uid) {
  if (!ensurePrivateDirectory(dir, uid)) return false;
  try {
    std::string probe = dir + "/" + std::string(kDiagLogProbeFileName);
    {
      // Written straight to the file, so nothing of it stays buffered. No fsync: this runs on
      // the UI thread before the first frame, and on a busy file system a sync waits for the
      // journal's commit (half a second and more) for a file that is deleted at once.
      UniqueFd fd = openPrivate(probe, O_TRUNC);
      writeAll(fd.get(), "ok");
    }
    return ::unlink(probe.c_str()) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

DiagLog::DiagLog(const base::time::Clock& clock, Sinks sinks, base::async::WorkerPool& pool)
    : clock_(clock), sinks_(std::move(sinks)) {
  // The ready tail gives the first append something to await. The append coroutines share State,
  // so it lives on until they finish even if the DiagLog is gone; the pool is a plain pointer and
  // has to outlive them.
  state_ = std::make_shared<State>(State{std::nullopt, base::async::Future<void>::ready(), &pool});
}

std::string DiagLog::clockText() const {
  std::time_t t = std::chrono::system_clock::to_time_t(clock_.now());
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

void DiagLog::init(std::optional<std::string> dir, uid_t uid) {
  state_->path.reset();
  try {
    if (!dir || !isDiagLogBaseDirWritable(*dir, uid)) return;
    // The path is set before queue is called, because queue dereferences it.
    state_->path = *dir + "/" + std::string(kDiagLogFileName);
    queue("[" + clockText() + "] --- " + std::string(kDiagLogDisplayName) + " opened ---");
  } catch (...) {
    state_->path.reset();
  }
}

void DiagLog::log(std::string_view message) {
  try {
    // Sanitizing comes before the sinks, so if it throws, the raw message reaches none of them.
    std::string sanitized = sanitizeDiagnosticMessage(message);
    std::string line = "[" + clockText() + "] " + sanitized;
    if (sinks_.console) sinks_.console(line);
    if (sinks_.developer) sinks_.developer(kDiagLogDeveloperName, sanitized);
    if (!state_->path) return;
    try {
      queue(line);
    } catch (...) {
      state_->path.reset();
    }
  } catch (...) {  // the log never fails its caller
  }
}

// Needs state_->path to be set. The old tail goes into the new append, whose future becomes the
// tail. The marker is built for every line because only the worker finds out whether the file has
// to rotate.
void DiagLog::queue(const std::string& line) {
  std::string marker = "[" + clockText() + "] --- " + std::string(kDiagLogDisplayName) +
                       " rotated: exceeded " + std::to_string(kDiagLogRotateBytes) + " bytes ---";
  state_->tail = append(state_, state_->tail, *state_->path, line, std::move(marker));
}

// Static and with its arguments by value, since the coroutine can outlive both the DiagLog and the
// caller's strings. Lines already queued when a write fails carry their own copy of the path and
// are still tried.
base::async::Future<void> DiagLog::append(std::shared_ptr<State> state,
                                          base::async::Future<void> previous, std::string path,
                                          std::string line, std::string rotationMarker) {
  try {
    co_await previous;
  } catch (...) {  // one failed write never blocks the next
  }
  // Never write inside the caller's turn. (Futures are named before co_await: GCC 12 destroys
  // temporaries of a co_await operand twice when they own captured strings.)
  base::async::Future<void> turn = base::async::delayed(base::async::Duration::zero());
  co_await turn;
  base::async::Future<void> write = base::async::offload(
      *state->pool,
      [path, line, rotationMarker] { appendWithRotation(path, line, rotationMarker); });
  try {
    // A failure clears the path only if it is still the one written to, so it does not switch off
    // a different file chosen by a later init.
    co_await write;
  } catch (...) {
    // Reported nowhere: reporting through the log itself could loop.
    if (state->path == path) state->path.reset();
  }
}

namespace {

DiagLog& processLog() {
  // Declared before the log, the clock is destroyed after it; the log keeps a reference to it.
  static base::time::SystemClock clock;
  static DiagLog log(clock,
                     DiagLog::Sinks{[](std::string_view line) {
                                      std::fwrite(line.data(), 1, line.size(), stdout);
                                      std::fputc('\n', stdout);
                                      std::fflush(stdout);
                                    },
                                    [](std::string_view name, std::string_view message) {
                                      developerLog(name, message);
                                    }},
                     base::async::WorkerPool::shared());
  return log;
}

}  // namespace

void initDiagLog() {
  uid_t uid = ::getuid();
  processLog().init(diagLogDirectory(systemTempDirectory(), uid), uid);
}

void diagLog(std::string_view message) { processLog().log(message); }

void diagLogTo(const std::function<void(std::string_view)>& sink, std::string_view message) {
  if (sink) {
    // The sink gets the message as passed in; redaction happens inside DiagLog::log, on the other
    // branch.
    sink(message);
  } else {
    diagLog(message);
  }
}

}  // namespace clientcore::platform

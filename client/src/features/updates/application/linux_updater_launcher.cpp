/*
 * Turns an update request into a running privileged install step: launch() checks the request,
 * opens a private directory, downloads the package, compares digests, asks dpkg-deb for the
 * maintainer and starts pkexec. A stage that refuses ends the run with a status, except that an
 * unusable directory fails the returned future. DebDownload is a state machine driven by callbacks
 * on the event loop, while hashing a kept file and writing the part file go to workers through
 * offload. Loop and workers share a PartWriter, so the loop reads its digest only when no write
 * job is running.
 */
#include "client/src/features/updates/application/linux_updater_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "base/async/offload.h"
#include "base/async/timer.h"
#include "base/crypto/crypto.h"
#include "base/net/http/curl_http_client.h"
#include "base/net/url.h"
#include "base/process/deb_control.h"
#include "base/text/text.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/core/platform/diag_log.h"

namespace clientcore::updates {
namespace {

namespace http = base::net::http;
using base::async::Future;

// These texts reach the caller unchanged as the result's message, and the tests spell them out, so
// a change here must be made there too.
constexpr const char* kKindMessage =
    "Linux updater can launch only a signed .deb installer artifact.";
constexpr const char* kUrlMessage = "Linux update source must be a trusted HTTPS .deb URL.";
constexpr const char* kDigestMessage = "Linux update manifest is missing a valid sha256.";
constexpr const char* kPublisherMessage =
    "Linux .deb package metadata did not match expected publisher.";

// An absent digest becomes an empty string, which isDigest refuses, so callers need no separate
// case for it. Lower-casing matters because later comparisons with a computed digest are plain
// string comparisons.
std::string normalisedDigest(const std::optional<std::string>& sha256) {
  return base::text::asciiLower(base::text::trimSpace(sha256.value_or("")));
}

// Expects text that went through normalisedDigest, since upper-case A to F is refused here. The
// length of 64 is the 32 bytes of a SHA-256 at two digits each.
bool isDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads errno itself, so it belongs directly after the failing system call, before another call
// can overwrite the value.
std::string errnoText(const std::string& what) {
  return "Linux .deb file error: " + what + ": " + std::strerror(errno);
}

std::string sizeMessage(uint64_t limit) {
  return "Linux .deb exceeds maximum size of " + std::to_string(limit) + " bytes";
}

// The digest of a file reached through the directory, or none when it is not a regular file of
// this user (a link, a FIFO, another user's file) or cannot be read.
std::optional<std::string> hashOwnFile(int dirFd, const std::string& name) {
  // O_NOFOLLOW makes the open fail on a symbolic link. O_NONBLOCK keeps a FIFO without a writer
  // from blocking the worker in open; the FIFO is then refused by the S_ISREG check.
  base::fs::UniqueFd fd(
      ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  // Asked of the open descriptor and not of the name, so the answer concerns the very file that is
  // read below.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  base::crypto::Sha256Stream sha;
  // One buffer of 1 MiB is reused for the whole file, so memory use does not grow with the
  // package.
  std::string buf(1 << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      // A signal can interrupt a read before any byte arrives, which only calls for a retry. Any
      // other error gives up the digest, so a partly read file never counts as verified.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    sha.update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  const auto d = sha.finish();
  return base::crypto::hexEncode(d.data(), d.size());
}

// A name that does not exist is fine, because the aim is only that it is free afterwards. Any
// other failure throws, which in the offloaded job of start() becomes the error that ends the
// download.
void removeEntry(int dirFd, const std::string& name) {
  if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
    throw std::runtime_error(errnoText("remove " + name));
  }
}

// The ".part" file's descriptor and running digest; touched only by one write job at a time.
struct PartWriter {
  base::fs::UniqueFd fd;
  base::crypto::Sha256Stream sha;

  // A write may take fewer bytes than asked, so the loop goes on from where it stopped: if 60 of
  // 100 bytes are taken, the next call starts at offset 60 and asks for 40. The digest is fed once
  // the whole chunk is written, in the same order, so it describes what is in the file.
  void write(const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
      const ssize_t n = ::write(fd.get(), data.data() + at, data.size() - at);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(errnoText("write"));
      }
      at += static_cast<size_t>(n);
    }
    sha.update(data);
  }
};

// Bytes waiting for the write under way above which the body is paused.
constexpr size_t kPauseAbove = 512u << 10;

// One package download on the loop. It owns the HTTP client and closes it, with force, on every
// way out.
class DebDownload : public std::enable_shared_from_this<DebDownload> {
 public:
  // Only stores its arguments. The work begins in start(), because shared_from_this() needs an
  // object that a shared_ptr already owns, which is not yet so inside a constructor.
  DebDownload(LinuxDebDownloaderOptions options, std::string url, LinuxUpdaterTarget target,
              std::string expected)
      : options_(std::move(options)),
        url_(std::move(url)),
        target_(std::move(target)),
        expected_(std::move(expected)) {}

  Future<LinuxUpdaterDownloadResult> start() {
    auto self = shared_from_this();
    // The worker job gets copies and not the download itself, so it touches no state of the loop.
    // The shared directory is captured beside the plain number dirFd because it keeps that
    // descriptor open while the job runs.
    const int dirFd = target_.directory->get();
    auto dir = target_.directory;
    const std::string name = target_.fileName;
    const std::string part = target_.partName();
    const std::string expected = expected_;
    // A file kept from an earlier attempt is hashed on a worker: it may be large.
    auto prepared = base::async::offload([dir, dirFd, name, part, expected]() -> bool {
      if (auto digest = hashOwnFile(dirFd, name); digest && *digest == expected) return true;
      // Both names must be free: a package with another digest would be stale, and a part file
      // left by an interrupted attempt would make the O_EXCL open in onHead() fail.
      removeEntry(dirFd, name);
      removeEntry(dirFd, part);
      return false;
    });
    prepared.onComplete([self, prepared] {
      if (prepared.hasError()) return self->fail(prepared.error());
      if (prepared.value()) {
        return self->finishWith(LinuxUpdaterDownloadResult{self->target_.path(), self->expected_});
      }
      self->request();
    });
    return done_.future();
  }

 private:
  void request() {
    // The factory may throw, as the one in the provider does on a loop of another kind. This
    // method runs inside a completion callback, so the exception is turned into the failure of the
    // download instead of escaping from there.
    try {
      client_ = options_.httpClientFactory();
      client_->setConnectTimeout(std::chrono::seconds(30));
      http::HttpRequest req;
      req.method = "GET";
      req.url = url_;
      req.headers.set("cache-control", "no-store");
      exchange_ = client_->send(std::move(req));
    } catch (...) {
      return fail(std::current_exception());
    }
    // Armed before the head arrives, so a server that accepts the connection and then stays silent
    // is timed out as well.
    armIdleTimer();
    auto self = shared_from_this();
    auto head = exchange_->head();
    head.onComplete([self, head] {
      if (head.hasError()) return self->fail(head.error());
      self->onHead(head.value());
    });
  }

  void onHead(const http::ResponseHead& head) {
    // The idle timer may have ended the download before the head came; no file may be created and
    // no body subscribed after that.
    if (finished_) return;
    // The body of a refusal is not read: the client is closed with force below.
    if (head.status != 200) {
      return failWith("Linux .deb download failed with HTTP " + std::to_string(head.status));
    }
    // The declared length serves only to refuse early, before a file is created: with the default
    // limit of 536870912, a declared 536870913 fails here. A missing or malformed value passes,
    // and the count in onChunk() decides.
    if (const std::string* length = head.header("content-length")) {
      uint64_t declared = 0;
      const auto* end = length->data() + length->size();
      const auto parsed = std::from_chars(length->data(), end, declared);
      // from_chars reports out of range for a number that does not fit 64 bits, which is above any
      // limit that sizeLimit can hold.
      if (parsed.ec == std::errc::result_out_of_range ||
          (parsed.ec == std::errc() && parsed.ptr == end && declared > options_.sizeLimit)) {
        return failWith(sizeMessage(options_.sizeLimit));
      }
    }
    writer_ = std::make_shared<PartWriter>();
    // O_EXCL fails if the name exists, so the bytes go to a file created here; this relies on
    // start() having removed leftovers. Mode 0600 keeps other users from reading it.
    writer_->fd =
        base::fs::UniqueFd(::openat(target_.directory->get(), target_.partName().c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!writer_->fd) return failWith(errnoText("create " + target_.partName()));
    auto self = shared_from_this();
    body_ = exchange_->body().listen([self](const std::string& chunk) { self->onChunk(chunk); },
                                     [self](std::exception_ptr e) { self->fail(std::move(e)); },
                                     [self] {
                                       // The end of the body is not yet the end of the download,
                                       // since chunks may still be waiting or being written. The
                                       // timer stops because from here on only the disk is
                                       // awaited, not the network.
                                       self->bodyDone_ = true;
                                       self->idle_.cancel();
                                       self->maybeFinish();
                                     });
  }

  void onChunk(const std::string& chunk) {
    if (finished_) return;
    received_ += chunk.size();
    // Checked before the chunk is stored, so the limit also holds when the declared length is
    // absent or too small. Exactly sizeLimit bytes are accepted, one more is not.
    if (received_ > options_.sizeLimit) return failWith(sizeMessage(options_.sizeLimit));
    // Each chunk restarts the limit, so it bounds silence and not the length of the whole
    // download.
    armIdleTimer();
    pendingBytes_ += chunk.size();
    pending_.push_back(chunk);
    // With no job running the chunk is written at once. Otherwise it stays in pending_, and the
    // completion of the running job sends it on.
    if (!writing_) return writeNext();
    // The disk or the digest is slower than the network: hold the body back until this batch
    // goes to its write, so what waits in memory stays near one batch.
    if (!paused_ && pendingBytes_ >= kPauseAbove) {
      // Reached at 524288 waiting bytes, for example with the 32nd chunk of 16 KiB. The timer is
      // stopped because the silence that follows is caused by this side and must not count as a
      // timeout; writeNext() undoes both.
      paused_ = true;
      idle_.cancel();
      exchange_->pauseBody();
    }
  }

  // One write job at a time takes everything that came while the last one ran, so the bytes in
  // memory are what arrives during one write, not the package.
  void writeNext() {
    writing_ = true;
    // The job holds the writer, so a write still running after finish() has a valid descriptor
    // even if the download object is gone.
    auto writer = writer_;
    // std::exchange moves the batch into the job and leaves pending_ empty for the chunks that
    // arrive during the write.
    auto job = base::async::offload([writer, batch = std::exchange(pending_, {})] {
      for (const std::string& chunk : batch) writer->write(chunk);
    });
    pendingBytes_ = 0;
    // The waiting batch has just moved into a job, so there is room for the next one. Flag and
    // timer are set before resumeBody(), so a chunk delivered from within that call would meet a
    // consistent state.
    if (paused_) {
      paused_ = false;
      armIdleTimer();
      exchange_->resumeBody();
    }
    auto self = shared_from_this();
    job.onComplete([self, job] {
      // Cleared first, because maybeFinish() does nothing while it is set. Starting the next job
      // only from here keeps the writes in the order of arrival.
      self->writing_ = false;
      if (job.hasError()) return self->fail(job.error());
      if (self->finished_) return;
      if (!self->pending_.empty()) return self->writeNext();
      self->maybeFinish();
    });
  }

  // Called at the end of the body and at the end of a write, because either can come last. The
  // digest is complete only when the body has ended, no job runs and nothing waits. An empty body
  // gets here too and is judged by its digest alone.
  void maybeFinish() {
    if (finished_ || !bodyDone_ || writing_ || !pending_.empty()) return;
    const auto d = writer_->sha.finish();
    const std::string actual = base::crypto::hexEncode(d.data(), d.size());
    writer_->fd = base::fs::UniqueFd();
    const int dirFd = target_.directory->get();
    // The rejected part file is removed, and the exception's own type lets launch() report
    // checksumMismatch instead of downloadFailed.
    if (actual != expected_) {
      ::unlinkat(dirFd, target_.partName().c_str(), 0);
      return fail(std::make_exception_ptr(LinuxDebChecksumMismatch(
          "Linux .deb sha256 mismatch: expected=" + expected_ + " actual=" + actual)));
    }
    // The final name is given only after the digest matched. Both names lie in the same directory,
    // so the rename happens in one step and never shows a half-written package under that name.
    if (::renameat(dirFd, target_.partName().c_str(), dirFd, target_.fileName.c_str()) != 0) {
      return failWith(errnoText("rename " + target_.partName()));
    }
    finishWith(LinuxUpdaterDownloadResult{target_.path(), actual});
  }

  void armIdleTimer() {
    // The timer is a member of this object, so a strong pointer in its callback would let a
    // pending timer keep the download alive.
    std::weak_ptr<DebDownload> weak = weak_from_this();
    idle_ = base::async::Timer::once(options_.idleLimit, [weak] {
      if (auto self = weak.lock()) self->failWith("Linux .deb download timed out");
    });
  }

  void failWith(const std::string& message) {
    fail(std::make_exception_ptr(std::runtime_error(message)));
  }

  // The first outcome wins: a timeout, a body error and a failed write can follow one another, but
  // done_ may be completed once only. finish() comes first, so whoever reacts to the future finds
  // the client already closed.
  void fail(std::exception_ptr error) {
    if (finished_) return;
    finish();
    done_.completeError(std::move(error));
  }

  void finishWith(LinuxUpdaterDownloadResult result) {
    if (finished_) return;
    finish();
    done_.complete(std::move(result));
  }

  void finish() {
    // Set before the cancellations, so that a callback they set off returns at once. The exchange
    // and client can be null below, when a kept file was used or the factory threw.
    finished_ = true;
    idle_.cancel();
    body_.cancel();
    if (exchange_) exchange_->cancel();
    if (client_) client_->close(/*force=*/true);
    // A write under way finishes on its worker; the file it writes is left as ".part".
    pending_.clear();
    pendingBytes_ = 0;
  }

  LinuxDebDownloaderOptions options_;
  std::string url_;
  LinuxUpdaterTarget target_;
  std::string expected_;
  base::async::Completer<LinuxUpdaterDownloadResult> done_;
  std::shared_ptr<http::HttpClient> client_;
  std::shared_ptr<http::HttpExchange> exchange_;
  base::async::Subscription<std::string> body_;
  base::async::Timer idle_;
  std::shared_ptr<PartWriter> writer_;
  // The chunks as they came: a batch is never copied into one block, which would double it.
  std::vector<std::string> pending_;
  // Counts what is in pending_ only; a batch already handed to a write job is no longer included.
  size_t pendingBytes_ = 0;
  // The whole body so far, never reduced, for the comparison with sizeLimit.
  uint64_t received_ = 0;
  bool writing_ = false;
  // The body is held back while a full batch waits for the write under way.
  bool paused_ = false;
  bool bodyDone_ = false;
  bool finished_ = false;
};

// For outcomes in which no process was started, hence the fixed process id of 0.
LinuxUpdaterLaunchResult result(LinuxUpdaterLaunchStatus status, std::optional<std::string> file,
                                std::optional<std::string> message) {
  return LinuxUpdaterLaunchResult{status, std::move(file), 0, std::move(message)};
}

// An exception_ptr can be read only by rethrowing it. The text is copied into the returned string
// before the exception goes away.
std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

std::string toString(LinuxUpdaterLaunchStatus status) {
  // Without a default case a compiler can warn when a new enumerator is not handled. The return
  // after the switch answers for values outside the enumeration.
  switch (status) {
    case LinuxUpdaterLaunchStatus::launched:
      return "LinuxUpdaterLaunchStatus.launched";
    case LinuxUpdaterLaunchStatus::invalidRequest:
      return "LinuxUpdaterLaunchStatus.invalidRequest";
    case LinuxUpdaterLaunchStatus::downloadFailed:
      return "LinuxUpdaterLaunchStatus.downloadFailed";
    case LinuxUpdaterLaunchStatus::checksumMismatch:
      return "LinuxUpdaterLaunchStatus.checksumMismatch";
    case LinuxUpdaterLaunchStatus::packageRejected:
      return "LinuxUpdaterLaunchStatus.packageRejected";
    case LinuxUpdaterLaunchStatus::launchFailed:
      return "LinuxUpdaterLaunchStatus.launchFailed";
  }
  return "LinuxUpdaterLaunchStatus.launchFailed";
}

std::string linuxDebFileName(const std::optional<std::string>& targetVersion,
                             const std::string& expectedSha256) {
  // The slash is among the replaced characters, so a version cannot add a path component. A run of
  // such characters becomes one dash: "1.0.0 beta/2" gives "1.0.0-beta-2".
  static const std::regex kUnsafe("[^0-9A-Za-z._-]+");
  const std::string version =
      std::regex_replace(targetVersion.value_or("latest"), kUnsafe, std::string("-"));
  // Part of the digest in the name keeps two packages of the same version but different content
  // apart.
  return "vantorell-" + version + "-" + expectedSha256.substr(0, 12) + ".deb";
}

bool linuxDebMaintainerNamesPublisher(const std::string& dpkgDebOutput,
                                      const std::string& publisher) {
  return base::process::debMaintainerNames(dpkgDebOutput, base::text::trimSpace(publisher));
}

Future<LinuxUpdaterDownloadResult> downloadDebInstaller(const LinuxDebDownloaderOptions& options,
                                                        const std::string& url,
                                                        const LinuxUpdaterTarget& target,
                                                        const std::string& expectedSha256) {
  // The shared_ptr made here ends with this statement; from then on the callbacks registered by
  // start() keep the download alive.
  return std::make_shared<DebDownload>(options, url, target, expectedSha256)->start();
}

IoLinuxUpdaterLauncher::IoLinuxUpdaterLauncher(LinuxUpdaterLauncherOptions options)
    : options_(std::move(options)) {}

std::optional<std::string> IoLinuxUpdaterLauncher::validateRequest(
    const LinuxUpdaterLaunchRequest& request) {
  const UpdateCta& cta = request.cta;
  if (cta.kind != UpdateCtaKind::linuxInstaller) return kKindMessage;
  auto url = base::net::Url::parse(cta.url);
  if (!url.ok()) return kUrlMessage;
  const std::string port = url->port();
  const bool trusted = url->scheme == "https" && !base::text::trimSpace(url->hostname()).empty() &&
                       !url->hasUserInfo && (port.empty() || port == "443") && !url->hasQuery &&
                       !url->hasFragment && base::text::asciiLower(url->path).ends_with(".deb");
  if (!trusted) return kUrlMessage;
  if (!isDigest(normalisedDigest(cta.sha256))) return kDigestMessage;
  return std::nullopt;
}

LinuxUpdaterTarget IoLinuxUpdaterLauncher::targetPath(
    const std::string& tempDirectory, const std::optional<std::string>& targetVersion,
    const std::string& expectedSha256) {
  // Trailing slashes go, so "/tmp//" leads to "/tmp/vantorell-updates"; the size check in the loop
  // keeps a lone "/" from being emptied.
  std::string root = tempDirectory;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::error_code ec;
  // An error is not looked at here, because the mkdir below fails with its own message when the
  // parent is missing.
  std::filesystem::create_directories(root, ec);
  const std::string dirPath = root + "/vantorell-updates";
  // An existing entry is no error yet: whether it is acceptable is decided below on the opened
  // descriptor.
  if (::mkdir(dirPath.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(errnoText("create " + dirPath));
  }
  // Opened once and checked on the descriptor: a name swapped after the check is never used.
  auto dir = std::make_shared<base::fs::UniqueFd>(
      ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!*dir) throw std::runtime_error(errnoText("open " + dirPath));
  struct stat st {};
  if (::fstat(dir->get(), &st) != 0) throw std::runtime_error(errnoText("stat " + dirPath));
  // The mode must be exactly 0700. The mask 07777 includes the setuid, setgid and sticky bits, so
  // 01700 is refused just like 0755.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    throw std::runtime_error("Linux update directory " + dirPath +
                             " is not a private directory of this user");
  }
  return LinuxUpdaterTarget{std::move(dir), dirPath,
                            linuxDebFileName(targetVersion, expectedSha256)};
}

// The publisher is a reference that is read after the co_await, so the caller must keep the string
// alive until the future completes, as launch() does with its local.
Future<LinuxDebMetadataCheck> IoLinuxUpdaterLauncher::verifyDebMetadata(
    const std::string& filePath, const std::string& publisher) {
  auto runner = options_.runner;
  // With two fields asked for, dpkg-deb puts the field name before each value, which the search
  // for the Maintainer line needs. For a single field it prints the bare value.
  base::process::Command command{.program = "dpkg-deb",
                                 .args = {"-f", filePath, "Package", "Maintainer"}};
  const auto deadline = options_.metadataDeadline;
  // Named rather than temporary: GCC 12 mishandles temporaries in a co_await operand.
  Future<base::Result<base::process::Outcome>> ran =
      base::async::offload([runner, command, deadline] {
        // The deadline is computed inside the job, so time spent waiting for a free worker does
        // not use it up.
        return runner->run(command, base::process::deadlineIn(deadline));
      });
  const base::Result<base::process::Outcome> outcome = co_await ran;
  // An error here means that the command could not be run. A run that ends with a failing exit
  // status is an outcome and is refused further down.
  if (!outcome.ok()) co_return LinuxDebMetadataCheck{false, outcome.error().message()};
  if (outcome->timedOut) co_return LinuxDebMetadataCheck{false, "dpkg-deb: " + outcome->describe()};
  if (outcome->succeeded() && linuxDebMaintainerNamesPublisher(outcome->out, publisher)) {
    co_return LinuxDebMetadataCheck{true, std::nullopt};
  }
  co_return LinuxDebMetadataCheck{false, kPublisherMessage};
}

// The request is taken by value so that the coroutine owns it across its suspensions. The launcher
// must outlive the returned future, because options_ is read again after the awaits.
Future<LinuxUpdaterLaunchResult> IoLinuxUpdaterLauncher::launch(LinuxUpdaterLaunchRequest request) {
  if (auto message = validateRequest(request)) {
    co_return result(LinuxUpdaterLaunchStatus::invalidRequest, std::nullopt, *message);
  }
  const std::string expected = normalisedDigest(request.cta.sha256);
  // Stands outside the try block below, so an exception from targetPath() becomes the error of the
  // returned future and not a downloadFailed result.
  const LinuxUpdaterTarget target =
      targetPath(options_.tempDirectory(), request.targetVersion, expected);

  std::exception_ptr downloadError;
  LinuxUpdaterDownloadResult downloaded;
  try {
    Future<LinuxUpdaterDownloadResult> download =
        options_.download(request.cta.url, target, expected);
    downloaded = co_await download;
  } catch (...) {
    downloadError = std::current_exception();
  }
  if (downloadError) {
    bool mismatch = false;
    try {
      std::rethrow_exception(downloadError);
    } catch (const LinuxDebChecksumMismatch&) {
      mismatch = true;
    } catch (...) {
    }
    co_return result(mismatch ? LinuxUpdaterLaunchStatus::checksumMismatch
                              : LinuxUpdaterLaunchStatus::downloadFailed,
                     target.path(), describe(downloadError));
  }
  // The download is a replaceable function, so the digest it reports is compared here once more.
  if (base::text::asciiLower(downloaded.sha256) != expected) {
    co_return result(LinuxUpdaterLaunchStatus::checksumMismatch, downloaded.filePath,
                     "Linux .deb installer sha256 mismatch.");
  }

  std::string publisher(base::text::trimSpace(request.cta.expectedPublisher.value_or("")));
  // A missing and a blank publisher both end up with this default, because an empty name would
  // match no package.
  if (publisher.empty()) publisher = "Vantorell";
  Future<LinuxDebMetadataCheck> checking = verifyDebMetadata(downloaded.filePath, publisher);
  const LinuxDebMetadataCheck check = co_await checking;
  if (!check.accepted) {
    co_return result(LinuxUpdaterLaunchStatus::packageRejected, downloaded.filePath,
                     check.message.value_or(kPublisherMessage));
  }

  // The install step, as root, copies the file out of this user's reach and checks digest and
  // publisher again on the copy before dpkg sees it.
  const base::process::Command install{.program = "pkexec",
                                       .args = {options_.installStepPath, "--sha256", expected,
                                                "--publisher", publisher, downloaded.filePath}};
  auto started = options_.starter(install);
  // Success means only that pkexec was started; what the user answers to its prompt does not show
  // in the result. After a failure the package stays in place, so a later attempt with the same
  // version and digest can use it without a new request.
  if (!started.ok()) {
    co_return result(LinuxUpdaterLaunchStatus::launchFailed, downloaded.filePath,
                     started.error().message());
  }
  co_return LinuxUpdaterLaunchResult{LinuxUpdaterLaunchStatus::launched, downloaded.filePath,
                                     *started, std::nullopt};
}

const base::state::Provider<std::shared_ptr<LinuxUpdaterLauncher>> linuxUpdaterLauncherProvider(
    "linuxUpdaterLauncherProvider", [](base::state::Ref&) -> std::shared_ptr<LinuxUpdaterLauncher> {
      const std::string caFile(base::text::trimSpace(build_settings::kTestCaFile));
      LinuxDebDownloaderOptions downloader;
      // The client is created per download and not here, because it is bound to the event loop
      // that is current at that moment.
      downloader.httpClientFactory = [caFile]() -> std::shared_ptr<http::HttpClient> {
        // The pointer form of dynamic_cast yields null on another kind of loop, so a clear error
        // can be thrown, which DebDownload::request() turns into a failed download.
        auto* glib = dynamic_cast<base::async::GlibEventLoop*>(&base::async::EventLoop::current());
        if (glib == nullptr) throw base::async::StateError("the HTTP client needs the GLib loop");
        http::HttpClientOptions options;
        options.caFile = caFile;
        return std::make_shared<http::CurlHttpClient>(*glib, options);
      };
      LinuxUpdaterLauncherOptions options;
      // Captures the downloader options by value, since the local variable ends with this function
      // while the launcher lives on.
      options.download = [downloader](const std::string& url, const LinuxUpdaterTarget& target,
                                      const std::string& expected) {
        return downloadDebInstaller(downloader, url, target, expected);
      };
      options.runner = std::make_shared<base::process::SystemProcessRunner>();
      options.starter = [](const base::process::Command& command) {
        return base::process::startDetached(command);
      };
      options.tempDirectory = [] { return platform::systemTempDirectory(); };
      return std::make_shared<IoLinuxUpdaterLauncher>(std::move(options));
    });

}  // namespace clientcore::updates

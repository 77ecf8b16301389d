/*
 * Installs a package file as root after checking it against a given digest and publisher. run
 * validates the arguments, opens the source once and copies it through that descriptor into a
 * fresh directory under the cache root, hashing as it goes. The digest is compared first, then the
 * Maintainer is read from the copy, and only then does dpkg get the copy's path. Each failed step
 * returns its own kind of status with a message, and the private directory is removed on the way
 * out.
 */
#include "native/linux/vantorell-update-install/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "base/crypto/crypto.h"
#include "base/fs/unique_fd.h"
#include "base/process/deb_control.h"
#include "base/process/process.h"

namespace vantorell::update_install {
namespace {

using base::fs::UniqueFd;

// run compares this text as it stands with the digest computed from the copy, so only one spelling
// is accepted.
bool isDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool isPublisher(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Makes the root-only cache directory and checks it on its descriptor: a directory of root's,
// not a link, mode 0700.
bool prepareCacheRoot(const std::string& root, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(root).parent_path(), ec);
  // An existing entry is no failure yet: the checks on the descriptor below decide whether it can
  // be used.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    error = sysError("create " + root);
    return false;
  }
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!dir || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) {
    error = root + " is not a directory of root's";
    return false;
  }
  // The mask takes in the setuid, setgid and sticky bits, so 01700 is reset to 0700 just as 0755
  // is.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) {
    error = sysError("chmod " + root);
    return false;
  }
  return true;
}

// Copies from the source descriptor into a new file, hashing what it copies; more than max
// bytes (a file grown after its check) fails.
bool copyHashed(int from, const std::string& to, uint64_t max, std::string& digest,
                std::string& error) {
  // O_EXCL makes the open fail if the name already exists, so the copy is always a new file.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) {
    error = sysError("create " + to);
    return false;
  }
  base::crypto::Sha256Stream sha;
  std::string buf(1 << 20, '\0');
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = sysError("read");
      return false;
    }
    total += static_cast<uint64_t>(n);
    // Tested before the write, so the copy never grows beyond max. With max 10, a total of 10
    // passes and an eleventh byte fails.
    if (total > max) {
      error = "package exceeds " + std::to_string(max) + " bytes";
      return false;
    }
    sha.update(std::string_view(buf.data(), static_cast<size_t>(n)));
    // write may take fewer bytes than asked: with n 1000 and 600 written, at becomes 600 and the
    // next round offers the last 400.
    for (ssize_t at = 0; at < n;) {
      const ssize_t w = ::write(out.get(), buf.data() + at, static_cast<size_t>(n - at));
      if (w < 0) {
        if (errno == EINTR) continue;
        error = sysError("write " + to);
        return false;
      }
      at += w;
    }
  }
  // Brings out write errors the kernel had put off. digest is set only after this succeeds, so a
  // caller never gets one for a copy that failed.
  if (::fsync(out.get()) != 0) {
    error = sysError("fsync " + to);
    return false;
  }
  const auto d = sha.finish();
  digest = base::crypto::hexEncode(d.data(), d.size());
  return true;
}

// Owns the directory made by mkdtemp and removes it with its contents on whichever return run
// takes. It can't be copied, as two owners would each delete the same path. Removal errors go into
// an error_code because a destructor must not throw.
class PrivateDir {
 public:
  explicit PrivateDir(std::string path) : path_(std::move(path)) {}
  ~PrivateDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

int refuse(std::ostream& err, int status, const std::string& line) {
  err << "vantorell-update-install: " << line << "\n";
  return status;
}

}  // namespace

int run(const std::vector<std::string>& args, const Options& options, std::ostream& err) {
  if (::geteuid() != 0) return refuse(err, kExitNotRoot, "must run as root");
  if (args.size() != 5 || args[0] != "--sha256" || args[2] != "--publisher") {
    return refuse(err, kExitUsage, "usage: --sha256 <digest> --publisher <name> <file>");
  }
  const std::string& digest = args[1];
  const std::string& publisher = args[3];
  const std::string& file = args[4];
  if (!isDigest(digest)) return refuse(err, kExitUsage, "the digest is not 64 lower-case hex");
  if (!isPublisher(publisher)) return refuse(err, kExitUsage, "the publisher is not valid");
  // A relative name would depend on the working directory this process was started in.
  if (file.empty() || file.front() != '/')
    return refuse(err, kExitUsage, "the file is not absolute");

  // Opened once: whatever the name points to later, these are the bytes that are checked and
  // installed. O_NONBLOCK keeps a FIFO from holding the open.
  UniqueFd source(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!source) return refuse(err, kExitBadSource, sysError("open " + file));
  struct stat st {};
  // Asked of the descriptor, not the name, so the answer is about the very file that will be
  // copied.
  if (::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return refuse(err, kExitBadSource, file + " is not a regular file");
  }
  // An early refusal by the size at this moment; copyHashed counts again, since the file may still
  // grow.
  if (static_cast<uint64_t>(st.st_size) > options.maxBytes) {
    return refuse(err, kExitBadSource,
                  file + " exceeds " + std::to_string(options.maxBytes) + " bytes");
  }
  // O_NONBLOCK was needed only for the open. Setting the flags to 0 makes the reads ordinary
  // blocking ones; the access mode is not affected.
  if (::fcntl(source.get(), F_SETFL, 0) != 0) return refuse(err, kExitFileError, sysError("fcntl"));
  if (options.afterSizeCheck) options.afterSizeCheck();

  std::string error;
  if (!prepareCacheRoot(options.cacheRoot, error)) return refuse(err, kExitFileError, error);
  // mkdtemp writes the chosen name over the X's in templ itself, so templ holds the real path
  // afterwards.
  std::string templ = options.cacheRoot + "/install-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    return refuse(err, kExitFileError, sysError("mkdtemp " + options.cacheRoot));
  }
  PrivateDir dir(templ);
  const std::string copy = dir.path() + "/package.deb";
  std::string actual;
  if (!copyHashed(source.get(), copy, options.maxBytes, actual, error)) {
    return refuse(err, kExitFileError, error);
  }
  // Compared before dpkg-deb runs, so no package tool parses bytes that differ from the digest.
  if (actual != digest) {
    return refuse(err, kExitDigestMismatch,
                  "sha256 mismatch: expected=" + digest + " actual=" + actual);
  }

  base::process::SystemProcessRunner runner;
  auto fields =
      runner.run({.program = options.dpkgDeb, .args = {"-f", copy, "Package", "Maintainer"}},
                 base::process::deadlineIn(std::chrono::seconds(30)));
  if (!fields.ok()) return refuse(err, kExitPublisher, fields.error().message());
  // Both must hold: dpkg-deb ended well, and the Maintainer it printed names the publisher.
  if (!fields->succeeded() || !base::process::debMaintainerNames(fields->out, publisher)) {
    return refuse(err, kExitPublisher, "the package's Maintainer does not name " + publisher);
  }

  // The first element is the program and the rest its leading arguments, so dpkgArgv must not be
  // empty. The default gives /usr/bin/dpkg with -i and the copy's path.
  base::process::Command dpkg{.program = options.dpkgArgv.front(),
                              .args = {options.dpkgArgv.begin() + 1, options.dpkgArgv.end()}};
  dpkg.args.push_back(copy);
  // An installation is not cut short: a day is no limit anyone reaches.
  auto installed = runner.run(dpkg, base::process::deadlineIn(std::chrono::hours(24)));
  if (!installed.ok()) return refuse(err, kExitFileError, installed.error().message());
  if (!installed->succeeded()) {
    err << installed->err;
    // A positive code from dpkg passes through, so 2 stays 2; anything else becomes 1, so a failed
    // installation never ends as 0.
    return installed->exitCode > 0 ? installed->exitCode : 1;
  }
  return 0;
}

}  // namespace vantorell::update_install

/*
 * Carries out the cache's disk steps with POSIX calls and std::filesystem, turning failures into
 * exceptions through failErrno. Writing flushes the file's bytes before it returns, but a name in
 * a directory is a separate matter: rename does not flush the directory, which is the work of
 * syncDirectory. A caller that needs a replacement to survive a crash therefore writes a file,
 * renames it into place and then syncs the directory. The write and flush calls go through the
 * virtual writeSome and syncFd, so a derived class can make either fail.
 */
#include "client/src/features/vpn/data/routing_asset_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/async/errors.h"
#include "base/fs/unique_fd.h"

namespace clientcore::vpn {

namespace {

using base::async::FileSystemException;
using base::fs::UniqueFd;

[[noreturn]] void failErrno(std::string_view step, const std::string& path, int error) {
  throw FileSystemException(std::string(step) + " failed: " + std::strerror(error) + ", path = '" +
                            path + "'");
}

// An existing directory is accepted, so repeated calls succeed. With realDirectoryOnly the check
// uses lstat, and a link to a directory is refused; otherwise stat follows the link. Anything else
// already at the path is reported as ENOTDIR, not EEXIST.
void makeDirectory(const std::string& path, bool realDirectoryOnly) {
  if (::mkdir(path.c_str(), 0700) == 0) return;
  // Saved at once, because the stat call below can overwrite errno.
  const int error = errno;
  struct stat st {};
  const int found = realDirectoryOnly ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
  if (error == EEXIST && found == 0 && S_ISDIR(st.st_mode)) return;
  failErrno("create directory", path, error == EEXIST ? ENOTDIR : error);
}

}  // namespace

void RoutingAssetFileStore::createDirectories(const std::string& base, std::string_view relative) {
  std::error_code ec;
  std::filesystem::path root(base);
  // Links are allowed in base and its parents, but not in the components of relative below it.
  if (!std::filesystem::is_directory(root, ec)) {
    std::string prefix;
    for (const auto& part : root) {
      if (part == "/") {
        prefix = "/";
        continue;
      }
      prefix += (prefix.empty() || prefix.back() == '/' ? "" : "/") + part.string();
      makeDirectory(prefix, false);
    }
  }
  std::string path = base;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    // Empty components are skipped, so "a//b/" creates only a and a/b.
    if (end > start) {
      path += "/" + std::string(relative.substr(start, end - start));
      makeDirectory(path, true);
    }
    start = end + 1;
  }
}

void RoutingAssetFileStore::writeFile(const std::string& path, std::string_view bytes) {
  // Unlinked first, so a link or FIFO left at the path is replaced, never written through.
  remove(path);
  // O_EXCL makes the open fail if something appears at the path again after the unlink.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) failErrno("open", path, errno);
  // Written a slice at a time, each slice's write-back started as soon as it is in the page
  // cache: the disk takes the first slices while the later ones are copied, and the flush at the
  // end waits only for the last. Starting write-back is a hint; the flush reports the failures.
  constexpr size_t kSlice = 1024 * 1024;
  size_t done = 0;
  size_t started = 0;
  while (done < bytes.size()) {
    // Each write stops at the next slice boundary, so a short write is followed by one that
    // realigns: with done at 1,500,000 the end is 2,097,152, or the end of the data if that comes
    // first.
    const size_t end = std::min(bytes.size(), (done / kSlice + 1) * kSlice);
    const ssize_t n = writeSome(fd.get(), bytes.data() + done, end - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failErrno("write", path, errno);
    }
    done += static_cast<size_t>(n);
    if (done - started >= kSlice) {
      (void)::sync_file_range(fd.get(), static_cast<off_t>(started),
                              static_cast<off_t>(done - started), SYNC_FILE_RANGE_WRITE);
      started = done;
    }
  }
  if (syncFd(fd.get()) != 0) failErrno("fsync", path, errno);
  // Released from the UniqueFd first, so a failing close is reported and the descriptor is not
  // closed a second time by the destructor.
  if (::close(fd.release()) != 0) failErrno("close", path, errno);
}

void RoutingAssetFileStore::syncDirectory(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) failErrno("open directory", path, errno);
  if (syncFd(fd.get()) != 0) failErrno("fsync", path, errno);
}

void RoutingAssetFileStore::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) failErrno("rename", from, errno);
}

void RoutingAssetFileStore::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) failErrno("delete", path, errno);
}

void RoutingAssetFileStore::removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) failErrno("delete", path, ec.value());
}

std::vector<RoutingAssetDirectoryEntry> RoutingAssetFileStore::list(const std::string& directory) {
  std::vector<RoutingAssetDirectoryEntry> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    // An entry whose kind cannot be read is still listed, as something other than a directory.
    std::error_code kindError;
    const bool isDirectory = it->is_directory(kindError) && !it->is_symlink(kindError);
    out.push_back({it->path().filename().string(), isDirectory && !kindError});
  }
  if (ec) failErrno("list", directory, ec.value());
  return out;
}

// Because lstat looks at the link itself, a link whose target is gone still counts as present.
bool RoutingAssetFileStore::exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> RoutingAssetFileStore::readFile(const std::string& path,
                                                           size_t maxBytes) {
  // Non-blocking, so a FIFO at the path cannot hold the worker.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    failErrno("open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) failErrno("stat", path, errno);
  if (!S_ISREG(st.st_mode)) failErrno("open", path, EINVAL);
  std::string out;
  // One byte beyond the limit lets the caller tell a file that is too large from one that just
  // fits. With maxBytes 4, a 10-byte file gives 5 bytes and a 4-byte file gives 4.
  const size_t cap = maxBytes + 1;
  // The extra byte leaves room for the read that returns 0, so a file of the reported size needs
  // no second allocation. A file that grows meanwhile doubles the buffer up to cap.
  out.resize(std::min(cap, static_cast<size_t>(st.st_size) + 1));
  size_t done = 0;
  for (;;) {
    if (done == out.size()) {
      if (out.size() >= cap) break;
      out.resize(std::min(cap, out.size() * 2));
    }
    const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failErrno("read", path, errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

base::time::UtcMicros RoutingAssetFileStore::modificationTime(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) failErrno("stat", path, errno);
  // Nanoseconds are cut down to whole microseconds, so 1,999 ns counts as 1.
  return base::time::UtcMicros(std::chrono::seconds(st.st_mtim.tv_sec) +
                               std::chrono::microseconds(st.st_mtim.tv_nsec / 1000));
}

ssize_t RoutingAssetFileStore::writeSome(int fd, const char* data, size_t size) {
  return ::write(fd, data, size);
}

int RoutingAssetFileStore::syncFd(int fd) { return ::fsync(fd); }

}  // namespace clientcore::vpn

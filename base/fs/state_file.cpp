/*
 * Reads and writes small files on POSIX descriptors and reports failures as error values that keep
 * a missing file distinguishable. Most paths are split into directory and name, the directory is
 * opened, and the name is resolved relative to that descriptor with symbolic links refused. Shared
 * loops deal with short reads, short writes and interrupted calls. Replacing a file atomically
 * goes through a temporary file, which is removed again on failure.
 */
#include "base/fs/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fs/unique_fd.h"

namespace base::fs {
namespace {

// Takes the error number as an argument so that it is captured before building the message can
// disturb errno.
Error sysError(const char* op, const std::string& path, int err) {
  std::string msg = std::string(op) + " " + path + ": " + std::strerror(err);
  return err == ENOENT ? Error::notFound(std::move(msg)) : Error(std::move(msg));
}

// "a" gives {".", "a"}, "/a" gives {"/", "a"} and "/x/a" gives {"/x", "a"}. A trailing slash
// leaves the name empty.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

using Fd = UniqueFd;

// Opens the directory as the root the file name is resolved in; a base name holds no slash, so
// the file cannot lead outside it.
Result<int> openDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", dir, errno);
  return fd;
}

// The buffer is allocated at maxBytes whatever the file's size, then cut to what arrived. One read
// may return less than asked, so only a zero return counts as the end.
Result<std::string> readUpTo(int fd, size_t maxBytes, const std::string& path) {
  std::string out(maxBytes, '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read", path, errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path, errno);
    }
    off += static_cast<size_t>(n);
  }
  return Status::success();
}

Status makeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return Error("mkdir: empty path");
  struct stat st {};
  // stat follows links, so a symbolic link to a directory counts as existing.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::success();
    return Error("mkdir " + dir + ": not a directory");
  }
  const auto [parent, name] = splitPath(dir);
  // For a missing "x/y/z" this recurses to "x/y" and then "x", whose parent "." ends it; the
  // directories are then made from the top down.
  if (parent != dir && parent != "/" && parent != ".") {
    if (auto s = makeDirs(parent, mode); !s) return s;
  }
  // EEXIST counts as success: for "a/b/" the parent "a/b" has just been made, so this call finds
  // it there. The umask still applies to mode.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return sysError("mkdir", dir, errno);
  return Status::success();
}

Status writePrivateStateFile(const std::string& path, std::string_view bytes) {
  const auto [dir, name] = splitPath(path);
  auto dfd = openDir(dir);
  if (!dfd) return dfd.error();
  Fd dirFd(*dfd);
  Fd fd(::openat(dirFd.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                 0600));
  if (fd.get() < 0) return sysError("open", path, errno);
  // The mode given to openat matters only when the file is created, so an existing one needs this.
  // It runs before any bytes are written.
  if (::fchmod(fd.get(), 0600) != 0) return sysError("chmod", path, errno);
  if (auto s = writeAll(fd.get(), bytes, path); !s) return s;
  // Closed by hand because close can report a late write error, which a destructor could not
  // return. release gives up ownership first, so the descriptor is not closed twice.
  if (::close(fd.release()) != 0) return sysError("close", path, errno);
  return Status::success();
}

namespace {

Result<std::string> readNoFollow(const std::string& path, size_t limit, bool refuseLonger) {
  const auto [dir, name] = splitPath(path);
  auto dfd = openDir(dir);
  if (!dfd) return dfd.error();
  Fd dirFd(*dfd);
  Fd fd(::openat(dirFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return sysError("open", path, errno);
  // One byte past the limit tells a file that is too long from one that fits exactly.
  auto out = readUpTo(fd.get(), refuseLonger ? limit + 1 : limit, path);
  if (out && refuseLonger && out->size() > limit) {
    return Error("read " + path + ": longer than " + std::to_string(limit) + " bytes");
  }
  return out;
}

}  // namespace

Result<std::string> readPrivateStateFile(const std::string& path) {
  return readNoFollow(path, kStateFileReadLimit, false);
}

Result<std::string> readWholePrivateFile(const std::string& path, size_t limit) {
  return readNoFollow(path, limit, true);
}

Result<std::string> readFileUpTo(const std::string& path, size_t maxBytes) {
  // Non-blocking, so a FIFO in the file's place cannot stall the reader before the type check.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return sysError("open", path, errno);
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the type belongs to the very file that
  // is read.
  if (::fstat(fd.get(), &st) != 0) return sysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error(path + " is not a regular file");
  return readUpTo(fd.get(), maxBytes, path);
}

Status writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  const auto [dir, name] = splitPath(path);
  auto dfd = openDir(dir);
  if (!dfd) return dfd.error();
  Fd dirFd(*dfd);
  // Process and thread id keep concurrent writers apart: "f" written by process 12, thread 15 goes
  // through ".f.tmp-12-15". O_EXCL makes the open fail if that name is already taken.
  auto rnd = std::to_string(::getpid()) + "-" + std::to_string(::gettid());
  const std::string tmp = "." + name + ".tmp-" + rnd;
  Fd fd(::openat(dirFd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 mode));
  if (fd.get() < 0) return sysError("open", dir + "/" + tmp, errno);
  // Only for failures after the temporary file exists. The Error is built before unlinkat runs, so
  // its errno is still that of the failed step.
  auto fail = [&](Error e) {
    ::unlinkat(dirFd.get(), tmp.c_str(), 0);
    return Status(std::move(e));
  };
  if (::fchmod(fd.get(), mode) != 0) return fail(sysError("chmod", path, errno));
  if (auto s = writeAll(fd.get(), bytes, path); !s) return fail(s.error());
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return fail(sysError("fsync", path, errno));
  if (::close(fd.release()) != 0) return fail(sysError("close", path, errno));
  // Both names are in one directory, hence on one file system, where a rename replaces the target
  // in a single step.
  if (::renameat(dirFd.get(), tmp.c_str(), dirFd.get(), name.c_str()) != 0) {
    return fail(sysError("rename", path, errno));
  }
  return Status::success();
}

Status removeFile(const std::string& path) {
  // unlink removes a symbolic link itself and leaves its target.
  if (::unlink(path.c_str()) != 0) return sysError("remove", path, errno);
  return Status::success();
}

}  // namespace base::fs

/*
 * Makes or opens the directory for smoke results, checks it through its own descriptor, and keeps
 * that descriptor for the writes that follow. open() is the entry: it creates what is missing,
 * then judges the directory it opened, so a later change of the path does not alter where write()
 * puts its files. A write goes to a temporary name, is flushed and then renamed, so a reader of
 * the final name gets a whole file.
 */
#include "client/src/features/vpn/application/release_smoke_results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/async/errors.h"

namespace clientcore::vpn::smoke {

namespace {

[[noreturn]] void unsafe() { throw base::async::StateError("smoke_result_directory_unsafe"); }

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Makes the directories above the last part and leaves that part to open(): for "/a/b/c" it makes
// "/a" and "/a/b".
void makeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("mkdir " + parent);
  }
}

}  // namespace

std::string defaultSmokeResultDirectory(std::string_view tempRoot, std::string_view name) {
  std::string root(tempRoot);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + "/" + std::string(name);
}

SmokeResultDirectory SmokeResultDirectory::open(const std::string& given, uid_t uid) {
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) unsafe();
  makeParents(path);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("mkdir " + path);
  // O_NOFOLLOW refuses a link in the last place; the checks run on what was opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) unsafe();
    throwErrno("open " + path);
  }
  struct stat st {};
  // The owner is checked before the mode is changed. A mode of 0755 leaves 055 under the mask, so
  // it is narrowed to 0700.
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
    ::close(fd);
    unsafe();
  }
  return SmokeResultDirectory(path, fd);
}

SmokeResultDirectory::SmokeResultDirectory(SmokeResultDirectory&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

SmokeResultDirectory::~SmokeResultDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

void SmokeResultDirectory::write(std::string_view name, std::string_view bytes) const {
  std::string finalName(name);
  std::string tmpName = finalName + ".tmp";
  int fd =
      ::openat(fd_, tmpName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throwErrno("open " + tmpName);
  std::string_view rest = bytes;
  // write() may take fewer bytes than asked, so the rest is offered again.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may change errno, which throwErrno reads.
      int saved = errno;
      ::close(fd);
      errno = saved;
      throwErrno("write " + tmpName);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    throwErrno("fsync " + tmpName);
  }
  ::close(fd);
  if (::renameat(fd_, tmpName.c_str(), fd_, finalName.c_str()) != 0) {
    throwErrno("rename " + tmpName);
  }
}

}  // namespace clientcore::vpn::smoke

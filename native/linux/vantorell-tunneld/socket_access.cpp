/*
 * Prepares the path of a Unix socket on both sides of the listen step: removeStaleSocket clears it
 * beforehand, and ensureSocketAccessibleToDesktopUser sets owner and mode on the file once it
 * exists. Access goes to a group if it can be found and assigned, otherwise to one configured
 * user, and the call fails if neither works.
 */
#include "socket_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/text/text.h"

namespace tunneld {

namespace {

int chownRetrying(const std::string& path, uid_t uid, gid_t gid) {
  int rc;
  do {
    rc = ::chown(path.c_str(), uid, gid);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

base::Status chmodTo(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) {
    return base::Error("chmod " + path + ": " + errnoText(errno));
  }
  return base::Status::success();
}

std::optional<gid_t> lookupGroup(const std::string& name) {
  group grp{};
  group* found = nullptr;
  std::vector<char> buf(16384);
  if (::getgrnam_r(name.c_str(), &grp, buf.data(), buf.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  return found->gr_gid;
}

std::optional<gid_t> primaryGroupOf(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return found->pw_gid;
}

}  // namespace

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::optional<int64_t> resolveDesktopSocketOwnerUID(const std::string& allowedUID) {
  auto uid = base::text::parseDecimal(base::text::trimSpace(allowedUID));
  if (!uid || *uid < 1000 || *uid > 65533) return std::nullopt;
  return uid;
}

base::Status removeStaleSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that leaves no room for the closing NUL in sun_path skips the probe and goes straight
  // to unlink.
  if (!path.empty() && path.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    // Non-blocking, so a live server with a full backlog answers EAGAIN instead of holding the
    // start-up; that still means somebody listens there.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
      const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // Saved at once, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      if (rc == 0 || err == EAGAIN || err == EINPROGRESS) {
        return base::Error("another instance is serving " + path);
      }
    }
  }
  ::unlink(path.c_str());
  return base::Status::success();
}

base::Status ensureSocketAccessibleToDesktopUser(const std::string& path,
                                                 const std::string& groupName,
                                                 const std::string& allowedUID) {
  // Only the present owner has access while ownership changes; the group gets its rights after a
  // successful chown.
  if (auto s = chmodTo(path, 0600); !s) return s;

  if (auto gid = lookupGroup(groupName)) {
    // A uid of -1 leaves the file's user as it is. If the chown fails, the single-user way below
    // is tried.
    if (chownRetrying(path, static_cast<uid_t>(-1), *gid) == 0) return chmodTo(path, 0660);
  }

  auto owner = resolveDesktopSocketOwnerUID(allowedUID);
  if (!owner) {
    return base::Error(
        "socket access denied: provision the vantorell group (VANTORELL_TUNNELD_GROUP) or set "
        "VANTORELL_TUNNELD_ALLOWED_UID");
  }
  const auto uid = static_cast<uid_t>(*owner);
  // A user without a passwd entry yields -1, which keeps the file's present group.
  const gid_t gid = primaryGroupOf(uid).value_or(static_cast<gid_t>(-1));
  if (chownRetrying(path, uid, gid) != 0) {
    const base::Error cause("chown " + path + ": " + errnoText(errno));
    return base::Error::wrap("socket owner assignment failed: " + cause.message(), cause);
  }
  return chmodTo(path, 0660);
}

}  // namespace tunneld

#pragma once

// The disk steps of the routing-asset cache, one blocking call each, run on workers. Nothing here
// follows a symbolic link below the cache root: files open with O_NOFOLLOW, listings and deletions
// look at entries themselves. Tests derive from it to fail a write, an fsync or a rename.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/iso8601.h"

namespace clientcore::vpn {

struct RoutingAssetDirectoryEntry {
  std::string name;
  // A real directory, not a link to one.
  bool isDirectory = false;
};

// Every failure is a base::async::FileSystemException naming the step and the path.
class RoutingAssetFileStore {
 public:
  virtual ~RoutingAssetFileStore() = default;

  // Creates base with its parents, then each component of relative below it, as 0700
  // directories; a component below base that exists and is no real directory fails.
  virtual void createDirectories(const std::string& base, std::string_view relative);
  // Replaces whatever is at path (a link or FIFO only as itself) with a new 0600 file holding
  // bytes, flushed to disk.
  virtual void writeFile(const std::string& path, std::string_view bytes);
  virtual void syncDirectory(const std::string& path);
  virtual void rename(const std::string& from, const std::string& to);
  // Removes one file or link; an absent path is no failure.
  virtual void remove(const std::string& path);
  // Removes path with everything below it, links as links.
  virtual void removeTree(const std::string& path);
  // The direct entries of a directory.
  virtual std::vector<RoutingAssetDirectoryEntry> list(const std::string& directory);
  // Whether anything (a link included) is at path.
  virtual bool exists(const std::string& path);
  // The bytes of the regular file at path, at most maxBytes + 1 of them; none when nothing is
  // there. A link, FIFO or directory fails.
  virtual std::optional<std::string> readFile(const std::string& path, size_t maxBytes);
  virtual base::time::UtcMicros modificationTime(const std::string& path);

 protected:
  // One write(2) and one fsync(2): the steps a test makes fail.
  virtual ssize_t writeSome(int fd, const char* data, size_t size);
  virtual int syncFd(int fd);
};

}  // namespace clientcore::vpn

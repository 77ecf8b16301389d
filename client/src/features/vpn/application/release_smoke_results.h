#pragma once

// Where a smoke runner leaves its results: a directory of the running user, and files that are
// written whole under a ".tmp" name and then moved in place, never through a link.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace clientcore::vpn::smoke {

// The system temporary directory followed by "/" and the name.
std::string defaultSmokeResultDirectory(std::string_view tempRoot, std::string_view name);

class SmokeResultDirectory {
 public:
  // Creates the directory with its parents (mode 0700 for what it creates) and keeps it open.
  // Anything but a real directory owned by uid (a link, a file, another user's directory) is a
  // StateError "smoke_result_directory_unsafe"; a directory others may write to is narrowed to
  // 0700.
  static SmokeResultDirectory open(const std::string& path, uid_t uid);

  SmokeResultDirectory(SmokeResultDirectory&& other) noexcept;
  SmokeResultDirectory& operator=(SmokeResultDirectory&&) = delete;
  SmokeResultDirectory(const SmokeResultDirectory&) = delete;
  ~SmokeResultDirectory();

  // Writes the bytes to name + ".tmp" (opened without following links, mode 0600), flushes them
  // and renames the file to name. Fails with std::system_error.
  void write(std::string_view name, std::string_view bytes) const;
  const std::string& path() const { return path_; }

 private:
  SmokeResultDirectory(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

}  // namespace clientcore::vpn::smoke

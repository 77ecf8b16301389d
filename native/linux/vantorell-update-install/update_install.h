#pragma once

// The root side of a client update: given the package file the client checked, its digest and
// its publisher, copy the file once into a directory only root can reach while hashing it, check
// digest and Maintainer on that copy, and hand exactly those bytes to dpkg.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vantorell::update_install {

inline constexpr uint64_t kMaxPackageBytes = 536'870'912;

// Exit statuses besides dpkg's own.
inline constexpr int kExitNotRoot = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitDigestMismatch = 3;
inline constexpr int kExitBadSource = 4;
inline constexpr int kExitPublisher = 5;
inline constexpr int kExitFileError = 6;

struct Options {
  // dpkg and its leading arguments; the copy's path is appended. main fixes
  // {"/usr/bin/dpkg", "-i"}.
  std::vector<std::string> dpkgArgv = {"/usr/bin/dpkg", "-i"};
  std::string dpkgDeb = "/usr/bin/dpkg-deb";
  std::string cacheRoot = "/var/cache/vantorell/updates";
  uint64_t maxBytes = kMaxPackageBytes;
  // Runs between the size check and the copy; tests change the file there. main sets none.
  std::function<void()> afterSizeCheck;
};

// args: "--sha256" <64 lower-case hex> "--publisher" <1-128 printable> <absolute file>. Answers
// the exit status; a refusal writes one line to err.
int run(const std::vector<std::string>& args, const Options& options, std::ostream& err);

}  // namespace vantorell::update_install

#pragma once

// Readers of the kernel's memory maps for the benches that report where memory goes.

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace bench {

// /proc/<process>/smaps_rollup in MiB ("self" for this process), by key as written ("Rss:",
// "Private_Dirty:").
inline std::map<std::string, double> smapsRollupMib(const std::string& process = "self") {
  std::ifstream in("/proc/" + process + "/smaps_rollup");
  std::map<std::string, double> out;
  // After the first line, which names the range, one "Key:   N kB" a line.
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    long kib = 0;
    if (fields >> key >> kib) out[key] += kib / 1024.0;
  }
  return out;
}

// Each mapping of /proc/<pid>/smaps as visit(path, resident MiB); the path is empty for
// anonymous memory and bracketed for the kernel's own ("[heap]", "[stack]"). Read it from
// another process: a process reading its own smaps moves its private memory by several MiB.
template <typename Visit>
void forEachResidentMapping(int pid, Visit visit) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string path;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "Rss:") {
      long kib = 0;
      fields >> kib;
      visit(path, kib / 1024.0);
    } else if (first.find('-') != std::string::npos && first.back() != ':') {
      // A mapping's first line: range, perms, offset, device, inode, path.
      std::string perms, offset, device, inode;
      path.clear();
      fields >> perms >> offset >> device >> inode >> path;
    }
  }
}

}  // namespace bench

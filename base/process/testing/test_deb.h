#pragma once

// A one-file Debian package for tests of the update path, built with the real dpkg-deb.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/process/process.h"

namespace base::process::testing {

// The package's bytes (it holds /opt/<package>/hello); empty when dpkg-deb failed. The .deb
// is left as <workDir>/<package>.deb.
inline std::string buildTestDeb(
    const std::string& workDir,
    const std::string& maintainer = "Vantorell Test <test@vantorell.invalid>",
    const std::string& package = "vantorell-update-test") {
  const std::string tree = workDir + "/deb-tree-" + package;
  std::filesystem::create_directories(tree + "/DEBIAN");
  std::filesystem::create_directories(tree + "/opt/" + package);
  std::ofstream(tree + "/DEBIAN/control", std::ios::binary)
      << "Package: " << package << "\nVersion: 1.0\nArchitecture: all\nMaintainer: " << maintainer
      << "\nDescription: update test package\n";
  std::ofstream(tree + "/opt/" + package + "/hello", std::ios::binary) << "hello\n";
  const std::string out = workDir + "/" + package + ".deb";
  SystemProcessRunner runner;
  auto r = runner.run({.program = "dpkg-deb", .args = {"--root-owner-group", "--build", tree, out}},
                      deadlineIn(std::chrono::seconds(60)));
  std::filesystem::remove_all(tree);
  if (!r.ok() || !r->succeeded()) return "";
  std::ifstream in(out, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace base::process::testing

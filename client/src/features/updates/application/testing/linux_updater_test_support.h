/*
 * Lets a test drive the updater without starting a real process. The two recorders append each
 * command to a vector and return a preset answer, which a test may change between calls.
 * linuxInstallerCta builds the action to feed in, and sha256Hex can work out its digest from the
 * same bytes that writeFile puts under a TempDir. LoopFixture then turns its loop until the future
 * under test is done.
 */
#pragma once

// What the Linux updater's tests share: a private temporary directory, a process runner and a
// starter that record what they were asked and answer as scripted, and the loop to run on.

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "base/crypto/crypto.h"
#include "base/process/process.h"
#include "base/process/testing/test_deb.h"
#include "client/src/features/updates/application/linux_updater_launcher.h"

namespace clientcore::updates::testing {

inline std::string sha256Hex(std::string_view data) {
  const auto d = base::crypto::sha256(data);
  return base::crypto::hexEncode(d.data(), d.size());
}

// A file that can't be opened reads as an empty string, so use exists to tell a missing file from
// an empty one.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces earlier content. The temporary stream closes at the end of the statement, so the data
// is written out before the function returns.
inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  // lstat doesn't follow links, so a symlink whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

class TempDir {
 public:
  TempDir() {
    std::string t = "/tmp/linux-updater-XXXXXX";
    // mkdtemp replaces the six X characters in place, so t then holds the real name. On failure
    // path_ stays empty.
    if (::mkdtemp(t.data()) != nullptr) path_ = t;
  }
  ~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the same directory a second time, while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline base::process::Outcome outcome(int exitCode, std::string out, std::string err = "",
                                      bool timedOut = false) {
  base::process::Outcome o;
  o.exitCode = exitCode;
  o.out = std::move(out);
  o.err = std::move(err);
  o.timedOut = timedOut;
  return o;
}

class RecordingRunner final : public base::process::ProcessRunner {
 public:
  base::Result<base::process::Outcome> run(const base::process::Command& command,
                                           base::process::Deadline) override {
    commands.push_back(command);
    return answer;
  }
  std::vector<base::process::Command> commands;
  base::Result<base::process::Outcome> answer =
      outcome(0, "Package: vantorell\nMaintainer: Vantorell <release@vantorell.app>\n");
};

struct RecordingStarter {
  std::vector<base::process::Command> commands;
  base::Result<int> answer = 4242;
  // The callback holds a pointer to this object, so the object must stay in place and outlive it.
  // The answer is read at each call, so changing it later takes effect.
  LinuxProcessStarter starter() {
    return [this](const base::process::Command& c) {
      commands.push_back(c);
      return answer;
    };
  }
};

// Kind and mode together make usesManagedInstaller() true. Unlike the resolver, this leaves the
// publisher unset when none is given.
inline UpdateCta linuxInstallerCta(std::string url, std::string sha256,
                                   std::optional<std::string> publisher = std::nullopt) {
  UpdateCta cta;
  cta.kind = UpdateCtaKind::linuxInstaller;
  cta.installMode = UpdateInstallMode::downloadAndInstall;
  cta.url = std::move(url);
  cta.sha256 = std::move(sha256);
  cta.expectedPublisher = std::move(publisher);
  return cta;
}

// A GLib loop on a context of its own, for the launcher's workers and the HTTP client.
class LoopFixture {
 public:
  LoopFixture() : context_(g_main_context_new()), loop_(context_) {}
  ~LoopFixture() { g_main_context_unref(context_); }
  base::async::GlibEventLoop& loop() { return loop_; }
  template <typename T>
  bool settle(const base::async::Future<T>& f) {
    return loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(60));
  }

 private:
  // Must stay declared before loop_, which is constructed from it.
  GMainContext* context_;
  base::async::GlibEventLoop loop_;
};

// The test package: "vantorell-update-test" by "Vantorell Test <test@vantorell.invalid>".
using base::process::testing::buildTestDeb;

}  // namespace clientcore::updates::testing

#pragma once

// The real systemd-resolved for a namespace test: a private dbus-daemon acting as the system
// bus and resolved on it, both inside the test's own network and mount namespaces, so the
// machine's own resolver and bus are never reached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/process/process.h"
#include "base/text/text.h"
#include "daemon_harness.h"

namespace tunneld::testing {

// A long-running helper program with its standard output and error in a log file; ended by
// SIGTERM (SIGKILL after 5 s) when stopped or destroyed.
class LoggedProcess {
 public:
  LoggedProcess() = default;
  LoggedProcess(const LoggedProcess&) = delete;
  LoggedProcess& operator=(const LoggedProcess&) = delete;
  ~LoggedProcess() { stop(); }

  // argv[0] is looked up on PATH; extraEnv is added to this process's environment.
  bool start(const std::vector<std::string>& argv, const std::string& logPath,
             const std::map<std::string, std::string>& extraEnv = {}) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_ = spawnWith(argv, extraEnv, fa);
    posix_spawn_file_actions_destroy(&fa);
    return pid_ > 0;
  }

  bool running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

inline ino_t mountNamespace() {
  struct stat st {};
  return ::stat("/proc/self/ns/mnt", &st) == 0 ? st.st_ino : 0;
}

// The mount namespace the test binary began in; main notes it before it makes its own.
inline ino_t& outerMountNamespace() {
  static ino_t outer = 0;
  return outer;
}

class PrivateResolved {
 public:
  PrivateResolved() = default;
  PrivateResolved(const PrivateResolved&) = delete;
  PrivateResolved& operator=(const PrivateResolved&) = delete;
  ~PrivateResolved() { stop(); }

  // Starts the bus and resolved with their files and logs in dir, and waits until
  // "resolvectl status" answers.
  void start(const std::string& dir) {
    // resolved writes under /run/systemd: only ever a /run of this test's own mount namespace.
    ASSERT_NE(outerMountNamespace(), 0u) << "main did not note the mount namespace it began in";
    ASSERT_NE(mountNamespace(), outerMountNamespace()) << "still in the starting mount namespace";
    std::filesystem::create_directories("/run/systemd");
    ASSERT_EQ(::mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
    mounted_ = true;

    dir_ = dir;
    address_ = "unix:path=" + dir + "/system_bus_socket";
    std::ofstream(dir + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>"
        << address_
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_type=\"method_call\"/>\n"
           "    <allow send_type=\"signal\"/>\n"
           "    <allow send_type=\"method_return\"/>\n"
           "    <allow send_type=\"error\"/>\n"
           "    <allow receive_type=\"method_call\"/>\n"
           "    <allow receive_type=\"signal\"/>\n"
           "    <allow receive_type=\"method_return\"/>\n"
           "    <allow receive_type=\"error\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    ASSERT_TRUE(
        bus_.start({"dbus-daemon", "--config-file=" + dir + "/bus.conf", "--nofork", "--nopidfile"},
                   dir + "/dbus.log"));
    for (int i = 0; i < 500 && !std::filesystem::exists(dir + "/system_bus_socket"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(dir + "/system_bus_socket")) << slurp(dir + "/dbus.log");
    ASSERT_NO_FATAL_FAILURE(startResolved());
  }

  // Starts resolved again after stopResolved (the bus stays).
  void startResolved() {
    std::string program = "/usr/lib/systemd/systemd-resolved";
    if (::access(program.c_str(), X_OK) != 0) program = "/lib/systemd/systemd-resolved";
    ASSERT_EQ(::access(program.c_str(), X_OK), 0) << "systemd-resolved is not installed";
    // It drops to the user "systemd-resolve" that its package makes.
    ASSERT_TRUE(
        resolved_.start({program}, dir_ + "/resolved.log",
                        {{"DBUS_SYSTEM_BUS_ADDRESS", address_}, {"SYSTEMD_LOG_LEVEL", "debug"}}));
    base::Result<std::string> status = base::Error("not asked");
    for (int i = 0; i < 100; ++i) {
      status = resolvectl({"status"});
      if (status.ok() || !resolved_.running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(status.ok()) << status.error().message() << "\n" << log();
  }

  void stopResolved() { resolved_.stop(); }

  void stop() {
    resolved_.stop();
    bus_.stop();
    if (mounted_) ::umount2("/run/systemd", MNT_DETACH);
    mounted_ = false;
  }

  const std::string& busAddress() const { return address_; }
  std::string log() const { return slurp(dir_ + "/resolved.log"); }

  // The real resolvectl on the private bus; its trimmed standard output or its failure.
  base::Result<std::string> resolvectl(std::vector<std::string> args) const {
    base::process::SystemProcessRunner runner;
    base::process::Command c{.program = "resolvectl", .args = std::move(args)};
    c.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                     "DBUS_SYSTEM_BUS_ADDRESS=" + address_, "SYSTEMD_COLORS=0",
                                     "SYSTEMD_PAGER="};
    auto r =
        base::process::runChecked(runner, c, base::process::deadlineIn(std::chrono::seconds(10)));
    if (!r.ok()) return r.error();
    return std::string(base::text::trimSpace(r->out));
  }

 private:
  std::string dir_, address_;
  bool mounted_ = false;
  LoggedProcess bus_, resolved_;
};

}  // namespace tunneld::testing

#include "packages/ui_kit/testing/xvfb_session.h"

#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace brisel::testing {

void failOnToolkitWarnings() {
  // GLib read G_DEBUG when it loaded; this process is told directly.
  g_log_set_always_fatal(
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL));
}

XvfbSession::XvfbSession() {
  char dir[] = "/tmp/brisel-ui-XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  home_ = dir;
  for (const char* sub : {"config", "data", "cache", "runtime"}) {
    std::filesystem::create_directories(home_ + "/" + sub);
  }
  std::filesystem::permissions(home_ + "/runtime", std::filesystem::perms::owner_all);
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home_ + "/runtime").c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  // No accessibility bus in the test: the widgets' accessible objects are read in process.
  setenv("NO_AT_BRIDGE", "1", 1);
  failOnToolkitWarnings();

  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t parent = getpid();
  xvfb_ = fork();
  if (xvfb_ == 0) {
    // A test that aborts must not leave its server holding ctest's output open.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  ready_ = gtk_init_check(nullptr, nullptr);
}

XvfbSession::~XvfbSession() {
  if (xvfb_ > 0) {
    kill(xvfb_, SIGTERM);
    waitpid(xvfb_, nullptr, 0);
  }
  if (!home_.empty()) std::filesystem::remove_all(home_);
}

}  // namespace brisel::testing

// Fontconfig keeps its font caches for the life of the process and never frees them. Modules GTK
// loads for a text entry allocate once in their library constructors, and GLib drops its first
// quark block, made while the library loads, once the table outgrows it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:_dl_init\n";
}
// The fast unwinder stops inside GLib, which keeps no frame pointers, and then the library
// constructors above cannot be told apart from our own leaks. A short context keeps the slow
// unwinding affordable.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0:malloc_context_size=12";
}

#pragma once

#include <sys/types.h>

#include <string>

namespace brisel::testing {

// Makes every GLib or GTK critical or warning abort this process, so a ui test cannot pass
// over one.
void failOnToolkitWarnings();

// The same for a program a ui test starts, as an entry of its environment. Only the programs
// under test get it: the session's own services (bus, accessibility registry) are not ours.
inline constexpr char kFatalWarningsEnvironment[] = "G_DEBUG=fatal-warnings";

// A private Xvfb display and a temporary HOME/XDG tree for one test binary; GTK is initialised
// on it. Toolkit warnings are fatal inside it. Torn down in reverse order.
class XvfbSession {
 public:
  XvfbSession();
  ~XvfbSession();
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  bool ready() const { return ready_; }

 private:
  pid_t xvfb_ = -1;
  std::string home_;
  bool ready_ = false;
};

}  // namespace brisel::testing

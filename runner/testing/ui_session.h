#pragma once

#include <filesystem>

namespace runner_testing {

// The private desktop session the UI tests run in (set up by this binary's main): a temporary
// HOME with XDG_* inside it, a session bus of dbus-run-session, an Xvfb display of 1280x1024,
// and, as root, a private mount namespace with an empty tmpfs on /run.
std::filesystem::path sessionHome();
// Whether /run is a private tmpfs of this session (so a fake daemon may listen there).
bool privateRun();

}  // namespace runner_testing

#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace brisel::testing {

// This process's environment with the named variables left out, as a child's environment.
std::vector<std::string> environmentWithout(std::initializer_list<std::string> names);

// The lines of a file the driven program records into; none while it is not written yet.
std::vector<std::string> linesOf(const std::filesystem::path& file);

// The main of a test binary that drives a program through the accessibility bus. Outside the
// session it starts an Xvfb display and a temporary HOME/XDG tree, then runs itself again under
// dbus-run-session, which gives the tests a session bus and an accessibility bus of their own;
// inside (marked by `insideSessionVariable`) and when only listing tests, it runs the tests.
// `name` prefixes its own failures. Returns the exit status for main.
int runTestsInPrivateSession(int argc, char** argv, const char* insideSessionVariable,
                             const char* name);

}  // namespace brisel::testing

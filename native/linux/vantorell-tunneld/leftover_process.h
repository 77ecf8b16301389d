#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace tunneld {

// Processes of this user whose whole command line is exactly `argv`. An engine started by an
// earlier run of the daemon that ended without stopping it is found by the configuration path
// it was given, which lives in a directory only this user can write.
std::vector<pid_t> processesRunning(const std::vector<std::string>& argv,
                                    const std::string& procRoot = "/proc");

// Ends every process running exactly `argv` with SIGKILL and waits until each is gone. The signal
// goes through a pidfd opened before the command line is checked again, so a recycled pid is
// never hit.
base::Status killProcessesRunning(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds wait);

}  // namespace tunneld

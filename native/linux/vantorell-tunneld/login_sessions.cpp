#include "login_sessions.h"

#include <chrono>
#include <sstream>

#include "base/text/text.h"

namespace tunneld {

LoginAnswer LoginctlSessions::desktopUserRuntimeExists(int64_t uid) {
  using namespace std::chrono_literals;
  const auto deadline = base::process::deadlineIn(2s);
  const std::string id = std::to_string(uid);

  auto show = base::process::runChecked(
      runner_,
      {.program = "loginctl", .args = {"show-user", id, "--property=RuntimePath", "--value"}},
      deadline);
  if (show.ok()) {
    return base::text::trimSpace(show->out) == "/run/user/" + id ? LoginAnswer::yes
                                                                 : LoginAnswer::no;
  }

  auto list = base::process::runChecked(
      runner_, {.program = "loginctl", .args = {"list-users", "--no-legend", "--no-pager"}},
      deadline);
  if (!list.ok()) return LoginAnswer::undecided;

  // Listed but without a confirmed runtime path: neither admitted nor released.
  std::istringstream lines(list->out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string first;
    if (fields >> first && first == id) return LoginAnswer::undecided;
  }
  return LoginAnswer::no;
}

}  // namespace tunneld

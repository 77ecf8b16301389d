#include "login_sessions.h"

#include <gtest/gtest.h>

namespace tunneld {
namespace {

// Answers the two loginctl command lines from a script of outcomes and records what ran.
class ScriptedRunner final : public base::process::ProcessRunner {
 public:
  std::vector<std::vector<std::string>> ran;
  std::vector<base::process::Outcome> outcomes;
  base::Result<base::process::Outcome> run(const base::process::Command& c,
                                           base::process::Deadline) override {
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ran.push_back(argv);
    if (ran.size() > outcomes.size()) return base::Error("exec: loginctl: not found");
    return outcomes[ran.size() - 1];
  }
};

base::process::Outcome exited(int code, std::string out) {
  base::process::Outcome o;
  o.exitCode = code;
  o.out = std::move(out);
  return o;
}

TEST(DesktopUserRuntimeExists, Answers) {
  struct Case {
    const char* name;
    std::vector<base::process::Outcome> outcomes;
    LoginAnswer want;
  };
  const Case cases[] = {
      {"runtime path confirmed", {exited(0, " /run/user/1000\n")}, LoginAnswer::yes},
      {"other runtime path", {exited(0, "/run/user/10000\n")}, LoginAnswer::no},
      {"listed but unconfirmed",
       {exited(1, ""), exited(0, "     42 gdm\n   1000 alice\n")},
       LoginAnswer::undecided},
      {"only a longer uid listed", {exited(1, ""), exited(0, "10000 bob\n")}, LoginAnswer::no},
      {"listing fails", {exited(1, ""), exited(1, "")}, LoginAnswer::undecided},
      {"loginctl missing", {}, LoginAnswer::undecided},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner;
    runner.outcomes = c.outcomes;
    LoginctlSessions sessions(runner);
    EXPECT_EQ(sessions.desktopUserRuntimeExists(1000), c.want);
    ASSERT_FALSE(runner.ran.empty());
    EXPECT_EQ(runner.ran[0], (std::vector<std::string>{"loginctl", "show-user", "1000",
                                                       "--property=RuntimePath", "--value"}));
    if (runner.ran.size() > 1) {
      EXPECT_EQ(runner.ran[1],
                (std::vector<std::string>{"loginctl", "list-users", "--no-legend", "--no-pager"}));
    }
  }
}

}  // namespace
}  // namespace tunneld

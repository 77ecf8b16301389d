#pragma once

#include <sys/types.h>

#include <string>

#include "base/process/process.h"

namespace tunneld {

enum class LoginAnswer { yes, no, undecided };

// Asks the login manager whether a desktop user has a live login session.
class LoginSessions {
 public:
  virtual ~LoginSessions() = default;
  virtual LoginAnswer desktopUserRuntimeExists(int64_t uid) = 0;
};

// Through the two "loginctl" command lines, both under one 2 s limit.
class LoginctlSessions final : public LoginSessions {
 public:
  explicit LoginctlSessions(base::process::ProcessRunner& runner) : runner_(runner) {}
  LoginAnswer desktopUserRuntimeExists(int64_t uid) override;

 private:
  base::process::ProcessRunner& runner_;
};

}  // namespace tunneld

#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/process/process.h"
#include "base/time/time.h"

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

// One probe per user at a time, its answer shared by every caller that asks meanwhile and reused
// for a second after it ends: each request asks twice and the watchdog every second, and the
// login manager behind the probe costs a process start or more per question.
class CachedLoginSessions final : public LoginSessions {
 public:
  static constexpr std::chrono::seconds kReuse{1};

  CachedLoginSessions(LoginSessions& inner, const base::time::Clock& clock)
      : inner_(inner), clock_(clock) {}
  LoginAnswer desktopUserRuntimeExists(int64_t uid) override;

 private:
  struct Entry {
    bool probing = false;
    LoginAnswer answer = LoginAnswer::undecided;
    std::chrono::system_clock::time_point answeredAt{};
  };
  bool fresh(const Entry& e, std::chrono::system_clock::time_point now) const;

  LoginSessions& inner_;
  const base::time::Clock& clock_;
  std::mutex mu_;
  std::condition_variable answered_;
  // Shared so that a caller waiting on a probe keeps its entry even if the table drops it.
  std::map<int64_t, std::shared_ptr<Entry>> entries_;
};

}  // namespace tunneld

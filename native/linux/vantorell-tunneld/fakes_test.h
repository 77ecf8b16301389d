#pragma once

#include <map>
#include <string>
#include <vector>

#include "backend.h"
#include "base/time/time.h"
#include "login_sessions.h"

namespace tunneld::testing {

// Records every backend call; any operation can be told to fail.
class FakeBackend final : public tunnelRuntimeBackend {
 public:
  std::vector<std::string> calls;
  std::map<std::string, bool> failing;

  base::Status ApplyKillSwitch(bool allowLan, const std::string& endpointHost) override {
    return record("ApplyKillSwitch(" + std::string(allowLan ? "lan" : "nolan") + "," +
                  endpointHost + ")", "ApplyKillSwitch");
  }
  base::Status ClearKillSwitch() override { return record("ClearKillSwitch", "ClearKillSwitch"); }
  base::Status ConfigureDNS(const std::string& iface, const std::vector<std::string>&) override {
    return record("ConfigureDNS(" + iface + ")", "ConfigureDNS");
  }
  base::Status RevertDNS(const std::string& iface) override {
    return record("RevertDNS(" + iface + ")", "RevertDNS");
  }
  base::Status StopTunnel(const std::string&) override { return record("StopTunnel", "StopTunnel"); }
  std::optional<int64_t> ObserveHandshakeEpochSec() override { return std::nullopt; }

 private:
  base::Status record(std::string call, const std::string& op) {
    calls.push_back(std::move(call));
    if (failing[op]) return base::Error(op + " failed");
    return base::Status::success();
  }
};

class FakeLogins final : public LoginSessions {
 public:
  std::map<int64_t, LoginAnswer> answers;
  std::vector<int64_t> probed;
  LoginAnswer desktopUserRuntimeExists(int64_t uid) override {
    probed.push_back(uid);
    auto it = answers.find(uid);
    return it == answers.end() ? LoginAnswer::no : it->second;
  }
};

class FixedClock final : public base::time::Clock {
 public:
  std::chrono::system_clock::time_point t{std::chrono::milliseconds(1797535451250)};
  std::chrono::system_clock::time_point now() const override { return t; }
};

}  // namespace tunneld::testing

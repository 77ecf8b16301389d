/*
 * Test doubles for the daemon's outside dependencies: the tunnel backend, login sessions, process
 * runner, network interfaces, host resolver and clock. A test fills their public fields with the
 * answers it wants, passes the fake to the code under test, and then reads back the recorded
 * calls. Except for the gated login fake, they hold no locks, so a test must not use one from
 * several threads at once.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "backend.h"
#include "base/process/process.h"
#include "base/time/time.h"
#include "endpoint_resolve.h"
#include "login_sessions.h"
#include "net_interface.h"

namespace tunneld::testing {

// Records every backend call; any operation can be told to fail.
class FakeBackend final : public tunnelRuntimeBackend,
                          public ProtectionObserver,
                          public RuntimeObserver,
                          public RuntimeStartObserver,
                          public PrivateRuntimeMaterialReporter {
 public:
  RuntimeCounters counters;
  // Returned as set; the start time, handshake and private material queries leave no entry in
  // calls.
  std::optional<int64_t> startedAtMs;
  std::optional<int64_t> handshake;

  base::Result<RuntimeCounters> ObserveRuntime() override {
    calls.push_back("ObserveRuntime");
    if (failing["ObserveRuntime"]) return base::Error("runtime_exited");
    return counters;
  }
  std::optional<int64_t> ObserveRuntimeStartedAtMs() override { return startedAtMs; }
  std::vector<std::string> calls;
  // Keyed by the bare operation name without arguments, such as "ApplyKillSwitch"; a name not set
  // reads as false.
  std::map<std::string, bool> failing;
  // The error text of a failing operation when a test names one; else "<op> failed".
  std::map<std::string, std::string> failureText;
  ProtectionState protection;
  bool privateMaterial = false;

  base::Result<ProtectionState> ObserveProtection() override {
    calls.push_back("ObserveProtection");
    if (failing["ObserveProtection"]) return base::Error("nft_protection_unrecognized");
    return protection;
  }
  bool hasPrivateRuntimeMaterial() const override { return privateMaterial; }

  base::Status ApplyKillSwitch(bool allowLan, const std::string& endpointHost) override {
    return record(
        "ApplyKillSwitch(" + std::string(allowLan ? "lan" : "nolan") + "," + endpointHost + ")",
        "ApplyKillSwitch");
  }
  base::Status ClearKillSwitch() override {
    auto s = record("ClearKillSwitch", "ClearKillSwitch");
    // Only a successful clear resets the observed state. ApplyKillSwitch does not touch it, so a
    // test that wants protection seen as active sets the field itself.
    if (s) protection = {};
    return s;
  }
  base::Status ConfigureDNS(const std::string& iface, const std::vector<std::string>&) override {
    return record("ConfigureDNS(" + iface + ")", "ConfigureDNS");
  }
  base::Status RevertDNS(const std::string& iface) override {
    return record("RevertDNS(" + iface + ")", "RevertDNS");
  }
  base::Status StartTunnel(const runtimeBundle& bundle, const std::string&) override {
    // Stored before the outcome is decided, so a start that is told to fail still leaves its
    // bundle here.
    started.push_back(bundle);
    return record("StartTunnel(" + bundle.Protocol + ")", "StartTunnel");
  }
  std::vector<runtimeBundle> started;
  base::Status StopTunnel(const std::string&) override {
    return record("StopTunnel", "StopTunnel");
  }
  std::optional<int64_t> ObserveHandshakeEpochSec() override { return handshake; }

 private:
  // Takes the full text for the log and the bare name for looking up failures. The call is logged
  // first, so failed operations appear in calls too.
  base::Status record(std::string call, const std::string& op) {
    calls.push_back(std::move(call));
    if (failing[op]) {
      auto text = failureText.find(op);
      return base::Error(text != failureText.end() ? text->second : op + " failed");
    }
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
    // A user without a set answer counts as not logged in.
    return it == answers.end() ? LoginAnswer::no : it->second;
  }
};

// Passes probes on to another fake, but a probe of a held user waits until the test lets it go,
// as a login manager that hangs. Thread-safe, unlike the fake behind it.
class GatedLogins final : public LoginSessions {
 public:
  explicit GatedLogins(LoginSessions& inner) : inner_(inner) {}
  LoginAnswer desktopUserRuntimeExists(int64_t uid) override {
    std::unique_lock lock(mu_);
    // Counted on arrival, so a probe that is still blocked is already included.
    ++probes_[uid];
    ++waiting_;
    // Wakes a test blocked in someoneWaits, which shares this condition variable with the held
    // probes.
    changed_.notify_all();
    // The wait gives up mu_ while blocked, so hold, releaseAll and other probes can go on. A user
    // who is not held passes straight through.
    changed_.wait(lock, [&] { return !held_.contains(uid); });
    --waiting_;
    // Still under mu_, so calls to the inner fake run one at a time.
    return inner_.desktopUserRuntimeExists(uid);
  }
  // Affects probes that arrive later; one that has already passed the wait is not stopped.
  void hold(int64_t uid) {
    std::lock_guard lock(mu_);
    held_.insert(uid);
  }
  void releaseAll() {
    std::lock_guard lock(mu_);
    held_.clear();
    changed_.notify_all();
  }
  // Whether a probe of a held user is waiting before the limit passes.
  bool someoneWaits(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // mu_ is given up only inside the wait, so a probe that never blocks is not seen in waiting_
    // from here. After releaseAll the set is empty and the answer is false even if woken probes
    // have not yet run.
    return changed_.wait_for(lock, limit, [&] { return waiting_ > 0 && !held_.empty(); });
  }
  int probes(int64_t uid) {
    std::lock_guard lock(mu_);
    return probes_[uid];
  }

 private:
  // Held by reference, so the inner fake must outlive this one.
  LoginSessions& inner_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<int64_t> held_;
  std::map<int64_t, int> probes_;
  int waiting_ = 0;
};

// Answers outside programs by their joined command line ("ip -j route get 198.18.0.1") and
// records each run; a command line without an answer exits 0 with no output.
class RecordingRunner final : public base::process::ProcessRunner {
 public:
  std::map<std::string, base::process::Outcome> answers;
  std::vector<std::string> ran;
  std::vector<base::process::Command> commands;

  // The deadline is ignored, so a run never times out.
  base::Result<base::process::Outcome> run(const base::process::Command& c,
                                           base::process::Deadline) override {
    std::string joined = c.program;
    // Joined by single spaces without quoting, so one argument "a b" looks the same as two
    // arguments "a" and "b"; commands keeps them apart.
    for (const auto& a : c.args) joined += " " + a;
    ran.push_back(joined);
    commands.push_back(c);
    // The whole line must match exactly, and an answer is reused for every run of it.
    if (auto it = answers.find(joined); it != answers.end()) return it->second;
    base::process::Outcome ok;
    ok.exitCode = 0;
    return ok;
  }

  // A second answer for the same command line replaces the first.
  void answer(const std::string& joined, std::string out, int exitCode = 0) {
    base::process::Outcome o;
    o.exitCode = exitCode;
    o.out = std::move(out);
    answers[joined] = o;
  }
};

// Network interfaces by name, as a test sets them.
class FakeInterfaces final : public InterfaceLookup {
 public:
  std::map<std::string, InterfaceInfo> links;
  base::Result<InterfaceInfo> byName(const std::string& name) override {
    auto it = links.find(name);
    // An unset name is an error, not an empty InterfaceInfo.
    if (it == links.end()) return base::Error("route ip+net: no such network interface");
    return it->second;
  }
};

// Host names a test resolves, with the addresses in order.
class FakeResolver final : public HostResolver {
 public:
  std::map<std::string, std::vector<std::string>> hosts;
  // Counts failed look-ups as well, so zero shows that the resolver was not asked.
  int lookups = 0;
  base::Result<std::vector<base::net::IpAddress>> lookup(const std::string& host) override {
    ++lookups;
    auto it = hosts.find(host);
    if (it == hosts.end()) return base::Error("lookup " + host + ": no such host");
    std::vector<base::net::IpAddress> out;
    // The parse result is used unchecked, so hosts must hold valid IP literals. A host set with an
    // empty list gives a successful, empty answer.
    for (const auto& a : it->second) out.push_back(*base::net::IpAddress::parse(a));
    return out;
  }
};

class FixedClock final : public base::time::Clock {
 public:
  // Time stands still until a test assigns t, so results that depend on it are repeatable.
  std::chrono::system_clock::time_point t{std::chrono::milliseconds(1797535451250)};
  std::chrono::system_clock::time_point now() const override { return t; }
};

}  // namespace tunneld::testing

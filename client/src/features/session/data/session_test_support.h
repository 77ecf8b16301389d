#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "client/src/features/session/data/session_repository.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::session::testing_support {

// A token whose payload grants the scope "vpn".
inline constexpr char kVpnToken[] = "h.eyJzY3AiOlsidnBuIl19.s";

// An authority that accepts, refuses, fails or hangs, and records what it was asked.
class FakeAuthority final : public tunnel::NativeReconnectAuthority {
 public:
  enum class Mode { accept, refuse, fail, hang };

  base::async::Future<bool> authorize(std::string sessionId, bool sameSession) override {
    calls.push_back("authorize " + sessionId + (sameSession ? " same" : " new"));
    switch (authorizeMode) {
      case Mode::accept:
        return base::async::Future<bool>::ready(true);
      case Mode::refuse:
        return base::async::Future<bool>::ready(false);
      case Mode::fail:
        return base::async::Future<bool>::failed(
            std::make_exception_ptr(std::runtime_error("authority file")));
      case Mode::hang:
        break;
    }
    hungAuthorize.emplace_back();
    return hungAuthorize.back().future();
  }
  base::async::Future<void> retire() override {
    calls.push_back("retire");
    switch (retireMode) {
      case Mode::accept:
      case Mode::refuse:
        return base::async::Future<void>::ready();
      case Mode::fail:
        return base::async::Future<void>::failed(
            std::make_exception_ptr(std::runtime_error("daemon gone")));
      case Mode::hang:
        break;
    }
    hungRetire.emplace_back();
    return hungRetire.back().future();
  }

  Mode authorizeMode = Mode::accept;
  Mode retireMode = Mode::accept;
  std::vector<std::string> calls;
  std::deque<base::async::Completer<bool>> hungAuthorize;
  std::deque<base::async::Completer<void>> hungRetire;
};

// The record most tests store: ids "s1"/"d1", expiries in 2030.
inline SessionRecord makeRecord(std::string sessionId = "s1", std::string deviceId = "d1",
                                std::string access = "at1", std::string refresh = "rt1") {
  using namespace std::chrono;
  auto at = sys_days{2030y / January / 1} + hours(1);
  auto rt = sys_days{2030y / February / 1};
  return SessionRecord{std::move(access),
                       std::move(refresh),
                       base::time::UtcMicros(duration_cast<microseconds>(at.time_since_epoch())),
                       base::time::UtcMicros(duration_cast<microseconds>(rt.time_since_epoch())),
                       std::move(sessionId),
                       std::move(deviceId),
                       std::vector<std::string>{"vpn"}};
}

template <typename T>
std::string failureText(const base::async::Future<T>& f) {
  if (!f.isDone()) return "pending";
  auto e = f.error();
  if (e == nullptr) return "ok";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return "?";
}

class SessionFixture {
 public:
  SessionFixture() { repository = makeRepository(); }

  std::shared_ptr<SessionRepository> makeRepository() {
    SessionRepository::Dependencies deps;
    deps.vault = vault;
    deps.authority = authority;
    deps.log = [this](std::string_view line) { logs.emplace_back(line); };
    return SessionRepository::create(std::move(deps));
  }

  base::async::FakeEventLoop loop;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::shared_ptr<FakeAuthority> authority = std::make_shared<FakeAuthority>();
  std::vector<std::string> logs;
  std::shared_ptr<SessionRepository> repository;
};

}  // namespace clientcore::session::testing_support

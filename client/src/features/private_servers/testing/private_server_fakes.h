#pragma once

// Fakes of the private-server tests: an in-memory store and small valid profiles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "base/async/future.h"
#include "client/src/core/runtime/test_support.h"
#include "client/src/features/private_servers/data/private_server_store.h"
#include "client/src/features/private_servers/domain/private_server_profile.h"

namespace clientcore::private_servers::testing {

using base::async::Completer;
using base::async::Future;
using runtime::testing::parseJson;

// An in-memory store that records its calls, fails the operations a test chooses, and can hold
// every read until the test lets it go.
class FakeStore final : public PrivateServerStore {
 public:
  std::map<std::string, std::string> values;
  std::vector<std::string> calls;
  int failingReads = 0;
  int failingWrites = 0;
  bool holdReads = false;
  std::deque<Completer<void>> heldReads;

  Future<std::optional<std::string>> read(std::string key) override {
    calls.push_back("read " + key);
    if (failingReads > 0) {
      --failingReads;
      return Future<std::optional<std::string>>::failed(
          std::make_exception_ptr(std::runtime_error("vault locked")));
    }
    if (!holdReads) return Future<std::optional<std::string>>::ready(valueOf(key));
    heldReads.emplace_back();
    return readLater(heldReads.back().future(), key);
  }

  Future<void> write(std::string key, std::string value) override {
    calls.push_back("write " + key);
    if (failingWrites > 0) {
      --failingWrites;
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("vault locked")));
    }
    values[key] = std::move(value);
    return Future<void>::ready();
  }

  size_t writes() const {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                             [](const auto& c) { return c.starts_with("write"); }));
  }

 private:
  std::optional<std::string> valueOf(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  Future<std::optional<std::string>> readLater(Future<void> gate, std::string key) {
    co_await gate;
    co_return valueOf(key);
  }
};

inline constexpr std::string_view kConfig = R"({
  "private_key": "iFza5ipLPg92IBACUAzro5JJXR3Aq8GU9c1AwW1XJD4=",
  "public_key": "huyWukp0HfQdEduMHAcynNi7RUhNohNmG0nsKW4wr/Q=",
  "addresses": ["10.0.0.2/32"], "allowed_ips": ["0.0.0.0/0"], "dns": ["10.0.0.1"]
})";

inline std::string idOf(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

inline PrivateServerProfile profile(int n, std::string_view name = "Server",
                                    const JsonValue& config = parseJson(kConfig)) {
  return PrivateServerProfile(Instant(std::chrono::seconds(1766050200 + n)), "vpn.example.com",
                              51820, idOf(n), name, config, PrivateServerProtocol::wireGuard);
}

// A fake loop, the store, and a hook that keeps failures nobody awaited.
class StoreTest : public ::testing::Test {
 protected:
  base::async::FakeEventLoop loop_;
  std::vector<std::exception_ptr> uncaught_;
  base::async::ScopedUncaughtErrorHandler hook_{
      [this](std::exception_ptr e) { uncaught_.push_back(e); }};
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
};

}  // namespace clientcore::private_servers::testing

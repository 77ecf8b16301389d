#pragma once

// Fakes of the private-server tests: the in-memory vault around the record, and small valid
// profiles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "base/async/future.h"
#include "client/src/core/runtime/test_support.h"
#include "client/src/features/private_servers/data/private_server_repository.h"
#include "client/src/features/private_servers/domain/private_server_profile.h"
#include "client/src/features/private_servers/presentation/private_servers_page_model.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::private_servers::testing {

using base::async::Completer;
using base::async::Future;
using runtime::testing::parseJson;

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

// A fake loop, the in-memory vault, and a hook that keeps failures nobody awaited.
class StoreTest : public ::testing::Test {
 protected:
  using Op = secure_storage::fakes::InMemorySecureVault::Op;
  static constexpr const char* kKey = PrivateServerRepository::kRecordKey;

  base::async::FakeEventLoop loop_;
  std::vector<std::exception_ptr> uncaught_;
  base::async::ScopedUncaughtErrorHandler hook_{
      [this](std::exception_ptr e) { uncaught_.push_back(e); }};
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault_ =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();

  std::string record() const { return vault_->value(kKey).value_or(""); }
  void seedRecord(const std::string& text) { vault_->seed(kKey, text); }
  // The vault's calls without the values written: "read KEY", "write KEY".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& op : vault_->operations()) out.push_back(op.substr(0, op.find('=')));
    return out;
  }
  size_t writes() const {
    const auto all = calls();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(),
                                             [](const auto& c) { return c.starts_with("write"); }));
  }
  void failNext(Op op) { vault_->failOn(op, kKey, nullptr, 1); }
};

// The opener of the My servers page: connect and disconnect answered by the test in call order,
// delete passed to the repository unless told to fail.
struct FakeOpener {
  std::vector<std::string> calls;
  std::deque<Completer<void>> tunnel;  // onConnect, onDisconnect, in call order
  bool deleteFails = false;
  std::shared_ptr<PrivateServerRepository> repository;

  PrivateServersPageInputs inputs() {
    PrivateServersPageInputs in;
    in.onConnect = [this](const PrivateServerProfile& p) {
      calls.push_back("connect " + p.id());
      tunnel.emplace_back();
      return tunnel.back().future();
    };
    in.onDisconnect = [this] {
      calls.push_back("disconnect");
      tunnel.emplace_back();
      return tunnel.back().future();
    };
    in.onDelete = [this](const PrivateServerProfile& p) -> Future<void> {
      calls.push_back("delete " + p.id());
      if (deleteFails)
        return Future<void>::failed(std::make_exception_ptr(std::runtime_error("tunnel busy")));
      return repository->remove(p.id());
    };
    return in;
  }
};

}  // namespace clientcore::private_servers::testing

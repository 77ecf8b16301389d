#pragma once

// Small helpers the tunnel room's tests share: a messenger on which no host answers, a
// temporary directory, and settling a future on the fake loop.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <set>
#include <string>

#include "base/async/fake_event_loop.h"
#include "base/async/future.h"
#include "client/src/core/tunnel/host_call_error.h"
#include "engine/binary_messenger.h"

namespace clientcore::tunnel::testing {

// No host answers on this messenger, as the runner leaves the generated channels; it keeps the
// names of the channels that have a handler.
class SilentMessenger : public engine::BinaryMessenger {
 public:
  void send(const std::string&, Message, Reply onReply) override {
    base::async::EventLoop::current().post([onReply] {
      if (onReply) onReply({});
    });
  }
  void setMessageHandler(const std::string& channel, Handler handler) override {
    if (handler) {
      handlers.insert(channel);
    } else {
      handlers.erase(channel);
    }
  }
  void setObjectData(const std::string&, std::shared_ptr<void>) override {}
  void* objectData(const std::string&) const override { return nullptr; }

  std::set<std::string> handlers;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/vantorell-tunnel-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs the loop (and waits for worker results) until the future is done.
template <typename T>
base::async::Future<T> settle(base::async::FakeEventLoop& loop, base::async::Future<T> future) {
  future.onComplete([] {});  // the test reads the outcome itself
  EXPECT_TRUE(loop.drain());
  EXPECT_TRUE(future.isDone());
  return future;
}

// The failure's text, or "no failure".
template <typename T>
std::string failureText(base::async::FakeEventLoop& loop, base::async::Future<T> future) {
  settle(loop, future);
  try {
    future.value();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// The host-call error a settled future failed with; a test failure when it holds anything else.
template <typename T>
HostCallError hostCallErrorOf(const base::async::Future<T>& future) {
  try {
    future.value();
  } catch (const HostCallError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other failure: " << e.what();
    return HostCallError("other");
  }
  ADD_FAILURE() << "no failure";
  return HostCallError("none");
}

}  // namespace clientcore::tunnel::testing

#pragma once

// The outlets every route page hands its controller (whether it is mounted, the snack bar, the
// clipboard, the browser and the router), recorded for the controllers' tests, with switches for
// the failures they must handle. `Host` is the route's own host interface; the fake of it adds
// what only that route asks for.

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/future.h"

namespace clientcore::shell::testing {

template <typename Host>
class RecordingOutlets : public Host {
 public:
  bool mounted() const override { return isMounted; }
  bool showSnackBar(const std::string& text, std::chrono::milliseconds d) override {
    snacks.push_back(text);
    durations.push_back(d);
    return true;
  }
  base::async::Future<void> copyToClipboard(const std::string& text) override {
    if (clipboardFails) {
      return base::async::Future<void>::failed(
          std::make_exception_ptr(std::runtime_error("clipboard")));
    }
    copied.push_back(text);
    return base::async::Future<void>::ready();
  }
  base::async::Future<bool> openExternalUrl(const std::string& url) override {
    opened.push_back(url);
    if (browserThrows) {
      return base::async::Future<bool>::failed(
          std::make_exception_ptr(std::runtime_error("no browser")));
    }
    return base::async::Future<bool>::ready(browserOpens);
  }
  void go(const std::string& location) override { went.push_back(location); }

  bool isMounted = true;
  bool browserOpens = true;
  bool browserThrows = false;
  bool clipboardFails = false;
  std::vector<std::string> snacks, copied, opened, went;
  std::vector<std::chrono::milliseconds> durations;
};

}  // namespace clientcore::shell::testing

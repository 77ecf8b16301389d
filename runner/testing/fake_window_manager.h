#pragma once

#include <string>

namespace runner_testing {

// Announces a window manager of the given name on the test display the way EWMH managers do
// (_NET_SUPPORTING_WM_CHECK on the root window pointing at a window that carries _NET_WM_NAME),
// without managing anything.
class FakeWindowManager {
 public:
  explicit FakeWindowManager(const std::string& name);
  ~FakeWindowManager();
  FakeWindowManager(const FakeWindowManager&) = delete;
  FakeWindowManager& operator=(const FakeWindowManager&) = delete;

 private:
  void* display_;
  unsigned long window_;
};

// A plain window mapped over the whole screen, above everything there when it is made.
class CoveringWindow {
 public:
  CoveringWindow();
  ~CoveringWindow();
  CoveringWindow(const CoveringWindow&) = delete;
  CoveringWindow& operator=(const CoveringWindow&) = delete;

  // Whether the top-level X window `other` is stacked above this one.
  bool isBelow(unsigned long other) const;

 private:
  void* display_;
  unsigned long window_;
};

}  // namespace runner_testing

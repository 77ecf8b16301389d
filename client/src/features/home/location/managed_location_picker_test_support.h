#pragma once

// A screen that opens the location picker: records each sheet and lets the test close it.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/src/features/home/location/managed_location_picker_flow.h"

namespace clientcore::home::testing_support {

class FakeScreen : public ManagedLocationPickerScreen {
 public:
  bool mounted() const override { return isMounted; }
  base::async::Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const ManagedLocationSheet> sheet) override {
    sheets.push_back(std::move(sheet));
    closers.emplace_back();
    return closers.back().future();
  }
  void close(std::optional<std::string> result) { closers.back().complete(std::move(result)); }

  bool isMounted = true;
  std::vector<std::shared_ptr<const ManagedLocationSheet>> sheets;
  std::deque<base::async::Completer<std::optional<std::string>>> closers;
};

}  // namespace clientcore::home::testing_support

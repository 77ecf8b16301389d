#pragma once

#include <string>

#include "base/error.h"

namespace tunneld {

struct InterfaceInfo {
  int index = 0;
  bool up = false;
};

// The system's query of a network interface by name; replaceable so tests need no real link.
class InterfaceLookup {
 public:
  virtual ~InterfaceLookup() = default;
  // An error when there is no such interface.
  virtual base::Result<InterfaceInfo> byName(const std::string& name) = 0;
};

class SystemInterfaceLookup final : public InterfaceLookup {
 public:
  base::Result<InterfaceInfo> byName(const std::string& name) override;
};

// The name of the interface with the given kernel index; a not-found error when there is none.
base::Result<std::string> interfaceNameByIndex(int index);

}  // namespace tunneld

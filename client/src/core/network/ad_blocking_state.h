#pragma once

// The service-side DNS filtering setting: whether it is offered, whether it is on, and which
// categories it blocks.
// A wire record: it lives with the control-plane client that speaks it, in core/network.

#include <cstdint>

#include "base/json/json.h"

namespace clientcore::settings {

// The filtering categories as bits of a mask.
enum class ShieldCategory : int { ads = 1, trackers = 2, malware = 4 };

struct AdBlockingState {
  bool available = false;
  bool enabled = false;
  // Bits: 1 ads, 2 trackers, 4 malware.
  int categoryMask = 0;

  // Never fails: unusable members read as their fallbacks.
  static AdBlockingState fromJson(const base::json::Json& json);
  bool operator==(const AdBlockingState&) const = default;
};

}  // namespace clientcore::settings

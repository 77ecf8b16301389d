#pragma once

// This application's own Android application ids: the release build's, then the internal
// build's. A per-app rule never names the application itself.

#include <array>
#include <string_view>

namespace clientcore::runtime {

inline constexpr std::array<std::string_view, 2> kOwnAndroidApplicationIds = {
    "app.vantorell.android",
    "app.vantorell.android.internal",
};

}  // namespace clientcore::runtime

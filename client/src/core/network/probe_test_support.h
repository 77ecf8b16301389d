#pragma once

// Byte fixtures and loop helpers shared by the probe tests.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "base/json/tokens.h"
#include "client/src/core/network/tls_sni_probe.h"

namespace clientcore::network::testing {

// Hex digits with any spacing in between.
inline ProbeBytes hexBytes(std::string_view hex) {
  ProbeBytes out;
  int pending = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<uint8_t>(pending * 16 + v));
      pending = -1;
    }
  }
  return out;
}

inline std::string json(const base::json::Value& v) { return base::json::writeLiteral(v); }

}  // namespace clientcore::network::testing

#pragma once

// Tables of changes to a valid answer and what reading the changed answer gives.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/async/errors.h"
#include "base/crypto/crypto.h"
#include "base/json/json.h"

namespace clientcore::network {

// "ok", "TypeError", or what() of the error.
inline std::string readOutcome(const std::function<void()>& f) {
  try {
    f();
    return "ok";
  } catch (const base::async::TypeError&) {
    return "TypeError";
  } catch (const std::exception& e) {
    return e.what();
  }
}

struct ReaderCase {
  std::string name;
  std::function<void(base::json::Json&)> change;
  std::string want;
};

inline void expectReaderTable(const base::json::Json& valid, const std::vector<ReaderCase>& cases,
                              const std::function<void(const base::json::Json&)>& read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::json::Json changed = valid;
    c.change(changed);
    EXPECT_EQ(readOutcome([&] { read(changed); }), c.want);
  }
}

// An unsigned token whose payload names the scopes (the client only reads it).
inline std::string tokenWithPayload(const std::string& payload) {
  return "h." +
         base::crypto::base64UrlEncode(reinterpret_cast<const uint8_t*>(payload.data()),
                                       payload.size(), false) +
         ".s";
}

}  // namespace clientcore::network

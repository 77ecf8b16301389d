#pragma once

// Helpers of the runtime model's tests: JSON from text, and the one format message a read
// ends with.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/json/tokens.h"
#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::runtime::testing {

inline JsonValue parseJson(std::string_view text) {
  auto v = base::json::readValue(text);
  if (!v.ok()) throw std::runtime_error("test JSON does not parse: " + std::string(text));
  return *v;
}

// The message of the format error fn raises, or a marker when it raises none or another kind.
inline std::string formatMessage(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const FormatException& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<other exception: ") + e.what() + ">";
  }
  return "<no error>";
}

// Replaces (or adds) member name of an object, keeping its place.
inline void setMember(JsonValue& object, std::string_view name, JsonValue value) {
  for (auto& m : object.members) {
    if (m.name == name) {
      m.value = std::move(value);
      return;
    }
  }
  object.members.push_back({std::string(name), std::move(value)});
}

inline void removeMember(JsonValue& object, std::string_view name) {
  std::erase_if(object.members, [&](const base::json::Member& m) { return m.name == name; });
}

}  // namespace clientcore::runtime::testing

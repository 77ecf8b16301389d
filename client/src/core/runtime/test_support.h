#pragma once

// Helpers of the runtime model's tests: JSON from text, the one format message a read ends
// with, and tables of changes to a valid block with the message each change must end with.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// A change to a valid JSON object: member name ("key", or "block.key" for a member of a nested
// object) set to a JSON text, or removed when the text is "".
struct Patch {
  std::string name;
  std::string json;
};

inline JsonValue patched(JsonValue v, const std::vector<Patch>& patches) {
  for (const auto& p : patches) {
    JsonValue* target = &v;
    std::string key = p.name;
    if (const size_t dot = key.find('.'); dot != std::string::npos) {
      const std::string block = key.substr(0, dot);
      key = key.substr(dot + 1);
      for (auto& m : v.members) {
        if (m.name == block) target = &m.value;
      }
    }
    if (p.json.empty()) {
      removeMember(*target, key);
    } else {
      setMember(*target, key, parseJson(p.json));
    }
  }
  return v;
}

inline JsonValue patched(std::string_view base, const std::vector<Patch>& patches) {
  return patched(parseJson(base), patches);
}

struct Case {
  std::string name;
  std::vector<Patch> patches;
  std::string want;  // the message, or "" when the read passes
};

// Reads each case's patched base and checks the message it ends with.
inline void runCases(std::string_view base, const std::vector<Case>& cases,
                     const std::function<void(const JsonValue&)>& read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonValue v = patched(base, c.patches);
    EXPECT_EQ(formatMessage([&] { read(v); }), c.want.empty() ? "<no error>" : c.want);
  }
}

}  // namespace clientcore::runtime::testing

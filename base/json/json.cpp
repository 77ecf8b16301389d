/*
 * Turns JSON text into an ordered tree and offers look-up, compact writing and member sorting on
 * the result. parse() hands a builder to the library's event parser; key() prepares a member,
 * slot() picks where the next value goes, and stack_ holds the path of open containers from the
 * root down. A handler that returns false stops the parse, and its message becomes the Error.
 */
#include "base/json/json.h"

#include <algorithm>
#include <vector>

#include "base/text/text.h"

namespace base::json {
namespace {

// Builds the value event by event so that duplicate members can be seen and placed.
class TreeBuilder {
 public:
  explicit TreeBuilder(ParseOptions options) : options_(options) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& k) {
    Json& obj = *stack_.back();
    auto& members = obj.get_ref<Json::object_t&>();
    auto it =
        std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == k; });
    if (it != members.end()) {
      if (options_.refuseDuplicateMembers) return fail("duplicate member " + text::quote(k));
      // Erasing first and appending below moves a repeated name to the end: a, b, a leaves b, a.
      members.erase(it);
    }
    // A member's key is const, so the vector would grow by copying every earlier member's value
    // whole: deep values (recursion past the stack) and quadratic work. Grow it here by moving
    // the values instead; the earlier members are all complete by now.
    if (members.size() == members.capacity()) {
      Json::object_t grown;
      grown.reserve(std::max<size_t>(8, members.size() * 2));
      for (auto& m : members) grown.emplace_back(m.first, std::move(m.second));
      members.swap(grown);
    }
    members.emplace_back(std::move(k), nullptr);
    // Taken after any growth, so the pointer stays valid until slot() hands it out for this
    // member's value.
    pendingMember_ = &members.back().second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Gives the place for the next value: the root, a new array element, or the member key()
  // prepared. Growing the array may move earlier elements, but those are complete and stack_
  // points at none of them.
  Json* slot() {
    if (stack_.empty()) return &root_;
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(nullptr);
      return &top.back();
    }
    Json* s = pendingMember_;
    pendingMember_ = nullptr;
    return s;
  }

  bool put(Json v) {
    *slot() = std::move(v);
    return true;
  }

  bool open(Json container) {
    // Tested before slot(), so a refused container adds no element; exactly kMaxDepth open
    // containers are still accepted.
    if (stack_.size() >= kMaxDepth) return fail("exceeded max depth");
    Json* s = slot();
    *s = std::move(container);
    stack_.push_back(s);
    return true;
  }

  ParseOptions options_;
  Json root_;
  std::vector<Json*> stack_;
  Json* pendingMember_ = nullptr;
  std::string error_;
};

}  // namespace

Result<Json> parse(std::string_view text, ParseOptions options) {
  TreeBuilder builder(options);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                         /*strict=*/true);
  } catch (const std::exception& ex) {
    // Exceptions thrown during the parse, such as std::bad_alloc, end as an Error result.
    return Error(ex.what());
  }
  if (!ok) return Error(builder.error().empty() ? "invalid JSON" : builder.error());
  return std::move(builder.root());
}

const Json* findMember(const Json& obj, std::string_view field) {
  if (!obj.is_object()) return nullptr;
  const Json* found = nullptr;
  // Runs to the end instead of stopping at the first match, which is what makes the last one win.
  // The result points into obj and lasts no longer than it.
  for (const auto& [name, value] : obj.items()) {
    if (text::memberNameMatches(name, field)) found = &value;
  }
  return found;
}

std::string writeCompact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Json sortedMembers(const Json& obj) {
  if (!obj.is_object()) return obj;
  // Sorting pointers copies each value once, into the result. Byte order puts "B" before "a".
  std::vector<std::pair<std::string, const Json*>> members;
  for (const auto& [name, value] : obj.items()) members.emplace_back(name, &value);
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (const auto& [name, value] : members) out[name] = *value;
  return out;
}

}  // namespace base::json

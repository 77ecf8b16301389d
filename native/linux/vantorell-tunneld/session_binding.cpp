/*
 * Reads JSON parameters that may hold nothing beyond an agreed set of members.
 * parseNativeSessionBinding goes through strictPrivateHostObject, which returns each value as
 * compact JSON text, so the value is parsed a second time before validNativeSessionBinding checks
 * it.
 */
#include "session_binding.h"

#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "base/text/text.h"

namespace tunneld {

namespace {
constexpr size_t kMaxPrivateHostObjectBytes = 395264;
}

base::Result<std::map<std::string, std::string>> strictPrivateHostObject(
    std::string_view text, const std::set<std::string>& allowed) {
  const base::Error invalid("private_profile_invalid");
  if (text.empty() || text.size() > kMaxPrivateHostObjectBytes) return invalid;
  auto parsed = base::json::parse(text, {.refuseDuplicateMembers = true});
  if (!parsed.ok() || !parsed->is_object()) return invalid;
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : parsed->items()) {
    if (!allowed.contains(name)) return invalid;
    out[name] = base::json::writeCompact(value);
  }
  return out;
}

bool validNativeSessionBinding(std::string_view binding) {
  if (binding.size() != 44) return false;
  auto decoded = base::crypto::base64UrlDecode(binding, /*padded=*/true);
  if (!decoded.ok() || decoded->size() != 32) return false;
  // 32 bytes fill 11 groups of 4 characters, hence the 44 above. The last data character has two
  // spare bits, so several spellings could decode to the same bytes; encoding again accepts just
  // one.
  return base::crypto::base64UrlEncode(decoded->data(), decoded->size(), true) == binding;
}

base::Result<std::string> parseNativeSessionBinding(std::string_view params) {
  const base::Error invalid("native_session_binding_invalid");
  auto members = strictPrivateHostObject(params, {"native_session_binding"});
  // An empty object passes the strict reader, so this count makes the member mandatory.
  if (!members.ok() || members->size() != 1) return invalid;
  const std::string& raw = members->begin()->second;
  if (base::text::trimSpace(raw) == "null") return std::string();
  auto value = base::json::parse(raw);
  if (!value.ok() || !value->is_string()) return invalid;
  auto binding = value->get<std::string>();
  if (!validNativeSessionBinding(binding)) return invalid;
  return binding;
}

}  // namespace tunneld

/*
 * Reads the DNS filtering setting out of a server reply that may give it in three forms: a bit
 * mask, a list of category names or a text value. The first usable form wins, and when none is
 * usable a non-empty text still counts as on. Either way the two fields agree: enabled is true
 * exactly when categoryMask is not 0.
 */
#include "client/src/core/network/ad_blocking_state.h"

#include <optional>
#include <string>

#include "base/text/text.h"

namespace clientcore::settings {

using base::json::Json;

namespace {

int categoryBit(std::string_view name) {
  if (name == "ads") return static_cast<int>(ShieldCategory::ads);
  if (name == "trackers") return static_cast<int>(ShieldCategory::trackers);
  if (name == "malware") return static_cast<int>(ShieldCategory::malware);
  return 0;
}

const Json* member(const Json& json, const char* key) {
  if (!json.is_object()) return nullptr;
  auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

std::optional<int> parseCategoryMask(const Json& json) {
  const Json* mask = member(json, "dns_filtering_mask");
  if (mask != nullptr && mask->is_number_integer()) {
    // Outside 0 to 7, for example 8, the mask is ignored and the category list is tried next.
    bool inRange = mask->is_number_unsigned()
                       ? mask->get<uint64_t>() <= 7
                       : mask->get<int64_t>() >= 0 && mask->get<int64_t>() <= 7;
    if (inRange) return static_cast<int>(mask->get<int64_t>());
  }
  const Json* categories = member(json, "dns_filtering_categories");
  if (categories != nullptr && categories->is_array()) {
    int out = 0;
    for (const auto& entry : *categories) {
      if (entry.is_string()) out |= categoryBit(base::text::trimSpace(entry.get<std::string>()));
    }
    // An array settles the matter even when it is empty or holds only unknown names: the result is
    // 0, filtering off.
    return out;
  }
  const Json* filtering = member(json, "dns_filtering");
  if (filtering != nullptr && filtering->is_string()) {
    std::string_view text = base::text::trimSpace(filtering->get_ref<const std::string&>());
    if (text == "off" || text.empty()) return 0;
    if (text == "all") return 7;
    int out = 0;
    bool named = false;
    size_t start = 0;
    // For "ads, malware" the pieces give 1 and 4, so 5; the last piece sets start to 13, past the
    // size of 12, and ends the loop.
    while (start <= text.size()) {
      size_t end = text.find(',', start);
      if (end == std::string_view::npos) end = text.size();
      int bit = categoryBit(base::text::trimSpace(text.substr(start, end - start)));
      named = named || bit != 0;
      out |= bit;
      start = end + 1;
    }
    if (named) return out;
  }
  return std::nullopt;
}

}  // namespace

AdBlockingState AdBlockingState::fromJson(const Json& json) {
  AdBlockingState out;
  const Json* available = member(json, "dns_filtering_available");
  out.available = available != nullptr && available->is_boolean() && available->get<bool>();
  auto mask = parseCategoryMask(json);
  if (mask) {
    out.enabled = *mask != 0;
    out.categoryMask = *mask;
  } else {
    // Text without a known name, such as "custom", reads as on with the ads bit; a missing or
    // non-string member reads as off.
    const Json* filtering = member(json, "dns_filtering");
    out.enabled = filtering != nullptr && filtering->is_string() &&
                  !filtering->get_ref<const std::string&>().empty() && *filtering != "off";
    out.categoryMask = out.enabled ? 1 : 0;
  }
  return out;
}

}  // namespace clientcore::settings

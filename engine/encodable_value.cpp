/*
 * Orders variant values so that they can be map keys. The kind decides first; values of one kind
 * compare by content, and lists and maps apply the same comparison to their elements, to any
 * depth.
 */
#include "engine/encodable_value.h"

#include <algorithm>
#include <functional>

namespace engine {

bool EncodableValueLess::operator()(const EncodableValue& a, const EncodableValue& b) const {
  // An int64_t of 5 sorts before a double of 1.0, since their indexes are 2 and 3. Past this check
  // both hold the same type, so std::get cannot throw.
  if (a.index() != b.index()) {
    return a.index() < b.index();
  }
  return std::visit(
      [&](const auto& left) -> bool {
        using T = std::decay_t<decltype(left)>;
        const auto& right = std::get<T>(b);
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                              *this);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                              [this](const auto& x, const auto& y) {
                                                // With just a less-than at hand, keys are equal when
                                                // neither is less; then the values decide.
                                                if ((*this)(x.first, y.first)) return true;
                                                if ((*this)(y.first, x.first)) return false;
                                                return (*this)(x.second, y.second);
                                              });
        } else if constexpr (std::is_same_v<T, CustomEncodableValue>) {
          // Orders by address, so a copy counts as a different key.
          return std::less<const CustomEncodableValue*>()(&left, &right);
        } else {
          return left < right;
        }
      },
      static_cast<const EncodableVariant&>(a));
}

}  // namespace engine

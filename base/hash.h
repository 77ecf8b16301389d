#pragma once

// Hashing of records member by member: one combine step and field helpers for the member types
// the records hold (plain values, values with a hash() member, time points, optionals, vectors).

#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace base {

// Folds one member hash into the running seed; the order of members matters.
inline void hashCombine(size_t& seed, size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
concept HasHashMember = requires(const T& t) {
  { t.hash() } -> std::convertible_to<size_t>;
};

// Declared together first so that each helper finds the others for nested members
// (an optional of a vector, a vector of time points...).
template <typename T>
requires(!HasHashMember<T>) void hashField(size_t& seed, const T& value);
template <HasHashMember T>
void hashField(size_t& seed, const T& value);
template <typename Clock, typename Duration>
void hashField(size_t& seed, const std::chrono::time_point<Clock, Duration>& t);
template <typename T>
void hashField(size_t& seed, const std::optional<T>& value);
template <typename T>
void hashField(size_t& seed, const std::vector<T>& values);

template <typename T>
requires(!HasHashMember<T>) void hashField(size_t& seed, const T& value) {
  hashCombine(seed, std::hash<T>()(value));
}
template <HasHashMember T>
void hashField(size_t& seed, const T& value) {
  hashCombine(seed, value.hash());
}
template <typename Clock, typename Duration>
void hashField(size_t& seed, const std::chrono::time_point<Clock, Duration>& t) {
  hashCombine(seed, std::hash<typename Duration::rep>()(t.time_since_epoch().count()));
}
// An absent value and a present one hash apart even when the value's own hash is 0.
template <typename T>
void hashField(size_t& seed, const std::optional<T>& value) {
  if (value) {
    hashCombine(seed, 1);
    hashField(seed, *value);
  } else {
    hashCombine(seed, 0);
  }
}
template <typename T>
void hashField(size_t& seed, const std::vector<T>& values) {
  hashCombine(seed, values.size());
  for (const auto& v : values) hashField(seed, v);
}

}  // namespace base

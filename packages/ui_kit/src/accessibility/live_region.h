#pragma once

#include <string>
#include <utility>

namespace brisel {

// What a live region announces: the label and value captured with its announcement key. A new
// label under the same key is not announced; a new key captures label and value at once.
template <typename Key>
class LiveRegionCapture {
 public:
  LiveRegionCapture(Key key, std::string label, std::string value)
      : key_(std::move(key)), label_(std::move(label)), value_(std::move(value)) {}

  // Returns true when the key changed and the region has something new to announce.
  bool update(const Key& key, const std::string& label, const std::string& value) {
    if (key == key_) return false;
    key_ = key;
    label_ = label;
    value_ = value;
    return true;
  }

  const std::string& label() const { return label_; }
  const std::string& value() const { return value_; }

 private:
  Key key_;
  std::string label_;
  std::string value_;
};

}  // namespace brisel

/*
 * Reads typed members from a call's map argument and sets up plug-in channels. The readers go
 * through find(), and a missing name, a value of another type and an argument that is no map all
 * read as absent. Returned list pointers refer into the caller's arguments, which must outlive
 * them.
 */
#include "engine/plugins/plugin_support.h"

namespace engine::plugins {

const EncodableValue* CallArguments::find(const char* name) const {
  if (map_ == nullptr) {
    return nullptr;
  }
  auto found = map_->find(EncodableValue(name));
  return found == map_->end() ? nullptr : &found->second;
}

std::optional<std::string> CallArguments::text(const char* name) const {
  const EncodableValue* value = find(name);
  if (value != nullptr) {
    if (const auto* text = std::get_if<std::string>(value)) {
      return *text;
    }
  }
  return std::nullopt;
}

std::optional<double> CallArguments::number(const char* name) const {
  const EncodableValue* value = find(name);
  if (value != nullptr) {
    // Integers are accepted as well, so 2 and 2.0 both read as 2.0.
    if (const auto* integer = std::get_if<int64_t>(value)) {
      return static_cast<double>(*integer);
    }
    if (const auto* real = std::get_if<double>(value)) {
      return *real;
    }
  }
  return std::nullopt;
}

const EncodableList* CallArguments::list(const char* name) const {
  const EncodableValue* value = find(name);
  return value == nullptr ? nullptr : std::get_if<EncodableList>(value);
}

void registerPluginChannel(PluginRegistrar& registrar, const char* name,
                           MethodChannel::CallHandler handler) {
  auto channel = std::make_shared<MethodChannel>(registrar.messenger(), name);
  channel->setMethodCallHandler(std::move(handler));
  // The channel must outlive this function, since its destructor would remove the handler just
  // set.
  registrar.messenger().setObjectData(name, std::move(channel));
}

}  // namespace engine::plugins

#pragma once

#include <optional>
#include <string>

#include "engine/method_channel.h"
#include "engine/plugin_registry.h"

namespace engine::plugins {

// Reads optional members of a plug-in call's map argument.
class CallArguments {
 public:
  explicit CallArguments(const EncodableValue& arguments)
      : map_(std::get_if<EncodableMap>(&arguments)) {}

  std::optional<std::string> text(const char* name) const;
  std::optional<double> number(const char* name) const;
  const EncodableList* list(const char* name) const;

 private:
  const EncodableValue* find(const char* name) const;
  const EncodableMap* map_;
};

// Makes the plug-in's channel with `handler` and leaves it to the messenger, which keeps it
// (and whatever the handler holds) for its own lifetime.
void registerPluginChannel(PluginRegistrar& registrar, const char* name,
                           MethodChannel::CallHandler handler);

// The answer to a call whose arguments are missing or of the wrong kind.
inline void answerBadArguments(MethodResult& result, const std::string& what) {
  result.error("bad-arguments", what);
}

}  // namespace engine::plugins

/*
 * Edits the top-level outbounds of an Xray document in a parsed tree and writes it out again;
 * whatever it does not edit passes through.
 */
#include "native/shared/desktopruntime/config/managed_outbounds.h"

#include <nlohmann/json.hpp>

namespace desktopruntime::config {

base::Result<std::string> markEngineOutbounds(std::string_view document) {
  // A map-backed tree writes every object's members in byte order of their names.
  using Tree = nlohmann::json;
  // With exceptions off, malformed text gives a discarded tree, so one check covers both bad
  // syntax and a wrong root.
  Tree tree = Tree::parse(document, nullptr, false);
  if (tree.is_discarded() || !tree.is_object()) {
    return base::Error("xray config is not a JSON object");
  }
  if (auto outbounds = tree.find("outbounds"); outbounds != tree.end() && outbounds->is_array()) {
    for (Tree& outbound : *outbounds) {
      if (!outbound.is_object()) continue;
      // operator[] adds null under a missing name, which the next check turns into an object.
      Tree& stream = outbound["streamSettings"];
      if (!stream.is_object()) stream = Tree::object();
      Tree& sockopt = stream["sockopt"];
      if (!sockopt.is_object()) sockopt = Tree::object();
      sockopt["mark"] = kEngineSocketMark;
      const auto tag = outbound.find("tag");
      if (tag != outbound.end() && tag->is_string() && *tag == "filtering-loopback") {
        sockopt["interface"] = "lo";
      }
    }
  }
  // dump signals failure by throwing.
  try {
    return tree.dump(2);
  } catch (const std::exception& e) {
    return base::Error(std::string("marshal xray config: ") + e.what());
  }
}

}  // namespace desktopruntime::config

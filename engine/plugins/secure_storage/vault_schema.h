#pragma once

#include <libsecret/secret.h>

#include <string>

namespace engine::plugins {

// How the client's vault entries are filed in the desktop's secret service: one entry per key,
// found by its "key" attribute under this schema, labelled for the person browsing their keyring.
inline const SecretSchema* vaultSchema() {
  static const SecretSchema schema = [] {
    SecretSchema built{};
    built.name = "com.vantorell.client.Vault";
    built.flags = SECRET_SCHEMA_NONE;
    built.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return &schema;
}

inline std::string vaultLabel(const std::string& key) { return "Vantorell: " + key; }

}  // namespace engine::plugins

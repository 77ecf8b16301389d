#pragma once

// The signed transport block of a managed bundle: the service's own rendering of the proxy
// outbound (and, in version 2, of the TLS-fragment outbound). It is used verbatim only when it
// matches the embedded transport schema and agrees with the runtime's typed Xray settings.

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "base/json/tokens.h"
#include "native/shared/desktopruntime/runtime_config.h"

namespace desktopruntime::config {

inline constexpr std::string_view kTransportContractV1 = "vantorell.xray-transport.v1";
inline constexpr std::string_view kTransportContractV2 = "vantorell.xray-transport.v2";

// Largest block accepted, in bytes.
inline constexpr size_t kMaxTransportBlockBytes = 16384;

// Parses a schema text into its read-only tree; "transport_schema_invalid" when it is not JSON.
base::Result<base::json::Value> parseTransportSchema(std::string_view text);

// Parses the embedded schema once. Start-up calls it and stops with its error
// ("transport_schema_invalid"); later calls return the same result.
base::Status initTransportSchema();

// Nothing for a runtime without a block; "transport_block_disabled" when signed transport is not
// enabled; "transport_block_invalid" for any refusal of the block.
base::Status ValidateSignedTransport(bool enabled, const RuntimeConfig& cfg);

// The block's outbounds (the proxy, then in version 2 "fragment-out"), unchanged, or
// "transport_block_invalid".
base::Result<std::vector<base::json::Json>> signedTransportOutbounds(std::string_view block,
                                                                     const RuntimeConfig& cfg);

// Reads one value whose objects name no member twice; the reader is left after the value.
base::Result<base::json::Value> decodeTransportValue(base::json::TokenReader& reader);

// Whether value matches the schema node, for the keywords the embedded schema uses.
bool matchesTransportSchema(const base::json::Value& node, const base::json::Value& value);

// Whether settings read from a version-2 block agree with the runtime's typed settings.
bool matchesFlattenedXrayForV2(const XrayConfig& candidate, const XrayConfig& typed);

}  // namespace desktopruntime::config

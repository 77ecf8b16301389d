/*
 * Checks a runtime bundle answer against the requested platform and protocol and keeps the bundle
 * as JSON text. fromJson takes the same answer twice: the parsed form is validated, and the raw
 * text is read again to write the bundle out. Both arguments must therefore come from one
 * response, since nothing here compares them. A failed check throws, so a response object exists
 * only for a bundle that passed.
 */
#include "client/src/core/network/runtime_bundle_response.h"

#include "base/async/errors.h"
#include "base/json/tokens.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::network {

using base::async::FormatException;
using base::json::Json;

namespace {

// The server_id is read only for the reader's checks, and its value is dropped.
void validateRuntimeServer(const Json& server) {
  _readRequiredSingleLineString(server, "server_id", 256);
  std::string host = _readRequiredSingleLineString(server, "host", 256);
  // The host has to be a bare name or address, so a scheme, user information or a path in it is
  // refused.
  if (host.find("://") != std::string::npos || host.find_first_of("@/\\") != std::string::npos) {
    throw FormatException("runtime server host contains an unsafe value");
  }
  // The reader treats the port as optional, so its absence is turned into an error here.
  if (!_readOptionalRangedInt(server, "port", 65535, 1)) {
    throw FormatException("runtime server port is required");
  }
}

}  // namespace

// Returns nothing; the first check that fails throws and decides the error.
void _validateRuntimeBundle(const Json& bundle, std::string_view expectedPlatform,
                            std::string_view expectedProtocol) {
  if (_readRequiredSingleLineString(bundle, "schema", 256) != "vantorell.runtime.v1") {
    throw FormatException("runtime bundle schema mismatch");
  }
  _readRequiredSingleLineString(bundle, "session_id", 256);
  auto issued = _parseDateTime(bundle.contains("issued_at") ? &bundle["issued_at"] : nullptr);
  auto expires = _parseDateTime(bundle.contains("expires_at") ? &bundle["expires_at"] : nullptr);
  // Both times must be present, and the expiry must be strictly later, so a window of zero length
  // is refused.
  if (!issued || !expires || !(*expires > *issued)) {
    throw FormatException("runtime bundle has invalid validity window");
  }
  std::string protocol = _readRequiredSingleLineString(bundle, "protocol", 64);
  // Both sides go through the same normalisation, so the normalised forms have to agree, not the
  // raw spellings.
  if (_normalizeRuntimeToken(protocol, "protocol") !=
      _normalizeRuntimeToken(expectedProtocol, "expectedProtocol")) {
    throw FormatException("runtime protocol does not match request");
  }
  // The platform may be left out, but once present it must match the request.
  if (auto platform = _readOptionalSingleLineString(bundle, "client_platform", 64)) {
    if (_normalizeRuntimeToken(*platform, "client_platform") !=
        _normalizeRuntimeToken(expectedPlatform, "expectedPlatform")) {
      throw FormatException("runtime platform does not match request");
    }
  }
  auto server = bundle.find("server");
  if (server == bundle.end() || !server->is_object()) throw FormatException("server is required");
  validateRuntimeServer(_readObjectMap(*server, "server"));
  // Each of the three blocks is searched for each of the three flags. An absent block or flag
  // passes, while a single true rejects the whole bundle.
  for (const char* key : {"dns", "routing", "policy"}) {
    auto block = readOptionalJsonMap(bundle, key);
    if (!block) continue;
    for (const char* flag : {"allow_plaintext_fallback", "allow_plaintext_dns_fallback",
                             "plaintext_fallback_allowed"}) {
      auto it = block->find(flag);
      if (it != block->end() && it->is_boolean() && it->get<bool>()) {
        throw FormatException(std::string(flag) + " must be false");
      }
    }
  }
  for (const char* key : {"fallback", "fallback_metadata", "import", "import_metadata"}) {
    auto block = readOptionalJsonMap(bundle, key);
    if (!block) continue;
    for (const char* url : {"url", "import_url", "subscription_url"}) {
      // Called for the reader's check alone; the URL itself is not used. Keys that are absent are
      // not read.
      if (block->contains(url)) _readOptionalManifestUrl(*block, url);
    }
  }
}

ClientRuntimeBundleResponse ClientRuntimeBundleResponse::fromJson(
    const Json& answer, std::string_view bodyText, std::string_view expectedPlatform,
    std::string_view expectedProtocol) {
  auto bundle = answer.find("bundle");
  if (bundle == answer.end() || !bundle->is_object()) throw FormatException("bundle is required");
  // Validation comes before the second reading, so a bundle that fails it is never written out.
  _validateRuntimeBundle(_readObjectMap(*bundle, "bundle"), expectedPlatform, expectedProtocol);
  // Written again from the literal-keeping reading of the same text, never through doubles: the
  // daemon compares the signed values' number literals.
  auto literal = base::json::readValue(bodyText);
  // The second reading can fail by itself, and its message is passed on as a FormatException like
  // the other errors here.
  if (!literal.ok()) throw FormatException(literal.error().message());
  const base::json::Value* value = literal->member("bundle");
  if (value == nullptr || !value->isObject()) throw FormatException("bundle is required");
  // Only the bundle is kept; the answer's other members are left out of the text.
  return ClientRuntimeBundleResponse(base::json::writeLiteral(*value));
}

}  // namespace clientcore::network

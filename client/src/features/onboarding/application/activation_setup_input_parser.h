#pragma once

// Finds the one activation code in whatever a person pastes or a native import produces: a bare
// code, a trusted setup link, or a message that carries one code. Anything that looks like a
// link elsewhere, a session token, a raw VPN configuration, control characters, several codes or
// deep percent-encoding gives nothing. Input is capped before any pattern runs, so hostile text
// costs bounded time.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/src/core/platform/uri.h"
#include "client/src/core/text/js_regex.h"

namespace clientcore::onboarding {

// The whole text is one code (letters in either case).
const text::JsRegex& activationCodePattern();

class ActivationSetupInputParser {
 public:
  static constexpr size_t kMaxInputUtf16Units = 2048;
  static constexpr int kMaxDecodingLayers = 8;

  // webHost: the service's public web host that trusted https links must name.
  explicit ActivationSetupInputParser(std::string webHost);

  // The one used everywhere: over the build's service domain.
  static const ActivationSetupInputParser& instance();

  // The code as the input spells it (trimmed), or nothing; never throws.
  std::optional<std::string> parseCode(std::string_view text) const;

  bool _isTrustedSetupUri(const platform::Uri& uri) const;
  std::optional<std::string> _parseTrustedSetupUri(std::string_view link) const;
  bool _containsUntrustedEmbeddedUrl(std::string_view text) const;
  static bool _containsRawClientConfig(std::string_view text);
  static bool _containsUnsafeControlCharacter(std::string_view text);
  // Percent-decoding of a whole text ("+" stays); nothing for a broken escape or bad UTF-8.
  static std::optional<std::string> _decodeWholeInput(std::string_view text);
  // Decoding of a query component ("+" is a blank).
  static std::optional<std::string> _decodeQueryValue(std::string_view text);

  // Over a link's raw query: the text after the first "?" up to the next "#".
  static std::string _rawQuery(std::string_view link);
  // The query split at "&": each parameter's raw name and raw value (empty without "=").
  static std::vector<std::pair<std::string_view, std::string_view>> _rawQueryParams(
      std::string_view rawQuery);
  // The raw values of every parameter whose decoded, lower-cased name is key.
  static std::vector<std::string> _rawQueryParamValues(std::string_view rawQuery,
                                                       std::string_view key);
  static bool _queryKeysAreSetupOnly(std::string_view rawQuery);
  // Codes summed over every decoded parameter value; none when a value cannot be decoded.
  static std::optional<size_t> _activationCodeCountInQueryValues(std::string_view rawQuery);
  static std::optional<size_t> _activationCodeCountInPath(const platform::Uri& uri);

 private:
  bool embeddedLinkIsUntrusted(const std::string& link) const;

  std::string webHost_;
};

}  // namespace clientcore::onboarding

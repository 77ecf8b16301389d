#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace clientcore::url_safety {

enum class UrlSafetyResult { approved, malformed, disallowedScheme, disallowedDestination };

// The gate every outside link passes before the platform opens it: HTTPS pages of the service's
// domain, and the messenger link to the service's support bot.
UrlSafetyResult validateUrl(const std::optional<std::string>& url);
bool isUrlApproved(const std::optional<std::string>& url);

// Percent-decodes a query component without ever failing: a "%" that does not start a run of
// valid UTF-8 escapes stays as it is; "+" is a blank.
std::string bestEffortDecodeQueryComponent(std::string_view s);

// Whether host (lower-cased) is the service domain or one of its subdomains.
bool isServiceHost(std::string_view host);

}  // namespace clientcore::url_safety

/*
 * Builds the support and status links and picks the support link to open. fromWebBase reduces the
 * configured base to a bare origin, or takes the built-in one, and appends fixed paths.
 * resolveSupportUrl then weighs a link sent by the service against the stored one, which is also
 * its answer whenever the sent link cannot be used. Queries are split into ordered pairs, merged
 * and encoded again.
 */
#include "client/src/core/platform/client_recovery_links.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text/text.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/platform/url_safety.h"

namespace clientcore::platform {

namespace {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Sets name to value: in place when the name is there, else at the end.
void put(QueryParams& params, const std::string& name, const std::string& value) {
  auto it =
      std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
  if (it == params.end()) {
    params.emplace_back(name, value);
  } else {
    it->second = value;
  }
}

// One value per name (the last one), names in order of first appearance; none when an item
// does not decode.
std::optional<QueryParams> splitQuery(std::string_view query) {
  QueryParams params;
  size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    size_t amp = query.find('&', start);
    // Without a further '&', amp is npos and the length exceeds what is left, so substr takes the
    // rest.
    std::string_view item = query.substr(start, amp - start);
    size_t eq = item.find('=');
    // Empty items and items without a name are dropped, and a name without '=' gets an empty
    // value: "a=1&&=x&b" gives a=1 and an empty b.
    if (eq != 0 && !item.empty()) {
      auto key = decodeQueryComponent(item.substr(0, eq));
      auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                                : decodeQueryComponent(item.substr(eq + 1));
      if (!key || !value) return std::nullopt;
      put(params, *key, *value);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return params;
}

std::string joinQuery(const QueryParams& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += encodeQueryComponent(k) + "=" + encodeQueryComponent(v);
  }
  return out;
}

}  // namespace

std::optional<std::string> firstPartyHttpsOrigin(const std::string& text) {
  auto uri = Uri::parse(base::text::trimSpace(text));
  if (!uri || uri->scheme != "https" || !uri->userInfo.empty()) return std::nullopt;
  if (uri->port && *uri->port != 443) return std::nullopt;
  if (!url_safety::isServiceHost(uri->host)) return std::nullopt;
  // Path, query and an explicit port 443 are left behind, so callers can append their own path.
  return "https://" + uri->host;
}

ClientRecoveryLinks ClientRecoveryLinks::fromWebBase(
    const std::string& webBase, const std::optional<std::string>& languageCode) {
  std::string origin = firstPartyHttpsOrigin(webBase).value_or(
      "https://" + std::string(build_settings::kServiceDomain));
  std::string support = origin + "/support";
  if (languageCode && (*languageCode == "en" || *languageCode == "fr")) {
    support += "?locale=" + *languageCode;
  }
  return ClientRecoveryLinks(support, origin + "/status");
}

std::string ClientRecoveryLinks::resolveSupportUrl(
    const std::optional<std::string>& serviceUrl) const {
  if (!serviceUrl) return supportUrl_;
  std::string trimmed(base::text::trimSpace(*serviceUrl));
  if (trimmed.empty()) return supportUrl_;
  auto given = Uri::parse(trimmed);
  if (!given || given->scheme != "https" || !url_safety::isUrlApproved(trimmed)) {
    return supportUrl_;
  }
  auto builtIn = Uri::parse(supportUrl_);
  // An approved link to another page is opened as sent, apart from the trimming. The same happens
  // when our link has no query, as there is no locale to impose.
  if (!builtIn || given->host != builtIn->host || given->path != "/support" || !builtIn->query) {
    return trimmed;
  }
  auto merged = splitQuery(given->query.value_or(""));
  auto ours = splitQuery(*builtIn->query);
  if (!merged || !ours) return supportUrl_;
  // Ours go in last so that they win, in place: "locale=de&id=7" under "locale=en" becomes
  // "locale=en&id=7".
  for (const auto& [k, v] : *ours) put(*merged, k, v);
  return "https://" + given->host + given->path + "?" + joinQuery(*merged);
}

}  // namespace clientcore::platform

/*
 * Decides whether an outside link may be opened. validateUrl parses the URL, checks the scheme,
 * then hands the parsed parts and the raw query text to isApprovedDestination: https is judged by
 * host, port, user info and fragment, tg by host and its "domain" item. The query stays raw so
 * that repeated and escaped keys can be seen as written. The helpers keep no state, and the views
 * they return point into the caller's string, which must outlive them.
 */
#include "client/src/core/platform/url_safety.h"

#include "base/text/text.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/core/platform/uri.h"

namespace clientcore::url_safety {

namespace {

using platform::Uri;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The characters after the first "?" up to the first "#" after it; the raw text, not a parse.
std::string_view extractRawQuery(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = url.substr(q + 1);
  return rest.substr(0, rest.find('#'));
}

template <typename F>
void forEachItem(std::string_view query, F f) {
  size_t start = 0;
  for (;;) {
    size_t amp = query.find('&', start);
    // Without a further "&", amp is npos and npos - start still covers the whole remainder. "a&&b"
    // yields "a", "" and "b"; an empty query yields one empty item.
    f(query.substr(start, amp - start));
    if (amp == std::string_view::npos) return;
    start = amp + 1;
  }
}

int rawQueryParamCount(std::string_view query) {
  if (query.empty()) return 0;
  int n = 0;
  forEachItem(query, [&](std::string_view item) {
    // A bare "domain" counts too, so "domain&domain=x" gives 2 and is refused.
    if (item == "domain" || item.starts_with("domain=")) ++n;
  });
  return n;
}

std::string_view rawQueryParam(std::string_view query) {
  std::string_view found;
  bool seen = false;
  forEachItem(query, [&](std::string_view item) {
    if (!seen && item.starts_with("domain=")) {
      // Skips the 7 characters of "domain="; the value stays percent-encoded, and only the first
      // such item is taken.
      found = item.substr(7);
      seen = true;
    }
  });
  return found;
}

// An escaped spelling of the key could otherwise smuggle in a second "domain" parameter.
bool hasNonCanonicalEncodedQueryKey(std::string_view query) {
  if (query.empty()) return false;
  bool found = false;
  forEachItem(query, [&](std::string_view item) {
    std::string_view key = item.substr(0, item.find('='));
    // The plain key is left to rawQueryParamCount; "%64omain" is reported here because it decodes
    // to "domain".
    if (key != "domain" && key.find('%') != std::string_view::npos &&
        base::text::trimSpace(bestEffortDecodeQueryComponent(key)) == "domain") {
      found = true;
    }
  });
  return found;
}

bool isApprovedDestination(const Uri& uri, std::string_view rawQuery) {
  // A bare trailing "#" counts as no fragment.
  bool fragment = uri.fragment && !uri.fragment->empty();
  if (uri.scheme == "https") {
    if (!uri.userInfo.empty() || fragment) return false;
    if (uri.port && *uri.port != 443) return false;
    return isServiceHost(uri.host);
  }
  // The scheme is tg from here on, as validateUrl has turned away everything but https and tg.
  if (!uri.userInfo.empty() || fragment || !uri.path.empty()) return false;
  if (rawQueryParamCount(rawQuery) != 1 || hasNonCanonicalEncodedQueryKey(rawQuery)) return false;
  // Only the handle is lower-cased, so kSupportBot must itself be lower case to match.
  std::string handle = base::text::asciiLower(
      base::text::trimSpace(bestEffortDecodeQueryComponent(rawQueryParam(rawQuery))));
  return uri.host == "resolve" && handle == build_settings::kSupportBot;
}

}  // namespace

bool isServiceHost(std::string_view host) {
  std::string_view domain = build_settings::kServiceDomain;
  // For the domain "example.org", "a.example.org" passes; "evilexample.org" fails on the dot and
  // ".example.org" on the size.
  return host == domain || (host.size() > domain.size() + 1 && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

std::string bestEffortDecodeQueryComponent(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '+') {
      out += ' ';
      ++i;
      continue;
    }
    if (s[i] == '%' && i + 3 <= s.size()) {
      // The longest run of consecutive escapes from here, decoded together as UTF-8.
      std::string bytes;
      size_t j = i;
      while (j + 3 <= s.size() && s[j] == '%' && hexValue(s[j + 1]) >= 0 &&
             hexValue(s[j + 2]) >= 0) {
        bytes += static_cast<char>(hexValue(s[j + 1]) * 16 + hexValue(s[j + 2]));
        j += 3;
      }
      // A run is taken whole or not at all. "%D0%41" is not valid UTF-8, so only its "%" is copied
      // and the scan moves on one character; "%41" later forms its own run, giving "%D0A".
      if (!bytes.empty() && base::text::validUtf8(bytes)) {
        out += bytes;
        i = j;
        continue;
      }
    }
    out += s[i];
    ++i;
  }
  return out;
}

UrlSafetyResult validateUrl(const std::optional<std::string>& url) {
  if (!url || url->empty()) return UrlSafetyResult::malformed;
  auto uri = Uri::parse(*url);
  if (!uri) return UrlSafetyResult::malformed;
  std::string_view rawQuery = extractRawQuery(*url);
  if (uri->scheme != "https" && uri->scheme != "tg") return UrlSafetyResult::disallowedScheme;
  return isApprovedDestination(*uri, rawQuery) ? UrlSafetyResult::approved
                                               : UrlSafetyResult::disallowedDestination;
}

bool isUrlApproved(const std::optional<std::string>& url) {
  return validateUrl(url) == UrlSafetyResult::approved;
}

}  // namespace clientcore::url_safety

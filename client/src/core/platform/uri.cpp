#include "client/src/core/platform/uri.h"

#include <cctype>

#include "base/text/text.h"

namespace clientcore::platform {

namespace {

bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Lower-cases a registered name and decodes escapes of unreserved characters, as a normalising
// URI parser does; any other escape stays; a broken escape refuses the host.
std::optional<std::string> normalizeHost(std::string_view h) {
  std::string out;
  for (size_t i = 0; i < h.size(); ++i) {
    if (h[i] == '%') {
      if (i + 2 >= h.size() || hexValue(h[i + 1]) < 0 || hexValue(h[i + 2]) < 0) {
        return std::nullopt;
      }
      auto c = static_cast<unsigned char>(hexValue(h[i + 1]) * 16 + hexValue(h[i + 2]));
      if (isUnreserved(c)) {
        out += static_cast<char>(std::tolower(c));
      } else {
        out += '%';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(h[i + 1])));
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(h[i + 2])));
      }
      i += 2;
    } else {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(h[i])));
    }
  }
  return out;
}

}  // namespace

std::optional<Uri> Uri::parse(std::string_view text) {
  Uri u;
  std::string_view rest = text;
  // Scheme: letters before the first ":" that comes before any "/", "?" or "#".
  size_t colon = rest.find(':');
  size_t firstDelim = rest.find_first_of("/?#");
  if (colon != std::string_view::npos &&
      (firstDelim == std::string_view::npos || colon < firstDelim)) {
    std::string_view scheme = rest.substr(0, colon);
    if (!validScheme(scheme)) return std::nullopt;
    u.scheme = base::text::asciiLower(scheme);
    rest.remove_prefix(colon + 1);
  }
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    u.hasAuthority = true;
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.userInfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        port = after.substr(1);
      }
      u.host = base::text::asciiLower(host);
    } else {
      if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
      }
      auto normalized = normalizeHost(host);
      if (!normalized) return std::nullopt;
      u.host = *normalized;
    }
    if (!port.empty()) {
      auto n = base::text::parseDecimal(port);
      if (!n || port[0] == '+' || port[0] == '-' || *n > 65535) return std::nullopt;
      u.port = static_cast<int>(*n);
    }
  }
  u.path = std::string(rest);
  return u;
}

std::string Uri::origin() const {
  std::string out = scheme + "://";
  if (!userInfo.empty()) out += userInfo + "@";
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

namespace {

std::optional<std::string> percentDecode(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (plusIsBlank && s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
        return std::nullopt;
      }
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  if (!base::text::validUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> decodeQueryComponent(std::string_view s) {
  return percentDecode(s, true);
}

std::optional<std::string> decodePathSegment(std::string_view s) { return percentDecode(s, false); }

std::string encodeQueryComponent(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace clientcore::platform

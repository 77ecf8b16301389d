/*
 * Splits a URL into its parts and decodes percent escapes by the rules of each part. Url::parse
 * cuts off the fragment, then parseWithoutFragment takes scheme, query, authority and path in that
 * order, so each step sees just what the earlier ones left. shouldEscape holds the character rules
 * that escape, unescape and validEncoded share, selected by Mode. The path is stored decoded, with
 * the original spelling kept beside it when encoding again would not reproduce it; escapedPath
 * chooses between the two.
 */
#include "base/net/url.h"

#include "base/text/text.h"

namespace base::net {
namespace {

// The URL part being handled, since the same character may stand bare in one part and need an
// escape in another.
enum class Mode { kPath, kHost, kUserInfo, kFragment };

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Answers two questions: which bytes escape() must encode, and which bare ASCII characters
// unescape() refuses in a host.
bool shouldEscape(char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::kHost) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath:
          // A slash in a decoded path is written bare, while a bare "?" would start the query.
          return c == '?';
        case Mode::kUserInfo:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kFragment:
          return false;
        case Mode::kHost:
          return true;
      }
      return true;
    default:
      break;
  }
  if (mode == Mode::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

Result<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must exist and be hexadecimal, so a cut-off "%4" at the end is an error.
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
        return Error("invalid URL escape " + text::quote(s.substr(i, 3)));
      }
      // In a host only non-ASCII bytes and "%25" may be escaped.
      if (mode == Mode::kHost && hexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Error("invalid URL escape " + text::quote(s.substr(i, 3)));
      }
      // "%2F" gives 2 * 16 + 15 = 47, the slash. A "+" is not special and stays a plus.
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
      continue;
    }
    // Bytes from 0x80 up pass unescaped, so a host in UTF-8 is accepted.
    if (mode == Mode::kHost && static_cast<unsigned char>(c) < 0x80 && shouldEscape(c, mode)) {
      return Error("invalid character " + text::quote(s.substr(i, 1)) + " in host name");
    }
    out += c;
  }
  return out;
}

std::string escape(std::string_view s, Mode mode) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    if (shouldEscape(c, mode)) {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Tells whether s could stand as an encoded part. "%" passes without a look at its digits;
// escapedPath leaves that to unescape.
bool validEncoded(std::string_view s, Mode mode) {
  for (char c : s) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        continue;
      default:
        if (shouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// "" or ":" followed by digits only.
bool validOptionalPort(std::string_view s) {
  if (s.empty()) return true;
  if (s[0] != ':') return false;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks the port but leaves it in the result; hostname() and port() split it off later. An empty
// host is accepted.
Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // Colons inside the brackets belong to the address, so the port is looked for after the
    // closing bracket.
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    const std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return Error("invalid port " + text::quote(colonPort) + " after host");
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return Error("invalid port " + text::quote(colonPort) + " after host");
    }
  }
  return unescape(host, Mode::kHost);
}

// "%" is let through here because unescape checks the escapes afterwards, and "@" because
// parseAuthority splits at the last one.
bool validUserInfo(std::string_view s) {
  for (char c : s) {
    if (isAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Status parseAuthority(std::string_view authority, Url& url) {
  // The last "@" ends the userinfo: "a@b@c" gives userinfo "a@b" and host "c".
  const size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.error();
  url.host = std::move(*host);
  if (at == std::string_view::npos) return {};
  const std::string_view userInfo = authority.substr(0, at);
  if (!validUserInfo(userInfo)) return Error("invalid userinfo");
  auto decoded = unescape(userInfo, Mode::kUserInfo);
  if (!decoded.ok()) return decoded.error();
  // The flag tells an empty userinfo, as in "//@host", from none at all.
  url.hasUserInfo = true;
  url.userInfo = std::move(*decoded);
  return {};
}

Result<Url> parseWithoutFragment(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return Error("invalid control character in URL");
    }
  }
  Url url;
  std::string_view rest = text;
  // A scheme is a letter followed by letters, digits, "+", "-" or "." up to the first ":".
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme cannot start with a digit or sign, so the text is read on as having none.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      url.scheme = text::asciiLower(text.substr(0, i));
      rest = text.substr(i + 1);
    }
    // Any other character, such as "/", ends the search with no scheme found.
    break;
  }
  // The query goes before the authority is sought, so a slash inside it is not taken for the start
  // of the path: "//h?x=/y" has host "h" and query "x=/y".
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.hasQuery = true;
    url.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      // With a scheme but no leading slash, as in "mailto:a@b", the remainder is kept undecoded
      // and path stays empty.
      url.opaque = std::string(rest);
      return url;
    }
    // A colon in the first segment would read as a malformed scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error("first path segment in URL cannot contain colon");
    }
  }
  if ((!url.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Status s = parseAuthority(authority, url); !s.ok()) return s.error();
  }
  auto path = unescape(rest, Mode::kPath);
  if (!path.ok()) return path.error();
  url.path = std::move(*path);
  // "/a%2Fb" decodes to "/a/b", which encodes back differently, so the raw form is kept. "/a%20b"
  // survives the round trip and leaves rawPath empty.
  if (escape(url.path, Mode::kPath) != rest) url.rawPath = std::string(rest);
  return url;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  const size_t hash = text.find('#');
  // Without a "#", hash is npos and substr takes the whole text. Cutting here first keeps a "?" in
  // the fragment from starting a query.
  const std::string_view body = text.substr(0, hash);
  auto url = parseWithoutFragment(body);
  if (!url.ok()) return Error("parse " + text::quote(body) + ": " + url.error().message());
  if (hash != std::string_view::npos) {
    auto fragment = unescape(text.substr(hash + 1), Mode::kFragment);
    if (!fragment.ok()) {
      return Error("parse " + text::quote(text) + ": " + fragment.error().message());
    }
    url->hasFragment = true;
    url->fragment = std::move(*fragment);
  }
  return url;
}

// For "[::1]" the text after the last colon is "1]", which is no port, so just the brackets are
// removed. "[::1]:80" loses ":80" first; both give "::1".
std::string Url::hostname() const {
  std::string_view h = host;
  if (const size_t colon = h.rfind(':');
      colon != std::string_view::npos && validOptionalPort(h.substr(colon))) {
    h = h.substr(0, colon);
  }
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return std::string(h);
}

// Empty both when there is no port and when nothing follows the colon.
std::string Url::port() const {
  std::string_view h = host;
  if (const size_t colon = h.rfind(':');
      colon != std::string_view::npos && validOptionalPort(h.substr(colon))) {
    return std::string(h.substr(colon + 1));
  }
  return {};
}

std::string Url::escapedPath() const {
  if (!rawPath.empty() && validEncoded(rawPath, Mode::kPath)) {
    auto decoded = unescape(rawPath, Mode::kPath);
    // rawPath is used just while it still decodes to path, so after a change to path alone the
    // stale spelling is ignored and path is encoded afresh.
    if (decoded.ok() && *decoded == path) return rawPath;
  }
  return escape(path, Mode::kPath);
}

Result<std::string> pathUnescape(std::string_view s) { return unescape(s, Mode::kPath); }

}  // namespace base::net

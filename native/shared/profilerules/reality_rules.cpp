/*
 * Judges a server name and a public key by their text alone; the name check trims and filters its
 * input, then leaves the label rules to hasHostNameLabels.
 */
#include "base/net/ip.h"
#include "base/text/text.h"
#include "native/shared/profilerules/profilerules.h"

namespace profilerules {

bool hasHostNameLabels(std::string_view name) {
  size_t labels = 0;
  size_t start = 0;
  // Running up to and including name.size() makes a final dot an empty label: for "a." the second
  // pass starts at 2 and fails.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    const std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!isAsciiAlnum(c) && c != '-') return false;
    }
    ++labels;
    start = dot + 1;
  }
  return labels >= 2;
}

bool isSafeRealityServerName(std::string_view text) {
  const std::string_view name = base::text::trimSpace(text);
  if (name.empty() || name.size() > 253) return false;
  if (name.find_first_of("/:\\ \t\r\n") != std::string_view::npos) return false;
  if (base::net::IpAddress::parse(name).ok()) return false;
  return hasHostNameLabels(name);
}

bool isRealityPublicKeyText(std::string_view text) {
  if (text.size() != 43) return false;
  for (char c : text) {
    if (!isAsciiAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace profilerules

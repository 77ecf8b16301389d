/*
 * Decides whether a publisher's name occurs in the first Maintainer line of dpkg-deb output,
 * walking the text line by line and comparing lower-cased copies.
 */
#include "base/process/deb_control.h"

#include "base/text/text.h"

namespace base::process {

bool debMaintainerNames(std::string_view dpkgDebOutput, std::string_view publisher) {
  const std::string wanted = base::text::asciiLower(publisher);
  // An empty string is found in any text, so without this test every Maintainer line would match.
  if (wanted.empty()) return false;
  constexpr std::string_view kField = "maintainer:";
  std::string_view rest = dpkgDebOutput;
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    // A last line without a newline leaves rest empty, which ends the loop.
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (line.size() < kField.size() ||
        base::text::asciiLower(line.substr(0, kField.size())) != kField) {
      continue;
    }
    return base::text::asciiLower(line.substr(kField.size())).find(wanted) != std::string::npos;
  }
  return false;
}

}  // namespace base::process

/*
 * Gives several test programs one shared fixture: the export as text, the same export parsed, and
 * the list of fragments to search for after redaction. The parsed form is built from the text
 * form, and both read the file anew on each call. The list is kept by hand beside the fixture, so
 * the two have to change together.
 */
#pragma once

// The hostile host export the redaction and bundle tests share, and the secrets it holds.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace clientcore::diagnostics::testing {

// DIAGNOSTICS_TESTDATA must be defined by the build as a string naming the directory. A file that
// cannot be opened yields an empty text, not an error.
inline std::string readHostExportText() {
  std::ifstream in(std::string(DIAGNOSTICS_TESTDATA) + "/host_export.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parse result is dereferenced directly, so the fixture has to exist and be valid JSON.
inline base::json::Json readHostExport() { return *base::json::parse(readHostExportText()); }

// Every value of the fixture that must not leave the client.
inline const std::vector<std::string>& hostExportSecrets() {
  // Built on the first call and shared by later ones, so the returned reference stays valid. Tests
  // look for the entries as substrings of the dumped result; an entry must therefore be spelled as
  // it appears there.
  static const std::vector<std::string> secrets = {"eyWuuKaoJkTMEjF1JxO8",
                                                   "c2lnbmF0dXJl",
                                                   "dXNlcjpzM2NyZXQ",
                                                   "cookie-secret-7731",
                                                   "eyJhbGciOiJSUzI1NiJ9",
                                                   "jwtsigpart42",
                                                   "eyJhbGciOiJFUzI1NiJ9",
                                                   "sigpart99",
                                                   "MHcCAQEEIECsecretECkeymaterial",
                                                   "secretssh",
                                                   "0d9f6c1e-secret",
                                                   "203.0.113.7",
                                                   "AbCdSubSecret42",
                                                   "tok-secret-99",
                                                   "sess-secret-1",
                                                   "sess-secret-2",
                                                   "deep-private-secret",
                                                   "token=abc.json",
                                                   "198.51.100.23",
                                                   "fe80::1",
                                                   "3c:22:fb:01:02:03",
                                                   "alice",
                                                   "912 345 67 89",
                                                   "4111 1111 1111 1111"};
  return secrets;
}

}  // namespace clientcore::diagnostics::testing

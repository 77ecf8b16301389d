#pragma once

// The routing asset's stateless checks, shared by the reader and the repository of this folder
// and their tests; no other folder includes this header.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace clientcore::vpn {

// 64 lower-case hex digits.
std::string _sha256Hex(std::string_view bytes);

// SHA-256 fed piece by piece, so a download is hashed as its chunks arrive. OpenSSL's, which is
// several times faster on large inputs than the portable code the rest of the client hashes with;
// the digest is the same.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view bytes);
  // 64 lower-case hex digits of everything given; the stream is spent after it.
  std::string finishHex();

 private:
  struct State;
  State* state_;
};
bool _isSha256Hex(std::string_view text);
// The strict reader's value of a valid UTF-8 text, read in one pass: exactly what
// base::json::parse gives where this gives a value; nothing where it does not read the text (a
// syntax error among others), so the caller asks base::json::parse for the failure. With kept,
// the outer object holds only the members named there; the others are read just as strictly.
std::optional<base::json::Json> _readAssetJson(std::string_view text,
                                               const std::vector<std::string_view>* kept = nullptr);
// Trimmed, lower case, every leading "." removed ("..." gives "").
std::string _engineDomainSuffix(std::string_view text);
// Canonical JSON text: no white space, object members in UTF-16 code-unit order of their names.
std::string _canonical(const base::json::Json& value);

}  // namespace clientcore::vpn

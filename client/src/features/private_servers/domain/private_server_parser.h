#pragma once

// Turns a WireGuard or AmneziaWG configuration text, or a vless:// link for VLESS with REALITY,
// into one validated profile that is not yet stored. The import is narrow on purpose: a closed
// list of keys, one interface and one peer, REALITY over plain TCP only. The text holds private
// keys: nothing here logs it or puts any of its values into an error (a refused value is named
// by its setting only).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/time/time.h"
#include "client/src/features/private_servers/domain/private_server_profile.h"

namespace clientcore::private_servers {

class PrivateServerParser {
 public:
  // Gives a new random version-4 UUID in its text form.
  using IdSource = std::function<std::string()>;

  // Ids from the secure random source, times from the wall clock.
  PrivateServerParser();
  // The app's clock (clockProvider); tests pass fixed ones.
  PrivateServerParser(IdSource newId, std::shared_ptr<const base::time::Clock> clock);

  // The largest text accepted, in UTF-16 code units and in UTF-8 bytes.
  static constexpr size_t kMaxTextSize = 65536;

  // Raises PrivateServerImportException only.
  PrivateServerProfile parse(std::string_view text,
                             std::optional<std::string_view> name = std::nullopt) const;

 private:
  PrivateServerProfile wireGuard(std::string_view text, std::optional<std::string_view> name) const;
  PrivateServerProfile vless(std::string_view text, std::optional<std::string_view> name) const;
  Instant now() const;

  IdSource newId_;
  std::shared_ptr<const base::time::Clock> clock_;
};

}  // namespace clientcore::private_servers

#pragma once

// Turns a WireGuard or AmneziaWG configuration text, or a vless:// link for VLESS with REALITY,
// into one validated profile that is not yet stored. The import is narrow on purpose: a closed
// list of keys, one interface and one peer, REALITY over plain TCP only. The text holds private
// keys: nothing here logs it or puts any part of it into an error.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/time/time.h"
#include "client/src/features/private_servers/domain/private_server_profile.h"

namespace clientcore::private_servers {

class PrivateServerParser {
 public:
  using RandomSource = std::function<std::array<uint8_t, 16>()>;

  // The system's secure random source and wall clock.
  PrivateServerParser();
  // The app's clock (clockProvider); tests pass fixed ones.
  PrivateServerParser(RandomSource random, std::shared_ptr<const base::time::Clock> clock);

  // The largest text accepted, in UTF-16 code units and in UTF-8 bytes.
  static constexpr size_t kMaxTextSize = 65536;

  // Raises PrivateServerImportException only.
  PrivateServerProfile parse(std::string_view text,
                             std::optional<std::string_view> name = std::nullopt) const;

 private:
  PrivateServerProfile wireGuard(std::string_view text, std::optional<std::string_view> name) const;
  PrivateServerProfile vless(std::string_view text, std::optional<std::string_view> name) const;
  std::string newProfileId() const;
  Instant now() const;

  RandomSource random_;
  std::shared_ptr<const base::time::Clock> clock_;
};

// A version-4 UUID in 8-4-4-4-12 lower-case hexadecimal form from 16 random bytes.
std::string formatUuidV4(std::array<uint8_t, 16> bytes);

}  // namespace clientcore::private_servers

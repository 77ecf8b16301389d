/*
 * Builds the session operations out of single-key reads, writes and deletes, and makes random
 * UUIDs. The public session methods only put work on a serial queue; static coroutines do it when
 * their turn comes, so a clear cannot slip in between the writes of a store. These coroutines
 * reach the keys through the vault's virtual methods, which leaves the place of storage to the
 * derived class.
 */
#include "packages/secure_storage/src/secure_vault.h"

#include <cstdio>

#include "base/crypto/crypto.h"

namespace secure_storage {

using base::async::Future;

Future<std::optional<SessionData>> ChainedSessionVault::readSession() {
  // The queued function keeps a plain pointer to the vault, which must therefore still exist when
  // its turn comes.
  return sessionOps_.enqueue<std::optional<SessionData>>([this] { return readSessionNow(this); });
}

Future<void> ChainedSessionVault::storeSession(std::string accessExpiresAt, std::string accessToken,
                                               std::string refreshExpiresAt,
                                               std::string refreshToken) {
  // The fields are filled by position, and their order differs from that of the parameters. All
  // four are strings, so the compiler would not notice a swap.
  SessionData data{std::move(refreshToken), std::move(accessToken), std::move(refreshExpiresAt),
                   std::move(accessExpiresAt)};
  return sessionOps_.enqueue<void>([this, data] { return storeSessionNow(this, data); });
}

Future<void> ChainedSessionVault::clearSession() {
  return sessionOps_.enqueue<void>([this] { return clearSessionNow(this); });
}

Future<std::optional<SessionData>> ChainedSessionVault::readSessionNow(SecureVault* vault) {
  Future<std::optional<std::string>> refresh = vault->read(kRefreshTokenKey);
  std::optional<std::string> refreshToken = co_await refresh;
  Future<std::optional<std::string>> access = vault->read(kAccessTokenKey);
  std::optional<std::string> accessToken = co_await access;
  Future<std::optional<std::string>> refreshExpiry = vault->read(kRefreshExpiresAtKey);
  std::optional<std::string> refreshExpiresAt = co_await refreshExpiry;
  Future<std::optional<std::string>> accessExpiry = vault->read(kAccessExpiresAtKey);
  std::optional<std::string> accessExpiresAt = co_await accessExpiry;
  // A session is complete or absent: with three of the four values present the result is still
  // nullopt.
  if (!refreshToken || !accessToken || !refreshExpiresAt || !accessExpiresAt) {
    co_return std::nullopt;
  }
  co_return SessionData{*refreshToken, *accessToken, *refreshExpiresAt, *accessExpiresAt};
}

Future<void> ChainedSessionVault::storeSessionNow(SecureVault* vault, SessionData data) {
  // The pointers refer to the coroutine's own copy of the data, which stays valid across each
  // co_await below.
  const std::pair<const char*, const std::string*> writes[] = {
      {kRefreshTokenKey, &data.refreshToken},
      {kAccessTokenKey, &data.accessToken},
      {kRefreshExpiresAtKey, &data.refreshExpiresAt},
      {kAccessExpiresAtKey, &data.accessExpiresAt},
  };
  // co_await is not allowed inside a catch handler, so the failure is kept here and the clean-up
  // runs after the loop.
  std::exception_ptr failure;
  for (const auto& [key, value] : writes) {
    try {
      Future<void> written = vault->write(key, *value);
      co_await written;
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  if (failure == nullptr) co_return;
  // No half-written session stays behind; the clean-up's own failure is not the caller's news.
  try {
    // Calls the coroutine directly because this store still occupies the queue: waiting here for a
    // queued clear would never end, as that clear could start only after the store had settled.
    Future<void> cleared = clearSessionNow(vault);
    co_await cleared;
  } catch (...) {
  }
  std::rethrow_exception(failure);
}

Future<void> ChainedSessionVault::clearSessionNow(SecureVault* vault) {
  // Removes one key at a time, and the first failure ends the loop and reaches the caller, leaving
  // the later keys untouched.
  for (const char* key : kSessionKeys) {
    Future<void> removed = vault->remove(key);
    co_await removed;
  }
}

std::string makeUuidV4() {
  auto bytes = base::crypto::randomBytes(16);
  if (!bytes) throw std::runtime_error(bytes.error().message());
  auto& b = *bytes;
  // Sets the version: the high half of byte 6 becomes 4, so 0xab turns into 0x4b.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  // Sets the variant: the top two bits of byte 8 become 10, so 0xff turns into 0xbf and the digit
  // is one of 8, 9, a or b.
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  std::string hex = base::crypto::hexEncode(b.data(), b.size());
  // The 16 bytes give 32 digits, cut into groups of 8, 4, 4, 4 and 12, which with four hyphens
  // makes 36 characters. Byte 6 starts at digit 12, so the version leads the third group.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

}  // namespace secure_storage

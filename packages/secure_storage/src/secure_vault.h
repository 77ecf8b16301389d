#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/async/future.h"
#include "base/async/serial_queue.h"

namespace secure_storage {

// The local device id, kept in a plain file rather than in the secret service.
inline constexpr char kLocalDeviceIdKey[] = "vt_local_device_id";
inline constexpr char kRefreshTokenKey[] = "vt_refresh_token";
inline constexpr char kAccessTokenKey[] = "vt_access_token";
inline constexpr char kRefreshExpiresAtKey[] = "vt_refresh_expires_at";
inline constexpr char kAccessExpiresAtKey[] = "vt_access_expires_at";

// The keys clearSession removes, in the order it removes them. Besides the legacy session they
// hold the browser sign-in's pending state, the pending e-mail trial and the runtime-bundle
// cache, none of which the next account may inherit.
inline constexpr std::array<const char*, 8> kSessionKeys = {
    "vt_refresh_token",
    "vt_access_token",
    "vt_access_expires_at",
    "vt_refresh_expires_at",
    "vt_mobile_auth_pending_state",
    "vt_mobile_auth_pending_code_verifier",
    "vt_email_trial_pending_v1",
    "vantorell.vpn.last_runtime_bundle",
};

// The legacy session, values exactly as stored (expiries are the texts storeSession was given).
struct SessionData {
  std::string refreshToken;
  std::string accessToken;
  std::string refreshExpiresAt;
  std::string accessExpiresAt;
  friend bool operator==(const SessionData&, const SessionData&) = default;
};

// The secret service failed (not running, locked, refused). Passed on unchanged, never retried.
class SecureStorageException : public std::runtime_error {
 public:
  SecureStorageException(std::string code, const std::string& message)
      : std::runtime_error(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// The device-id file could not be used. path() is empty when no path could be formed.
class FileSystemException : public std::runtime_error {
 public:
  FileSystemException(const std::string& message, std::string path)
      : std::runtime_error(message), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The client's one persistent store: one text value under one text key. Every operation runs
// on the loop and completes later; none blocks.
class SecureVault {
 public:
  virtual ~SecureVault() = default;

  virtual base::async::Future<std::optional<std::string>> read(const std::string& key) = 0;
  virtual base::async::Future<void> write(const std::string& key, const std::string& value) = 0;
  // `delete` of the store; a missing key is no error.
  virtual base::async::Future<void> remove(const std::string& key) = 0;

  // The legacy session operations, one after another in the order they were called.
  virtual base::async::Future<std::optional<SessionData>> readSession() = 0;
  virtual base::async::Future<void> storeSession(std::string accessExpiresAt,
                                                 std::string accessToken,
                                                 std::string refreshExpiresAt,
                                                 std::string refreshToken) = 0;
  virtual base::async::Future<void> clearSession() = 0;

  virtual base::async::Future<std::string> getOrCreateDeviceId() = 0;
};

// The legacy session operations built on a store's own read, write and delete, serialised on
// one chain: each starts after the previous one has settled, and a failure reaches only its
// own caller.
class ChainedSessionVault : public SecureVault {
 public:
  base::async::Future<std::optional<SessionData>> readSession() override;
  base::async::Future<void> storeSession(std::string accessExpiresAt, std::string accessToken,
                                         std::string refreshExpiresAt,
                                         std::string refreshToken) override;
  base::async::Future<void> clearSession() override;

 private:
  static base::async::Future<std::optional<SessionData>> readSessionNow(SecureVault* vault);
  static base::async::Future<void> storeSessionNow(SecureVault* vault, SessionData data);
  static base::async::Future<void> clearSessionNow(SecureVault* vault);

  base::async::SerialQueue sessionOps_;
};

// A random version-4 UUID in lower case, from the secure random source.
std::string makeUuidV4();

}  // namespace secure_storage

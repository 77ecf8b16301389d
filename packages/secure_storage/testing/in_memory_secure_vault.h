#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packages/secure_storage/src/secure_vault.h"

namespace secure_storage::fakes {

// A vault for tests: values in a map, every operation recorded in call order, and any chosen
// operation on a chosen key made to fail or to hang until released.
//
// Recorded forms: "read KEY", "write KEY=VALUE", "delete KEY", "readSession", "storeSession",
// "clearSession", "getOrCreateDeviceId". The session operations also record the reads, writes
// and deletions they are made of.
class InMemorySecureVault final : public ChainedSessionVault {
 public:
  enum class Op { kRead, kWrite, kDelete, kDeviceId };

  base::async::Future<std::optional<std::string>> read(const std::string& key) override;
  base::async::Future<void> write(const std::string& key, const std::string& value) override;
  base::async::Future<void> remove(const std::string& key) override;
  base::async::Future<std::optional<SessionData>> readSession() override;
  base::async::Future<void> storeSession(std::string accessExpiresAt, std::string accessToken,
                                         std::string refreshExpiresAt,
                                         std::string refreshToken) override;
  base::async::Future<void> clearSession() override;
  base::async::Future<std::string> getOrCreateDeviceId() override;

  // Makes `op` on `key` fail with `error` (a SecureStorageException by default), `times` times
  // (every time when negative).
  void failOn(Op op, const std::string& key, std::exception_ptr error = nullptr, int times = -1);
  // Makes `op` on `key` wait until release(); the operation takes effect when released.
  void hangOn(Op op, const std::string& key);
  // Lets every waiting operation go on, in the order they arrived, and stops hanging new ones.
  void release();
  size_t hungCount() const { return hung_.size(); }

  // Sets a value without recording it.
  void seed(const std::string& key, const std::string& value) { values_[key] = value; }
  std::optional<std::string> value(const std::string& key) const;
  const std::map<std::string, std::string>& values() const { return values_; }

  const std::vector<std::string>& operations() const { return operations_; }
  void clearOperations() { operations_.clear(); }

 private:
  struct Fault {
    Op op;
    std::string key;
    std::exception_ptr error;
    int times;
  };
  struct Hung {
    base::async::Completer<void> gate;
  };
  // The fault for this operation, if any (consuming one of its times).
  std::exception_ptr takeFault(Op op, const std::string& key);
  bool hangs(Op op, const std::string& key) const;
  // Ready at once unless the operation hangs; failed when a fault is set.
  base::async::Future<void> gate(Op op, const std::string& key);
  static base::async::Future<std::optional<std::string>> readAfter(InMemorySecureVault* vault,
                                                                   base::async::Future<void> gate,
                                                                   std::string key);
  static base::async::Future<void> applyAfter(InMemorySecureVault* vault,
                                              base::async::Future<void> gate, std::string key,
                                              std::optional<std::string> value);
  static base::async::Future<std::string> deviceIdAfter(InMemorySecureVault* vault,
                                                        base::async::Future<void> gate);

  std::map<std::string, std::string> values_;
  std::vector<std::string> operations_;
  std::vector<Fault> faults_;
  std::vector<std::pair<Op, std::string>> hangs_;
  std::vector<base::async::Completer<void>> hung_;
};

}  // namespace secure_storage::fakes

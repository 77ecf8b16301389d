#pragma once

// The user's private servers and the selected one, kept as one record in secure storage on this
// device. Every operation reads the whole record afresh and, when it changes something, writes
// it back whole; operations run strictly one after another. A damaged record is never repaired
// or dropped on its own: only resetDamaged, which the user asks for, sets it aside.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/async/serial_queue.h"
#include "base/state/providers.h"
#include "client/src/features/private_servers/domain/private_server_profile.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::private_servers {

// The record could not be read or written, does not pass its checks, or holds no profile with
// the id given. The text is the same for every cause; the cause tells a failing vault from a
// damaged record, which the user may set aside.
class PrivateServerStorageException : public std::runtime_error {
 public:
  enum class Cause { vault, damagedRecord, unknownProfile };
  explicit PrivateServerStorageException(Cause cause);
  Cause cause() const { return cause_; }
  bool recordDamaged() const { return cause_ == Cause::damagedRecord; }

 private:
  Cause cause_;
};

// A 31st profile, or a record over its size limit.
class PrivateServerLimitException : public std::runtime_error {
 public:
  PrivateServerLimitException();
};

// The stored form of the profiles and the selected one, as the repository writes it under
// `PrivateServerRepository::kRecordKey`.
std::string encodePrivateServerRecord(const std::vector<PrivateServerProfile>& profiles,
                                      const std::optional<std::string>& selected);

class PrivateServerRepository {
 public:
  static constexpr const char* kRecordKey = "private_server_profiles_v1";
  static constexpr const char* kDamagedKey = "private_server_profiles_v1.damaged";
  static constexpr size_t kMaxProfiles = 30;
  static constexpr size_t kMaxRecordSize = 524288;

  explicit PrivateServerRepository(std::shared_ptr<secure_storage::SecureVault> vault);

  // The stored profiles in the order they were added.
  base::async::Future<std::vector<PrivateServerProfile>> list();
  base::async::Future<std::optional<PrivateServerProfile>> getSelected();
  // Selects a stored profile, or clears the selection; an id that is not stored fails.
  base::async::Future<void> select(std::optional<std::string> id);
  // Replaces the profile with the same id in place, or appends it.
  base::async::Future<void> save(PrivateServerProfile profile);
  // Removes the profile (an unknown id removes nothing) and clears the selection if it was it.
  base::async::Future<void> remove(std::string id);
  base::async::Future<void> rename(std::string id, std::string newName);
  // When the stored record fails its checks: keeps its text unchanged under kDamagedKey and
  // starts a new empty record. A record that reads well is left alone.
  base::async::Future<void> resetDamaged();

 private:
  struct Record {
    std::vector<PrivateServerProfile> profiles;
    std::optional<std::string> selected;
  };

  template <typename T>
  base::async::Future<T> serialized(std::function<base::async::Future<T>()> op) {
    return queue_.enqueue<T>(std::move(op));
  }
  base::async::Future<std::optional<std::string>> readRaw();
  base::async::Future<Record> read();
  base::async::Future<void> write(Record record);
  base::async::Future<void> store(std::string key, std::string value);

  base::async::Future<std::vector<PrivateServerProfile>> listNow();
  base::async::Future<std::optional<PrivateServerProfile>> getSelectedNow();
  base::async::Future<void> selectNow(std::optional<std::string> id);
  base::async::Future<void> saveNow(PrivateServerProfile profile);
  base::async::Future<void> removeNow(std::string id);
  base::async::Future<void> renameNow(std::string id, std::string newName);
  base::async::Future<void> resetDamagedNow();

  std::shared_ptr<secure_storage::SecureVault> vault_;
  base::async::SerialQueue queue_;
};

// The one repository, over the app's vault (watched).
extern const base::state::Provider<std::shared_ptr<PrivateServerRepository>>
    privateServerRepositoryProvider;

}  // namespace clientcore::private_servers

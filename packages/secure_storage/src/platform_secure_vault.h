#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/offload.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace engine {
class BinaryMessenger;
}

namespace secure_storage {

// The platform's secure storage: the desktop secret service behind the engine's plug-in.
class SecureStorage {
 public:
  virtual ~SecureStorage() = default;
  virtual base::async::Future<std::optional<std::string>> read(const std::string& key) = 0;
  virtual base::async::Future<void> write(const std::string& key, const std::string& value) = 0;
  virtual base::async::Future<void> remove(const std::string& key) = 0;
};

// Secure storage over the plug-in channel "vantorell/secure_storage". Its error
// "secure-storage-unavailable" (and any other error answer) becomes a SecureStorageException
// with the plug-in's code and message. Must be used on the loop that runs the engine.
std::shared_ptr<SecureStorage> makeChannelSecureStorage(engine::BinaryMessenger& messenger);

// Where the device-id file lives: "$XDG_DATA_HOME/vantorell/local_device_id" when that variable,
// trimmed, is an absolute path, else "$HOME/.local/share/vantorell/local_device_id". Throws a
// FileSystemException "Desktop HOME is unavailable" (empty path) when HOME is needed and unset
// or empty.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
std::string deviceIdFilePath(const EnvironmentReader& environment);

// The device-id file's own operations (blocking; the vault runs them on a worker). Reading gives
// the trimmed text or none; a symbolic link in the file's place, a file larger than 4 KiB or one
// that is not a regular file is a FileSystemException, text that is not UTF-8 a FormatException.
// Writing creates missing folders with mode 0700 and replaces the file through a temporary name
// (mode 0600, flushed, renamed).
std::optional<std::string> readDeviceIdFile(const std::string& path);
void writeDeviceIdFile(const std::string& path, const std::string& value);
void deleteDeviceIdFile(const std::string& path);

// The client's vault: every key in secure storage except the local device id, which lives in a
// plain file. Start-up makes one per process.
struct PlatformSecureVaultOptions {
  EnvironmentReader environment;             // the process environment when empty
  base::async::WorkerPool* files = nullptr;  // the shared pool when null
};

class PlatformSecureVault final : public ChainedSessionVault {
 public:
  using Options = PlatformSecureVaultOptions;
  explicit PlatformSecureVault(std::shared_ptr<SecureStorage> storage, Options options = Options());

  base::async::Future<std::optional<std::string>> read(const std::string& key) override;
  base::async::Future<void> write(const std::string& key, const std::string& value) override;
  base::async::Future<void> remove(const std::string& key) override;
  base::async::Future<std::string> getOrCreateDeviceId() override;

 private:
  struct DeviceIdMemo {
    std::optional<base::async::Future<std::string>> value;
  };
  static base::async::Future<std::string> resolveDeviceId(PlatformSecureVault* vault);
  base::async::Future<std::optional<std::string>> readFile();
  base::async::Future<void> writeFile(std::string value);
  base::async::Future<void> deleteFile();

  std::shared_ptr<SecureStorage> storage_;
  EnvironmentReader environment_;
  base::async::WorkerPool* files_;
  std::shared_ptr<DeviceIdMemo> memo_ = std::make_shared<DeviceIdMemo>();
};

}  // namespace secure_storage

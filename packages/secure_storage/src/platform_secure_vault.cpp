/*
 * Keeps the local device id in a private file and hands all other keys to secure storage. The file
 * work runs on a worker pool, and the path is worked out from the environment anew for each file
 * operation. The device id is also remembered as a future, which lets callers that arrive during
 * its creation share one resolution. Writing the id replaces that memo and deleting it clears the
 * memo, in both cases only once the file operation has succeeded.
 */
#include "packages/secure_storage/src/platform_secure_vault.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/async/errors.h"
#include "base/fs/state_file.h"
#include "base/text/text.h"

namespace secure_storage {

using base::async::Future;

namespace {

// The limit is inclusive: a file of 4096 bytes is read, one of 4097 is refused.
constexpr size_t kDeviceIdFileLimit = 4096;

// An unset variable gives nullopt and one set to nothing gives an empty string. The text is copied
// because getenv returns a pointer into the environment, which a later change may invalidate.
std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// "/data/vantorell/local_device_id" gives "/data/vantorell". The path needs a slash, which both
// forms built by deviceIdFilePath have.
std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A symbolic link where the file belongs is refused rather than followed or replaced.
void refuseLinkInPlace(const std::string& path) {
  struct stat st {};
  // lstat describes the link itself, where stat would describe its target. A failure here is no
  // refusal, since a missing file is the normal case before the first write.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    throw FileSystemException("Device id file is a symbolic link", path);
  }
  if (!S_ISREG(st.st_mode)) throw FileSystemException("Device id file is not a regular file", path);
}

}  // namespace

std::string deviceIdFilePath(const EnvironmentReader& environment) {
  if (auto xdg = environment("XDG_DATA_HOME")) {
    std::string trimmed(base::text::trimSpace(*xdg));
    // A relative value such as "data" is ignored like a blank one, and the path falls back to
    // HOME.
    if (!trimmed.empty() && trimmed.front() == '/') return trimmed + "/vantorell/local_device_id";
  }
  auto home = environment("HOME");
  if (!home || home->empty()) throw FileSystemException("Desktop HOME is unavailable", "");
  // Unlike the data home, HOME is used exactly as given, blanks included.
  return *home + "/.local/share/vantorell/local_device_id";
}

std::optional<std::string> readDeviceIdFile(const std::string& path) {
  refuseLinkInPlace(path);
  auto text = base::fs::readWholePrivateFile(path, kDeviceIdFileLimit);
  if (!text) {
    // Only a missing file means "no id yet"; any other failure must throw, or getOrCreateDeviceId
    // would take an unreadable id for an absent one and replace it.
    if (text.error().isNotFound()) return std::nullopt;
    throw FileSystemException(text.error().message(), path);
  }
  if (!base::text::validUtf8(*text)) {
    throw base::async::FormatException("Device id file is not valid UTF-8");
  }
  std::string trimmed(base::text::trimSpace(*text));
  // A blank file counts as no id, so the next resolution writes a new one over it.
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

void writeDeviceIdFile(const std::string& path, const std::string& value) {
  refuseLinkInPlace(path);
  // The folder has to exist before the finished file can be renamed into it.
  if (auto made = base::fs::makeDirs(parentOf(path), 0700); !made) {
    throw FileSystemException(made.error().message(), path);
  }
  if (auto written = base::fs::writeFileAtomically(path, value, 0600); !written) {
    throw FileSystemException(written.error().message(), path);
  }
}

void deleteDeviceIdFile(const std::string& path) {
  auto removed = base::fs::removeFile(path);
  // A missing file counts as deleted, so removing the id twice succeeds.
  if (!removed && !removed.error().isNotFound()) {
    throw FileSystemException(removed.error().message(), path);
  }
}

PlatformSecureVault::PlatformSecureVault(std::shared_ptr<SecureStorage> storage, Options options)
    : storage_(std::move(storage)),
      environment_(options.environment ? std::move(options.environment) : processEnvironment),
      files_(options.files != nullptr ? options.files : &base::async::WorkerPool::shared()) {}

Future<std::optional<std::string>> PlatformSecureVault::read(const std::string& key) {
  if (key == kLocalDeviceIdKey) return readFile();
  return storage_->read(key);
}

Future<void> PlatformSecureVault::write(const std::string& key, const std::string& value) {
  if (key == kLocalDeviceIdKey) return writeFile(value);
  return storage_->write(key, value);
}

Future<void> PlatformSecureVault::remove(const std::string& key) {
  if (key == kLocalDeviceIdKey) return deleteFile();
  return storage_->remove(key);
}

Future<std::optional<std::string>> PlatformSecureVault::readFile() {
  // The worker's function gets its own copy of the reader and so never touches the vault from the
  // worker.
  auto environment = environment_;
  return base::async::offload(
      *files_, [environment] { return readDeviceIdFile(deviceIdFilePath(environment)); });
}

// The value is taken by copy because a coroutine keeps its parameters in its frame, while a
// reference could dangle once the coroutine suspends.
Future<void> PlatformSecureVault::writeFile(std::string value) {
  auto environment = environment_;
  Future<void> written = base::async::offload(
      *files_, [environment, value] { writeDeviceIdFile(deviceIdFilePath(environment), value); });
  co_await written;
  // Reached only if the write succeeded; a failed one throws at the co_await and leaves the memo
  // as it was. During a resolution this swaps the pending future for a ready one with the same id.
  memo_->value = Future<std::string>::ready(value);
}

Future<void> PlatformSecureVault::deleteFile() {
  auto environment = environment_;
  Future<void> removed = base::async::offload(
      *files_, [environment] { deleteDeviceIdFile(deviceIdFilePath(environment)); });
  co_await removed;
  memo_->value.reset();
}

Future<std::string> PlatformSecureVault::getOrCreateDeviceId() {
  if (memo_->value) return *memo_->value;
  Future<std::string> resolution = resolveDeviceId(this);
  // Stored while still pending, so that a second caller joins this resolution instead of creating
  // a competing id.
  memo_->value = resolution;
  // A failed resolution is forgotten so that the next call starts over; callers already waiting
  // still receive the failure.
  resolution.onComplete([memo = std::weak_ptr<DeviceIdMemo>(memo_), resolution] {
    auto held = memo.lock();
    // The comparison protects a newer memo: if a write has replaced the value meanwhile, this
    // failure must not erase it.
    if (held && resolution.hasError() && held->value && *held->value == resolution) {
      held->value.reset();
    }
  });
  return resolution;
}

Future<std::string> PlatformSecureVault::resolveDeviceId(PlatformSecureVault* vault) {
  Future<std::optional<std::string>> stored = vault->read(kLocalDeviceIdKey);
  std::optional<std::string> existing = co_await stored;
  if (existing) {
    std::string trimmed(base::text::trimSpace(*existing));
    if (!trimmed.empty()) co_return trimmed;
  }
  std::string id = makeUuidV4();
  Future<void> written = vault->write(kLocalDeviceIdKey, id);
  // The id is returned only after it has been stored. If the write fails, the resolution fails
  // too, and no caller gets an id that a later run could not read back.
  co_await written;
  co_return id;
}

}  // namespace secure_storage

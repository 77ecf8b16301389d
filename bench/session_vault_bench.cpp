// What restoring a stored session and persisting a sign-in cost against gnome-keyring on a
// private session bus: median and p95 over 50 runs, and the secret-service calls each makes.
// Start-up gives restore 3 s.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "client/src/features/session/data/session_repository.h"
#include "packages/secure_storage/testing/keyring_session.h"

namespace {

using base::async::Future;
using secure_storage::SecureStorage;

// Counts every call that reaches the secret service.
class CountingStorage final : public SecureStorage {
 public:
  explicit CountingStorage(std::shared_ptr<SecureStorage> inner) : inner_(std::move(inner)) {}
  Future<std::optional<std::string>> read(const std::string& key) override {
    // Counted before forwarding, so a call that later fails is included as well.
    ++calls;
    return inner_->read(key);
  }
  Future<void> write(const std::string& key, const std::string& value) override {
    ++calls;
    return inner_->write(key, value);
  }
  Future<void> remove(const std::string& key) override {
    ++calls;
    return inner_->remove(key);
  }
  int calls = 0;

 private:
  std::shared_ptr<SecureStorage> inner_;
};

struct Figures {
  std::vector<double> ms;
  // Holds the latest run's count, since each run overwrites it; it is neither a sum nor an
  // average.
  int callsPerRun = 0;
};

// Takes its own copy because it sorts the samples. There must be at least one: an empty vector
// would make the index and back() invalid.
void print(const char* name, Figures f) {
  std::sort(f.ms.begin(), f.ms.end());
  // With an even count this is the upper of the two middle samples: for 50 runs, index 25.
  double median = f.ms[f.ms.size() / 2];
  // Adding 0.5 before the cast rounds to the nearest index: for 50 runs, 0.95 * 49 + 0.5 = 47.05,
  // so index 47, the third largest sample.
  double p95 = f.ms[static_cast<size_t>(0.95 * static_cast<double>(f.ms.size() - 1) + 0.5)];
  std::printf("%-22s runs=%zu median_ms=%.2f p95_ms=%.2f max_ms=%.2f vault_calls=%d\n", name,
              f.ms.size(), median, p95, f.ms.back(), f.callsPerRun);
}

// The index goes into three of the strings, so successive runs store different values.
clientcore::session::SessionRecord record(int i) {
  using namespace std::chrono;
  auto base = time_point_cast<microseconds>(system_clock::now());
  return {"access-" + std::to_string(i),  "refresh-" + std::to_string(i), base + hours(1),
          base + hours(24 * 30),          "session-" + std::to_string(i), "device-1",
          std::vector<std::string>{"vpn"}};
}

}  // namespace

int main(int argc, char** argv) {
  secure_storage::fakes::enterPrivateSecretServiceSession(argc, argv);
  if (!secure_storage::fakes::startKeyring()) {
    std::fprintf(stderr, "no keyring\n");
    return 1;
  }
  secure_storage::fakes::SecureStorageBed bed;
  // Kept under its concrete type so the loop can read the counter of the same object the vault
  // uses.
  auto storage = std::make_shared<CountingStorage>(bed.makeStorage());
  auto vault = std::make_shared<secure_storage::PlatformSecureVault>(storage);
  clientcore::session::SessionRepository::Dependencies deps;
  deps.vault = vault;
  deps.log = [](std::string_view) {};
  auto repository = clientcore::session::SessionRepository::create(std::move(deps));

  constexpr int kRuns = 50;
  Figures persist, restore;
  for (int i = 0; i < kRuns; ++i) {
    // The counter runs on for the whole process, so each phase takes the difference from its own
    // starting value.
    int before = storage->calls;
    auto start = std::chrono::steady_clock::now();
    auto stored = repository->_persistSession(record(i), repository->generation(),
                                              clientcore::session::StoredAuthMethod::browserAuth);
    // The wait for the result is part of the measured time. hasError() is asked only once settle()
    // has succeeded.
    if (!bed.settle(stored) || stored.hasError()) {
      std::fprintf(stderr, "persist failed\n");
      return 1;
    }
    persist.ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    persist.callsPerRun = storage->calls - before;

    before = storage->calls;
    start = std::chrono::steady_clock::now();
    auto restored = repository->restore();
    // The persist just above stored a session, so an empty result counts as a failure too.
    if (!bed.settle(restored) || restored.hasError() || !restored.value()) {
      std::fprintf(stderr, "restore failed\n");
      return 1;
    }
    restore.ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    restore.callsPerRun = storage->calls - before;
  }
  print("persist (sign-in)", persist);
  print("restore", restore);
  return 0;
}

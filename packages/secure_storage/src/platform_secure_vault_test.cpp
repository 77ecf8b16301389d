/*
 * Checks the path rules, the handling of the device-id file and the routing of keys, with real
 * files in a temporary folder and secure storage replaced by a map in memory. Vaults read their
 * environment from a map in the fixture that counts lookups, which shows whether the id file was
 * consulted. Operations settle when the fake loop is drained, so a test starts them, drains, and
 * then looks at the futures, the files and the recorded calls.
 */
#include "packages/secure_storage/src/platform_secure_vault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"

namespace secure_storage {
namespace {

using base::async::FakeEventLoop;
using base::async::Future;
using testing::ElementsAre;
namespace fs = std::filesystem;

// Secure storage in memory that records the keys it is asked about.
class RecordingStorage final : public SecureStorage {
 public:
  Future<std::optional<std::string>> read(const std::string& key) override {
    // Recorded before the refusal check, so refused calls appear in the list as well.
    calls.push_back("read " + key);
    if (refuse) return Future<std::optional<std::string>>::failed(refusal());
    auto it = values.find(key);
    return Future<std::optional<std::string>>::ready(
        it == values.end() ? std::nullopt : std::optional(it->second));
  }
  Future<void> write(const std::string& key, const std::string& value) override {
    calls.push_back("write " + key);
    if (refuse) return Future<void>::failed(refusal());
    values[key] = value;
    return Future<void>::ready();
  }
  Future<void> remove(const std::string& key) override {
    calls.push_back("delete " + key);
    if (refuse) return Future<void>::failed(refusal());
    values.erase(key);
    return Future<void>::ready();
  }
  static std::exception_ptr refusal() {
    return std::make_exception_ptr(SecureStorageException("secure-storage-unavailable", "locked"));
  }

  std::map<std::string, std::string> values;
  std::vector<std::string> calls;
  // Can be switched on in the middle of a test, because the vault and the fixture share this
  // object.
  bool refuse = false;
};

// Gives each test its own folder, environment and storage, so that no id carries over from one
// test to another.
class DeviceIdFileTest : public testing::Test {
 protected:
  DeviceIdFileTest() {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/vault-test-XXXXXX";
    root_ = mkdtemp(dir);
    env_["XDG_DATA_HOME"] = root_.string();
  }
  ~DeviceIdFileTest() override { fs::remove_all(root_); }

  // Each vault starts with an empty memo but shares the folder and storage with the others, so a
  // second vault behaves like a later run of the program.
  std::unique_ptr<PlatformSecureVault> makeVault() {
    PlatformSecureVault::Options options;
    options.environment = [this](const char* name) -> std::optional<std::string> {
      // Working out the path asks for XDG_DATA_HOME once and for HOME only as a fallback. With the
      // data home set, as the constructor does, one lookup therefore stands for one file
      // operation.
      ++lookups_;
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    return std::make_unique<PlatformSecureVault>(storage_, options);
  }
  fs::path idFile() const { return root_ / "vantorell" / "local_device_id"; }
  void writeIdFile(const std::string& text) {
    fs::create_directories(idFile().parent_path());
    // Binary mode keeps the bytes as given, which the blank and non-UTF-8 cases depend on.
    std::ofstream(idFile(), std::ios::binary) << text;
  }
  std::string readIdFile() const {
    std::ifstream in(idFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  template <typename T>
  T await(const Future<T>& f) {
    // The loop is drained first because a future still waiting on a worker has no value to give.
    EXPECT_TRUE(loop_.drain());
    if constexpr (std::is_void_v<T>) {
      f.value();
    } else {
      return f.value();
    }
  }

  FakeEventLoop loop_;
  fs::path root_;
  std::map<std::string, std::string> env_;
  int lookups_ = 0;
  std::shared_ptr<RecordingStorage> storage_ = std::make_shared<RecordingStorage>();
};

TEST(DeviceIdPathTest, FollowsTheDataHomeRules) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string want;
  };
  // Each row gives both variables and the expected path. The second shows the trimming: "  /data/x
  // \t" becomes "/data/x", which starts with a slash and so wins over HOME.
  const Case cases[] = {
      {"absolute data home", "/data", "/home/u", "/data/vantorell/local_device_id"},
      {"blanks around it", "  /data/x \t", "/home/u", "/data/x/vantorell/local_device_id"},
      {"relative data home", "data", "/home/u", "/home/u/.local/share/vantorell/local_device_id"},
      {"unset data home", std::nullopt, "/home/u",
       "/home/u/.local/share/vantorell/local_device_id"},
      {"blank data home", "   ", "/home/u", "/home/u/.local/share/vantorell/local_device_id"},
      {"home kept untrimmed", std::nullopt, " /h ", " /h /.local/share/vantorell/local_device_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Any name other than XDG_DATA_HOME is answered with the HOME value, which is enough because
    // the path needs only these two.
    auto env = [&](const char* name) -> std::optional<std::string> {
      return std::string(name) == "XDG_DATA_HOME" ? c.xdg : c.home;
    };
    EXPECT_EQ(deviceIdFilePath(env), c.want);
  }
  // An unset and an empty HOME must fail alike. The relative data home "rel" is what forces the
  // fallback to HOME.
  for (std::optional<std::string> home : {
           std::optional<std::string>(),
           std::optional(std::string()),
       }) {
    auto env = [&](const char* name) -> std::optional<std::string> {
      return std::string(name) == "XDG_DATA_HOME" ? std::optional<std::string>("rel") : home;
    };
    try {
      deviceIdFilePath(env);
      ADD_FAILURE() << "expected a file-system error";
    } catch (const FileSystemException& e) {
      EXPECT_STREQ(e.what(), "Desktop HOME is unavailable");
      EXPECT_EQ(e.path(), "");
    }
  }
}

TEST_F(DeviceIdFileTest, CreatesOnceAndRemembers) {
  auto vault = makeVault();
  auto first = vault->getOrCreateDeviceId();
  // The loop has not been drained between the two calls, so this one finds the first still pending
  // in the memo.
  auto second = vault->getOrCreateDeviceId();
  EXPECT_TRUE(first == second) << "a caller arriving during the resolution shares it";
  std::string id = await(first);
  EXPECT_THAT(id, testing::MatchesRegex("[0-9a-f-]{36}"));
  EXPECT_EQ(readIdFile(), id) << "exactly the id, no line end";
  // The read works out the path and finds no file, then the write works it out again, which makes
  // two lookups.
  EXPECT_EQ(lookups_, 2) << "one read and one write of the file";
  EXPECT_EQ(await(vault->getOrCreateDeviceId()), id);
  EXPECT_EQ(lookups_, 2) << "a known id does not touch the file";
  EXPECT_TRUE(storage_->calls.empty()) << "the device id never reaches secure storage";

  struct stat st {};
  ASSERT_EQ(::stat(idFile().c_str(), &st), 0);
  // The mask drops the file-type bits, leaving only the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(idFile().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The new vault has no memo, so this id can only have come from the file.
  EXPECT_EQ(await(makeVault()->getOrCreateDeviceId()), id) << "a later run reads the same id";
}

TEST_F(DeviceIdFileTest, ReadsTheFileTrimmedAndReplacesBlanks) {
  writeIdFile("  kept-id\n");
  EXPECT_EQ(await(makeVault()->getOrCreateDeviceId()), "kept-id");
  EXPECT_EQ(await(makeVault()->read(kLocalDeviceIdKey)), "kept-id");

  // A file of blanks reads as no value, and the resolution then overwrites it with a fresh id of
  // 36 characters.
  writeIdFile(" \n\t ");
  auto vault = makeVault();
  EXPECT_EQ(await(vault->read(kLocalDeviceIdKey)), std::nullopt);
  std::string id = await(vault->getOrCreateDeviceId());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(readIdFile(), id);
}

TEST_F(DeviceIdFileTest, DeletingTheKeyMakesANewId) {
  auto vault = makeVault();
  std::string first = await(vault->getOrCreateDeviceId());
  await(vault->remove(kLocalDeviceIdKey));
  EXPECT_FALSE(fs::exists(idFile()));
  await(vault->remove(kLocalDeviceIdKey));  // a missing file is no error
  // Had the removal left the memo in place, this would return the first id again and no file would
  // be written.
  std::string second = await(vault->getOrCreateDeviceId());
  EXPECT_NE(first, second);
  EXPECT_EQ(readIdFile(), second);

  await(vault->write(kLocalDeviceIdKey, "written-id"));
  EXPECT_EQ(await(vault->getOrCreateDeviceId()), "written-id") << "a write sets the memo";
}

TEST_F(DeviceIdFileTest, AFailedResolutionIsNotRemembered) {
  // With neither variable set, no path can be formed and the first resolution must fail.
  env_.erase("XDG_DATA_HOME");
  auto vault = makeVault();
  auto failed = vault->getOrCreateDeviceId();
  EXPECT_TRUE(loop_.drain());
  try {
    std::rethrow_exception(failed.error());
  } catch (const FileSystemException& e) {
    EXPECT_STREQ(e.what(), "Desktop HOME is unavailable");
  }
  // The same vault sees the change because the path is worked out again on each attempt, and it
  // makes that attempt only if the failed future has left the memo.
  env_["HOME"] = root_.string();
  std::string id = await(vault->getOrCreateDeviceId());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(fs::exists(root_ / ".local/share/vantorell/local_device_id"));
}

// Each case puts something unusable where the file belongs, then tries a read, a resolution and a
// write on it.
TEST_F(DeviceIdFileTest, RefusesLinksOversizedFilesAndNonUtf8) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool formatError;
    bool writeFails;
  };
  // formatError selects the expected exception type. writeFails is true for the link and the
  // folder, which are refused before writing, and false for the oversized and non-UTF-8 files,
  // which are regular files that a write replaces without reading them.
  const Case cases[] = {
      {"a symbolic link in place",
       [this] {
         fs::create_directories(idFile().parent_path());
         std::ofstream(root_ / "elsewhere") << "target-id";
         fs::create_symlink(root_ / "elsewhere", idFile());
       },
       false, true},
      {"a file over 4 KiB", [this] { writeIdFile(std::string(4097, 'a')); }, false, false},
      {"a folder in place", [this] { fs::create_directories(idFile()); }, false, true},
      {"text that is not UTF-8", [this] { writeIdFile("id-\xff\xfe"); }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left behind. The link's target lies outside the folder and has
    // to be removed separately.
    fs::remove_all(root_ / "vantorell");
    fs::remove(root_ / "elsewhere");
    c.prepare();
    auto vault = makeVault();
    auto read = vault->read(kLocalDeviceIdKey);
    // The resolution has to fail along with the read; treating the bad file as absent would make
    // it write a new id there.
    auto resolved = vault->getOrCreateDeviceId();
    EXPECT_TRUE(loop_.drain());
    for (std::exception_ptr e : {read.error(), resolved.error()}) {
      ASSERT_NE(e, nullptr);
      try {
        std::rethrow_exception(e);
      } catch (const FileSystemException& fsError) {
        EXPECT_FALSE(c.formatError) << fsError.what();
        EXPECT_EQ(fsError.path(), idFile().string());
      } catch (const base::async::FormatException&) {
        EXPECT_TRUE(c.formatError);
      }
    }
    auto write = vault->write(kLocalDeviceIdKey, "new");
    EXPECT_TRUE(loop_.drain());
    EXPECT_EQ(write.hasError(), c.writeFails);
    // Only the link case creates this file, so the check is skipped for the others.
    if (fs::exists(root_ / "elsewhere")) {
      std::ifstream target(root_ / "elsewhere");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "target-id")
          << "nothing is written through the link";
    }
  }
  // The other side of the 4097-byte case above: the limit itself is still accepted.
  writeIdFile(std::string(4096, 'b'));
  EXPECT_EQ(await(makeVault()->read(kLocalDeviceIdKey)), std::string(4096, 'b'))
      << "exactly 4 KiB is still read";
}

TEST_F(DeviceIdFileTest, RoutesOtherKeysToSecureStorageAndPassesItsFailureOn) {
  auto vault = makeVault();
  await(vault->write("vt_x", "1"));
  EXPECT_EQ(await(vault->read("vt_x")), "1");
  await(vault->remove("vt_x"));
  EXPECT_THAT(storage_->calls, ElementsAre("write vt_x", "read vt_x", "delete vt_x"));
  // Other keys never cause the file's path to be worked out.
  EXPECT_EQ(lookups_, 0);

  storage_->refuse = true;
  auto read = vault->read("vt_x");
  // The clear shares the refusing storage, so its first delete fails.
  auto cleared = vault->clearSession();
  EXPECT_TRUE(loop_.drain());
  for (std::exception_ptr e : {read.error(), cleared.error()}) {
    try {
      std::rethrow_exception(e);
    } catch (const SecureStorageException& s) {
      EXPECT_EQ(s.code(), "secure-storage-unavailable");
      EXPECT_STREQ(s.what(), "locked");
    }
  }
  // The refresh token is the first key to be cleared. A clear that carried on after the failure
  // would have left a later key at the end of the list.
  EXPECT_EQ(storage_->calls.back(), "delete vt_refresh_token") << "no retry";
}

}  // namespace
}  // namespace secure_storage

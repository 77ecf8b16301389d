/*
 * Runs the private server repository over a fake vault and a hand-driven event loop, checking both
 * what callers get and the exact text left in storage. A test starts an operation, runs the loop
 * until idle and reads the result as a value or as a short word for the failure. Comparing the
 * stored record and the number of writes before and after shows that a refused operation changed
 * nothing. Failures and hangs are armed on the vault before the loop reaches the step they should
 * hit. The last test reads the repository through its providers instead of directly.
 */
#include "client/src/features/private_servers/data/private_server_repository.h"

#include <gtest/gtest.h>

#include "base/json/tokens.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/runtime/test_support.h"
#include "client/src/features/private_servers/application/private_server_selection.h"
#include "client/src/features/private_servers/testing/private_server_fakes.h"

namespace clientcore::private_servers {
namespace {

using base::async::Future;
using runtime::testing::parseJson;
using testing::idOf;
using testing::profile;

// An AmneziaWG configuration with its five optional texts at their longest: about 21 KB.
PrivateServerProfile bulky(int n) {
  JsonValue config = parseJson(R"({
    "private_key": "iFkt3jmBVo56TLYZRIxwp7JFPA1Kq6IZ4k5AyI9PMK5=",
    "public_key": "huyWukp0HfQdEduMHAcynNi7RUhNohNmG0nsKW4wr/Q=",
    "addresses": ["10.0.0.2/32"], "allowed_ips": ["0.0.0.0/0"],
    "header_protection_key": "vQJ78RcAKCw7RGYEVUrwyQl9uqg8NsldTcEamGqoi+I=",
    "s1": 20, "s2": 20, "s3": 30, "s4": 16, "h1": [1, 10], "h2": [11, 20], "h3": [100, 100],
    "h4": [200, 300], "random_trailers": true, "disable_cookies": false, "jc": 0,
    "content_padding_addition": [0, 16], "rekey_after_time": [1, 119], "rekey_timeout": [5, 5],
    "reject_after_time": [120, 180], "keepalive_timeout": [10, 10],
    "max_handshake_attempts": [20, 20], "persistent_keepalive": [25, 25]})");
  // The longest instructions the rules let through: 819 empty random tags, 4095 characters.
  std::string instruction;
  // Each tag is five characters, and 819 × 5 = 4095. The five texts add 20,475 characters to a
  // profile, so thirty profiles would need over 614,250 bytes, more than the 524,288 a record may
  // have. The size limit is thus met before the limit of thirty profiles.
  for (int k = 0; k < 819; ++k) instruction += "<r 0>";
  for (const char* k : {"i1", "i2", "i3", "i4", "i5"})
    runtime::putMember(config, k, runtime::jsonString(instruction));
  // The id comes from n, so profiles with different numbers are separate entries; a repeated id
  // would replace a profile and the record would stop growing.
  return PrivateServerProfile(Instant(std::chrono::seconds(1766050200)), "vpn.example.com", 51820,
                              idOf(n), "Bulky", config, PrivateServerProtocol::amneziaWg);
}

class Repository : public testing::StoreTest {
 protected:
  // The repository works on the base fixture's vault, the same one that record(), writes() and
  // failNext() look at or steer.
  PrivateServerRepository repo_{vault_};

  template <typename T>
  T await(Future<T> f) {
    // Nothing proceeds until the loop runs, so it is run before the future is looked at. value()
    // rethrows a stored failure, which makes this the helper for operations expected to succeed;
    // use outcome() for the others.
    loop_.runUntilIdle();
    EXPECT_TRUE(f.isDone());
    return f.value();
  }

  // How the operation ended: "ok", "limit", "import:<member>" or "storage:<cause>".
  template <typename T>
  std::string outcome(Future<T> f) {
    loop_.runUntilIdle();
    // An operation that is stuck shows up as a mismatched word instead of blocking the test.
    if (!f.isDone()) return "pending";
    try {
      (void)f.value();
    } catch (const PrivateServerLimitException&) {
      return "limit";
    } catch (const PrivateServerImportException& e) {
      return "import:" + std::string(memberName(e.error()));
    } catch (const PrivateServerStorageException& e) {
      // The message is the same for each storage failure, so the cause can be told from cause()
      // and not from the text.
      EXPECT_STREQ(e.what(), "Private server secure storage unavailable");
      // Each cause returns its own word. A cause added to the enum needs a case here too, because
      // control that leaves the switch goes on to the final "ok".
      switch (e.cause()) {
        case PrivateServerStorageException::Cause::vault:
          return "storage:vault";
        case PrivateServerStorageException::Cause::damagedRecord:
          return "storage:damaged";
        case PrivateServerStorageException::Cause::unknownProfile:
          return "storage:unknown";
      }
    } catch (const std::exception& e) {
      return std::string("other:") + e.what();
    }
    return "ok";
  }

  // Keeps the order of the record, so comparing ids also checks positions.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& p : await(repo_.list())) out.push_back(p.id());
    return out;
  }
};

TEST_F(Repository, NoRecordThenFirstSave) {
  EXPECT_TRUE(await(repo_.list()).empty());
  EXPECT_FALSE(await(repo_.getSelected()).has_value());
  // Reading an absent record gives an empty list and no selection, and does not create the record.
  EXPECT_EQ(writes(), 0u);
  EXPECT_EQ(outcome(repo_.save(profile(1, "Home"))), "ok");
  // Compares the whole text: the member order is fixed, and a missing selection is written out as
  // null.
  EXPECT_EQ(record(), R"({"schema":1,"profiles":[)" +
                          base::json::writeLiteral(profile(1, "Home").toJson()) +
                          R"(],"selected_profile_id":null})");
}

TEST_F(Repository, SaveAppendsReplacesInPlaceAndStopsAtThirty) {
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(outcome(repo_.save(profile(n))), "ok");
  ASSERT_EQ(outcome(repo_.select(idOf(2))), "ok");
  // Saving a known id replaces that profile where it stands. It stays second of three, and the
  // selection survives because it refers to the id.
  ASSERT_EQ(outcome(repo_.save(profile(2, "Changed"))), "ok");
  EXPECT_EQ(ids(), (std::vector<std::string>{idOf(1), idOf(2), idOf(3)}));
  EXPECT_EQ(await(repo_.list())[1].name(), "Changed");
  EXPECT_EQ(await(repo_.getSelected())->id(), idOf(2));

  for (int n = 4; n <= 30; ++n) ASSERT_EQ(outcome(repo_.save(profile(n))), "ok");
  const std::string thirty = record();
  const size_t writesBefore = writes();
  // The thirty-first id is refused before anything is written, so both the write count and the
  // text stay as they were.
  EXPECT_EQ(outcome(repo_.save(profile(31))), "limit");
  EXPECT_EQ(writes(), writesBefore);
  EXPECT_EQ(record(), thirty);
  // A full record still accepts a profile whose id it already holds, since the count stays at
  // thirty.
  EXPECT_EQ(outcome(repo_.save(profile(30, "Replaced"))), "ok");
  EXPECT_EQ(await(repo_.list()).back().name(), "Replaced");
  EXPECT_EQ(await(repo_.list()).size(), 30u);
}

TEST_F(Repository, OversizeRecordIsRefusedWithNothingWritten) {
  int saved = 0;
  std::string last;
  for (int n = 1; n <= 30; ++n) {
    last = outcome(repo_.save(bulky(n)));
    if (last != "ok") break;
    ++saved;
  }
  // Too many bytes and too many profiles are reported alike. Stopping short of thirty saves is
  // what shows that the size was the reason here.
  EXPECT_EQ(last, "limit");
  EXPECT_LT(saved, 30);
  // One write for each accepted save and none for the refused one.
  EXPECT_EQ(writes(), static_cast<size_t>(saved));
  EXPECT_LE(record().size(), PrivateServerRepository::kMaxRecordSize);
  EXPECT_EQ(await(repo_.list()).size(), static_cast<size_t>(saved));
}

TEST_F(Repository, DeleteAndSelection) {
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(outcome(repo_.save(profile(n))), "ok");
  ASSERT_EQ(outcome(repo_.select(idOf(2))), "ok");
  // Removing the selected profile clears the selection in the same operation, so the record never
  // names a profile it lacks.
  EXPECT_EQ(outcome(repo_.remove(idOf(2))), "ok");
  EXPECT_FALSE(await(repo_.getSelected()).has_value());
  // The expected ending is 29 characters long; if the literal changes, the number must change with
  // it.
  EXPECT_EQ(record().substr(record().size() - 29), R"(],"selected_profile_id":null})");

  ASSERT_EQ(outcome(repo_.select(idOf(1))), "ok");
  // Removing some other profile leaves the selection alone.
  EXPECT_EQ(outcome(repo_.remove(idOf(3))), "ok");
  EXPECT_EQ(await(repo_.getSelected())->id(), idOf(1));

  const std::string before = record();
  const size_t writesBefore = writes();
  // Removing an unknown id succeeds, whereas selecting one is an error: after a removal the
  // profile is absent either way, but a selection has to point at something.
  EXPECT_EQ(outcome(repo_.remove(idOf(9))), "ok");
  EXPECT_EQ(writes(), writesBefore + 1);  // rewritten though nothing was removed
  EXPECT_EQ(record(), before);
  EXPECT_EQ(ids(), std::vector<std::string>{idOf(1)});

  EXPECT_EQ(outcome(repo_.select(idOf(9))), "storage:unknown");
  EXPECT_EQ(record(), before);
  EXPECT_EQ(outcome(repo_.select(std::nullopt)), "ok");
  EXPECT_FALSE(await(repo_.getSelected()).has_value());
}

TEST_F(Repository, Rename) {
  ASSERT_EQ(outcome(repo_.save(profile(1, "Home"))), "ok");
  const std::string before = record();
  const size_t writesBefore = writes();
  // A name of spaces is empty once trimmed and is refused as an invalid field. An unknown id is a
  // storage error instead. Neither reaches the vault's write.
  EXPECT_EQ(outcome(repo_.rename(idOf(1), "   ")), "import:invalidField");
  EXPECT_EQ(outcome(repo_.rename(idOf(7), "Office")), "storage:unknown");
  EXPECT_EQ(writes(), writesBefore);
  EXPECT_EQ(record(), before);
  EXPECT_EQ(outcome(repo_.rename(idOf(1), "  Office ")), "ok");
  const auto renamed = await(repo_.list()).at(0);
  EXPECT_EQ(renamed.name(), "Office");
  // Renaming keeps the rest of the profile, including its creation time; only the trimmed name is
  // new.
  EXPECT_EQ(renamed.createdAt(), profile(1).createdAt());
}

TEST_F(Repository, DamagedRecordsFailEveryOperation) {
  const std::string good = base::json::writeLiteral(profile(1).toJson());
  const std::string other = base::json::writeLiteral(profile(2).toJson());
  JsonValue badName = profile(1).toJson();
  // U+202E reverses the direction of the text after it and is not accepted in a name. It is put
  // into the JSON directly, so the damage is met when the record is read.
  runtime::testing::setMember(badName, "name", runtime::jsonString("a\u202Eb"));
  std::string thirtyOne;
  // The 31 ids all differ, so this list is not also a case of duplicate ids.
  for (int n = 1; n <= 31; ++n)
    thirtyOne += (n > 1 ? "," : "") + base::json::writeLiteral(profile(n).toJson());
  // The first field labels a failed check with its case. The second is the exact stored text,
  // compared again afterwards to show that nothing was repaired or trimmed on the way.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"schema\":1,"},
      {"not an object", "[]"},
      {"schema 2", R"({"schema":2,"profiles":[],"selected_profile_id":null})"},
      {"schema as text", R"({"schema":"1","profiles":[],"selected_profile_id":null})"},
      {"no schema", R"({"profiles":[],"selected_profile_id":null})"},
      {"extra member", R"({"schema":1,"profiles":[],"selected_profile_id":null,"x":1})"},
      {"profiles as object", R"({"schema":1,"profiles":{},"selected_profile_id":null})"},
      {"selection as number", R"({"schema":1,"profiles":[],"selected_profile_id":5})"},
      {"31 profiles", R"({"schema":1,"profiles":[)" + thirtyOne + "]}"},
      {"two profiles with one id", R"({"schema":1,"profiles":[)" + good + "," + good + "]}"},
      {"selection naming no profile",
       R"({"schema":1,"profiles":[)" + good + R"(],"selected_profile_id":")" + idOf(5) + "\"}"},
      {"profile that fails a check",
       R"({"schema":1,"profiles":[)" + base::json::writeLiteral(badName) + "]}"},
      {"profile not an object", R"({"schema":1,"profiles":[1]})"},
      {"over 524,288 bytes",
       R"({"schema":1,"profiles":[],"selected_profile_id":")" + std::string(524288, 'x') + "\"}"},
  };
  for (const auto& c : cases) {
    seedRecord(c.text);
    // Counted after seeding, so that placing the text cannot be mistaken for a write by the
    // repository.
    const size_t writesBefore = writes();
    EXPECT_EQ(outcome(repo_.list()), "storage:damaged") << c.what;
    EXPECT_EQ(outcome(repo_.getSelected()), "storage:damaged") << c.what;
    // Changing operations read the record first and stop at the damage. Even clearing the
    // selection or saving a good profile does not overwrite it, which leaves the old text for
    // resetDamaged() to put aside.
    EXPECT_EQ(outcome(repo_.select(std::nullopt)), "storage:damaged") << c.what;
    EXPECT_EQ(outcome(repo_.save(profile(2))), "storage:damaged") << c.what;
    EXPECT_EQ(outcome(repo_.remove(idOf(1))), "storage:damaged") << c.what;
    EXPECT_EQ(outcome(repo_.rename(idOf(1), "New")), "storage:damaged") << c.what;
    EXPECT_EQ(writes(), writesBefore) << c.what;
    EXPECT_EQ(record(), c.text) << c.what;
  }
  // The same record shape with valid parts reads.
  seedRecord(R"({"schema":1,"profiles":[)" + good + "," + other + R"(],"selected_profile_id":")" +
             idOf(2) + "\"}");
  // The same repository object reads a valid record right after all the failures: it keeps no
  // memory of the damage.
  EXPECT_EQ(await(repo_.getSelected())->id(), idOf(2));
}

TEST_F(Repository, VaultFailures) {
  ASSERT_EQ(outcome(repo_.save(profile(1))), "ok");
  const std::string before = record();
  // A vault that cannot be read is reported differently from a record that can be read but is
  // damaged.
  failNext(Op::kRead);
  EXPECT_EQ(outcome(repo_.list()), "storage:vault");
  failNext(Op::kWrite);
  EXPECT_EQ(outcome(repo_.save(profile(2))), "storage:vault");
  // After a failed write both the stored text and the next list are the old ones, so the new
  // profile does not linger in memory.
  EXPECT_EQ(record(), before);
  EXPECT_EQ(ids(), std::vector<std::string>{idOf(1)});
}

TEST_F(Repository, OperationsRunOneAfterAnotherInCallOrder) {
  const std::string read = std::string("read ") + kKey;
  const std::string write = std::string("write ") + kKey;
  // The hang is armed before the calls. All three operations are then started without running the
  // loop, so their order can come from nothing but the order of the calls.
  vault_->hangOn(Op::kRead, kKey);
  Future<std::vector<PrivateServerProfile>> first = repo_.list();
  Future<void> second = repo_.save(profile(1));
  Future<std::vector<PrivateServerProfile>> third = repo_.list();
  loop_.runUntilIdle();
  // Only the first has started: the save waits for the list before reading.
  EXPECT_EQ(calls(), std::vector<std::string>{read});
  vault_->release();
  // Armed after the first hang is released and before the loop runs again, so the save's own write
  // is the step that gets caught.
  vault_->hangOn(Op::kWrite, kKey);
  loop_.runUntilIdle();
  ASSERT_TRUE(first.isDone());
  EXPECT_TRUE(first.value().empty());
  // The save is writing; the second list has not started.
  EXPECT_FALSE(second.isDone());
  // The first read is the list's; the second read and the write belong to the save, which reads
  // the record before changing it.
  EXPECT_EQ(calls(), (std::vector<std::string>{read, read, write}));
  vault_->release();
  loop_.runUntilIdle();
  EXPECT_EQ(outcome(second), "ok");
  ASSERT_TRUE(third.isDone());
  EXPECT_EQ(third.value().size(), 1u);
  // The last read comes after the write, which is why the second list already contains the saved
  // profile.
  EXPECT_EQ(calls(), (std::vector<std::string>{read, read, write, read}));

  // A failed operation does not hold up the next one.
  failNext(Op::kWrite);
  Future<void> failing = repo_.save(profile(2));
  Future<std::vector<PrivateServerProfile>> after = repo_.list();
  // Running the loop for the failed save also completes the list queued behind it. That list finds
  // one profile, since the second was not stored.
  EXPECT_EQ(outcome(failing), "storage:vault");
  EXPECT_EQ(outcome(after), "ok");
  EXPECT_EQ(after.value().size(), 1u);
}

TEST_F(Repository, ResetDamagedKeepsTheOldTextAside) {
  // Nothing stored, and a healthy record: left alone.
  EXPECT_EQ(outcome(repo_.resetDamaged()), "ok");
  ASSERT_EQ(outcome(repo_.save(profile(1))), "ok");
  const std::string healthy = record();
  const size_t writesBefore = writes();
  EXPECT_EQ(outcome(repo_.resetDamaged()), "ok");
  EXPECT_EQ(writes(), writesBefore);
  EXPECT_EQ(record(), healthy);
  // A healthy record is not copied aside either; the second key is filled only when damage is
  // found.
  EXPECT_FALSE(vault_->value(PrivateServerRepository::kDamagedKey).has_value());

  const std::string broken = R"({"schema":2,"profiles":[],"selected_profile_id":null})";
  // Two different damaged texts are reset in turn. The check below finds the second one under the
  // damaged key, so a later reset replaces the text kept by an earlier one.
  seedRecord("earlier damage");
  ASSERT_EQ(outcome(repo_.resetDamaged()), "ok");
  seedRecord(broken);
  EXPECT_EQ(outcome(repo_.list()), "storage:damaged");
  EXPECT_EQ(outcome(repo_.resetDamaged()), "ok");
  EXPECT_EQ(vault_->value(PrivateServerRepository::kDamagedKey), broken);
  // The damaged record is replaced by a valid empty one, so the next list works again.
  EXPECT_EQ(record(), R"({"schema":1,"profiles":[],"selected_profile_id":null})");
  EXPECT_TRUE(await(repo_.list()).empty());

  // A failed read does not count as damage. The reset reports the vault error instead of replacing
  // a record it could not see.
  failNext(Op::kRead);
  EXPECT_EQ(outcome(repo_.resetDamaged()), "storage:vault");
}

TEST_F(Repository, SelectionProviderChangesOnlyWhenInvalidated) {
  // The provider is typed for the vault interface, so the fake is cast up to it. The container's
  // repository then shares its storage with the rest of the fixture.
  base::state::ProviderContainer container({bootstrap::secureVaultProvider.overrideWithValue(
      std::static_pointer_cast<secure_storage::SecureVault>(vault_))});
  auto repository = container.read(privateServerRepositoryProvider);
  ASSERT_EQ(outcome(repository->save(profile(1))), "ok");
  (void)container.read(selectedPrivateServerProvider);
  // The first read merely starts the load; its value is there once the loop has run.
  loop_.runUntilIdle();
  EXPECT_EQ(container.read(selectedPrivateServerProvider).requireValue(), std::nullopt);

  ASSERT_EQ(outcome(repository->select(idOf(1))), "ok");
  // The provider does not watch the repository, so it still gives the old answer after select().
  // Code that changes the selection has to invalidate the provider for readers to see it.
  EXPECT_EQ(container.read(selectedPrivateServerProvider).requireValue(), std::nullopt);
  container.invalidate(selectedPrivateServerProvider);
  (void)container.read(selectedPrivateServerProvider);
  loop_.runUntilIdle();
  const auto selected = container.read(selectedPrivateServerProvider).requireValue();
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(selected->id(), idOf(1));
  // Invalidating the selection leaves the repository instance in place, so later operations still
  // wait in the same queue as earlier ones.
  EXPECT_EQ(container.read(privateServerRepositoryProvider), repository);
}

}  // namespace
}  // namespace clientcore::private_servers

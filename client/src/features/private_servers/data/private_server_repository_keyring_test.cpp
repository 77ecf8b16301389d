// The private-server list against a real secret service, on a session bus of the test's own.

#include <gtest/gtest.h>

#include "base/json/tokens.h"
#include "client/src/features/private_servers/data/private_server_repository.h"
#include "client/src/features/private_servers/testing/private_server_fakes.h"
#include "client/src/features/session/data/session_repository.h"
#include "client/src/features/session/data/session_test_support.h"
#include "packages/secure_storage/testing/keyring_session.h"

namespace clientcore::private_servers {
namespace {

using base::async::Future;
using secure_storage::fakes::SecureStorageBed;

// Joins the JSON of the profiles, one per line, so that a single string comparison covers their
// serialized content and their order.
std::string stored(const std::vector<PrivateServerProfile>& profiles) {
  std::string out;
  for (const auto& p : profiles) out += base::json::writeLiteral(p.toJson()) + "\n";
  return out;
}

// Saves through one vault object, signs out, then reads through another, so the values have to
// come back from the keyring and not from memory.
TEST(PrivateServerKeyringTest, ProfilesOutliveTheRepositoryAndSignOut) {
  ASSERT_TRUE(secure_storage::fakes::startKeyring()) << "the keyring never joined the bus";
  SecureStorageBed bed;
  auto vault = std::make_shared<secure_storage::PlatformSecureVault>(bed.makeStorage());
  // The second name is not ASCII, so the round trip also covers multi-byte UTF-8 text.
  const std::vector<PrivateServerProfile> saved = {testing::profile(1, "Home"),
                                                   testing::profile(2, "Офис")};
  {
    PrivateServerRepository repository(vault);
    for (const auto& p : saved) {
      // Each save is settled before the next begins, which fixes the order expected further down.
      auto done = repository.save(p);
      ASSERT_TRUE(bed.settle(done));
      ASSERT_FALSE(done.hasError());
    }
    // Selecting the second profile tells a remembered selection from a mere fallback to the first
    // entry.
    auto selected = repository.select(saved[1].id());
    ASSERT_TRUE(bed.settle(selected));
    ASSERT_FALSE(selected.hasError());
  }

  // Signing out clears the account's keys; the list is device data and stays.
  session::SessionRepository::Dependencies deps;
  // The session gets the same vault as the list, so the logout works on the storage that holds the
  // record.
  deps.vault = vault;
  deps.clock = std::make_shared<base::time::SystemClock>();
  deps.authority = std::make_shared<session::testing_support::FakeAuthority>();
  deps.log = [](std::string_view) {};
  auto session = session::SessionRepository::create(std::move(deps));
  auto loggedOut = session->logout();
  ASSERT_TRUE(bed.settle(loggedOut));
  ASSERT_FALSE(loggedOut.hasError());

  // A new vault over the same bed shares no object state with the one used for saving.
  auto fresh = std::make_shared<secure_storage::PlatformSecureVault>(bed.makeStorage());
  PrivateServerRepository later(fresh);
  auto list = later.list();
  ASSERT_TRUE(bed.settle(list));
  EXPECT_EQ(stored(list.value()), stored(saved));
  auto selected = later.getSelected();
  ASSERT_TRUE(bed.settle(selected));
  // Checked with ASSERT because the next line dereferences the optional.
  ASSERT_TRUE(selected.value().has_value());
  EXPECT_EQ(selected.value()->id(), saved[1].id());
}

}  // namespace
}  // namespace clientcore::private_servers

int main(int argc, char** argv) {
  // The private session is entered before the tests run, as startKeyring needs its bus; this call
  // also sees the arguments before GoogleTest does.
  secure_storage::fakes::enterPrivateSecretServiceSession(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

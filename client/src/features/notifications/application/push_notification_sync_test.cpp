/*
 * Drives the sync controller through its provider in a fake world and counts settings reads to
 * tell how many rounds ran. Each PushSyncTest case runs with the push setting on and off and
 * expects the same counts, since the setting does not change what a sync does. Hanging or failing
 * the settings read puts a test in the middle of a loop or at its failing end.
 */
#include "client/src/features/notifications/application/push_notification_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "client/src/features/notifications/application/news_inbox_refresh_controller.h"
#include "client/src/features/notifications/testing/news_inbox_world.h"

namespace clientcore::notifications {
namespace {

using secure_storage::fakes::InMemorySecureVault;
using testing::NewsInboxWorld;
using testing::signedIn;

constexpr char kPushKey[] = "vt_push_notifications";

// Every sync and every repeat check loads the settings once; the push switch is one read of it.
size_t settingsLoads(const NewsInboxWorld& world) {
  const auto& ops = world.vault->operations();
  return static_cast<size_t>(std::count(ops.begin(), ops.end(), std::string("read ") + kPushKey));
}

class PushSyncTest : public ::testing::TestWithParam<bool> {
 protected:
  // The setting is seeded before start() builds the controller, whose first sync already reads it.
  PushSyncTest() { world.vault->seed(kPushKey, GetParam() ? "true" : "false"); }
  std::shared_ptr<PushNotificationSyncController> start() {
    auto controller = world.container->read(pushNotificationSyncControllerProvider);
    world.settle();
    return controller;
  }
  // Checked after each parameterised case, so a sync that began to send requests would fail all of
  // them.
  void TearDown() override {
    // Nothing leaves the client, whatever the setting.
    EXPECT_TRUE(world.client->calls.empty());
    EXPECT_EQ(world.client->otherCalls, 0);
  }

  NewsInboxWorld world;
};

TEST_P(PushSyncTest, CallsDuringALoopFoldIntoOneRepeat) {
  // Holds the first sync at its settings read, so the two calls below meet a running loop.
  world.vault->hangOn(InMemorySecureVault::Op::kRead, kPushKey);
  auto controller = start();
  auto first = world.observed(controller->syncNow());
  // The same handle comes back because a call during a loop returns that loop's future.
  EXPECT_EQ(world.observed(controller->syncNow()), first);
  EXPECT_EQ(world.observed(controller->syncNow()), first);
  world.vault->release();
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(first), "ok");
  // The first sync, one repeat check, and the repeat's sync (its push member never matches).
  EXPECT_EQ(settingsLoads(world), 3u);
  // The loop has ended: the next call starts a new one.
  EXPECT_NE(world.observed(controller->syncNow()), first);
  world.settle();
  EXPECT_EQ(settingsLoads(world), 4u);
}

TEST_P(PushSyncTest, OnlyANewAccessTokenAsksForASync) {
  auto controller = start();
  EXPECT_EQ(settingsLoads(world), 1u);
  session::SessionState sameToken = signedIn("s1", "t1");
  sameToken.clientDeviceId = "device-2";
  // The session changes but the token stays "t1", so the listener returns early and the count
  // stays at one.
  world.publish(sameToken);
  EXPECT_EQ(settingsLoads(world), 1u);
  world.publish(signedIn("s1", "t2"));
  EXPECT_EQ(settingsLoads(world), 2u);
}

TEST_P(PushSyncTest, ARepeatAfterSignOutReadsNothing) {
  world.vault->hangOn(InMemorySecureVault::Op::kRead, kPushKey);
  auto controller = start();
  // The sign-out arrives during the first read and asks for a repeat. That repeat finds no session
  // and ends before the settings, so the only read is the one already under way.
  world.publish(session::SessionState::signedOut());
  world.vault->release();
  world.settle();
  EXPECT_EQ(settingsLoads(world), 1u);
  // A direct call while signed out still completes normally, again without a read.
  auto idle = world.observed(controller->syncNow());
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(idle), "ok");
  EXPECT_EQ(settingsLoads(world), 1u);
}

TEST_P(PushSyncTest, AFailingSettingsReadFailsThatSyncOnly) {
  auto controller = start();
  // The fault is set after the first sync has finished, so it hits the loop started by the next
  // call.
  world.vault->failOn(InMemorySecureVault::Op::kRead, kPushKey, nullptr, 1);
  auto failing = world.observed(controller->syncNow());
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(failing), "failed");
  auto next = world.observed(controller->syncNow());
  // The failed loop has left the slot, so this call starts a fresh one instead of returning the
  // failed future.
  EXPECT_NE(next, failing);
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(next), "ok");
}

TEST_P(PushSyncTest, KeepsTheRefreshControllerAliveAndStopsOnDispose) {
  auto controller = start();
  EXPECT_TRUE(world.container->exists(newsInboxRefreshControllerProvider));
  EXPECT_TRUE(world.container->read(newsInboxRefreshControllerProvider));
  controller->dispose();
  size_t loads = settingsLoads(world);
  // A new token would cause a sync if the session subscription were still open.
  world.publish(signedIn("s1", "t9"));
  EXPECT_EQ(settingsLoads(world), loads);
}

// Names the two runs of each case by their setting, "on" and "off".
INSTANTIATE_TEST_SUITE_P(PushSetting, PushSyncTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "on" : "off"; });

// Does not depend on the push setting, so it stands outside the parameterised fixture and runs
// once.
TEST(PushGatewayTest, TheDesktopGatewayNeverEmits) {
  NewsInboxWorld world;
  auto gateway = world.container->read(pushMessagingGatewayProvider);
  int events = 0;
  auto opened = gateway->notificationOpened().listen([&](const NotificationPayload&) { ++events; });
  auto tokens = gateway->tokenRefreshed().listen([&](const std::string&) { ++events; });
  world.settle();
  EXPECT_EQ(events, 0);
  EXPECT_TRUE(isSubscriptionReminder({{"expires_at", "x"}}));
  EXPECT_FALSE(isSubscriptionReminder({{"news", "x"}}));
}

}  // namespace
}  // namespace clientcore::notifications

/*
 * Tests the refresh controller as its provider builds it, with the app lifecycle, the clock, the
 * session and the client under the test's control. The fixture loads both feeds once, so each
 * request count starts at 1 and every refresh shows as a rise in it. Tests then report a resume,
 * move the clock or publish a session, and compare the counts and the failure flag.
 */
#include "client/src/features/notifications/application/news_inbox_refresh_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "client/src/features/notifications/testing/news_inbox_world.h"

namespace clientcore::notifications {
namespace {

using std::chrono::seconds;
using testing::inboxPage;
using testing::NewsInboxWorld;
using testing::newsPage;
using testing::notice;
using testing::signedIn;

// Both feeds loaded, every answer given at once unless a test holds or fails them.
class RefreshControllerTest : public ::testing::Test {
 protected:
  RefreshControllerTest() {
    world.client->news.answer = [](const testing::FeedCall&) { return newsPage({"a"}); };
    world.client->inbox.answer = [](const testing::FeedCall&) {
      return inboxPage({notice("n1")}, 1);
    };
    world.newsState();
    world.inboxState();
    world.settle();
    // Reading the provider builds the controller and registers its lifecycle listener; without
    // this a resume would reach nobody.
    controller = world.container->read(newsInboxRefreshControllerProvider);
  }

  void resume() {
    world.lifecycle->report(settings::AppLifecycleState::resumed);
    world.settle();
  }
  // Counts all requests so far, the fixture's first load included.
  size_t news() const { return world.client->count("news"); }
  size_t inbox() const { return world.client->count("inbox"); }
  // Only news fails while the inbox goes on answering, which is enough for the whole refresh to
  // count as failed.
  void failNews() {
    world.client->news.answer = [](const testing::FeedCall&) -> NewsPage {
      throw std::runtime_error("down");
    };
  }

  NewsInboxWorld world;
  std::shared_ptr<NewsInboxRefreshController> controller;
};

TEST_F(RefreshControllerTest, AResumeRefreshesBothAtMostOnceAMinute) {
  ASSERT_TRUE(controller);
  // A state other than resumed starts nothing.
  world.lifecycle->report(settings::AppLifecycleState::inactive);
  world.settle();
  EXPECT_EQ(news(), 1u);
  resume();
  EXPECT_EQ(news(), 2u);
  EXPECT_EQ(inbox(), 2u);
  // 59 seconds after the last start is still too early; one more second makes 60, and the refresh
  // runs.
  world.clock->advance(seconds(59));
  resume();
  EXPECT_EQ(news(), 2u);
  world.clock->advance(seconds(1));
  resume();
  EXPECT_EQ(news(), 3u);
  EXPECT_EQ(inbox(), 3u);
}

TEST_F(RefreshControllerTest, ATokenRenewalRetriesOnlyAFailedRefresh) {
  // Without a failure a renewal does nothing.
  resume();
  world.publish(signedIn("s1", "t2"));
  EXPECT_EQ(news(), 2u);

  failNews();
  // Moves past the minute, or this resume would be skipped and nothing would fail.
  world.clock->advance(seconds(60));
  resume();
  EXPECT_EQ(news(), 3u);
  EXPECT_TRUE(controller->lastRefreshFailed());
  world.client->news.answer = [](const testing::FeedCall&) { return newsPage({"b"}); };
  // A renewal within the minute still runs at once, with the new token.
  world.publish(signedIn("s1", "t3"));
  EXPECT_EQ(news(), 4u);
  EXPECT_EQ(world.client->calls.back().token, "t3");
  EXPECT_FALSE(controller->lastRefreshFailed());
  EXPECT_EQ(world.newsIds(), (std::vector<std::string>{"b"}));
  // The same token again is no renewal.
  world.publish(signedIn("s1", "t3"));
  EXPECT_EQ(news(), 4u);
}

TEST_F(RefreshControllerTest, ARenewalDuringAFailingRefreshRetriesAtOnce) {
  // Without a standing answer the news request is held, so the renewal arrives while the refresh
  // is running.
  world.client->news.answer = nullptr;
  resume();
  ASSERT_EQ(world.client->news.held.size(), 1u);
  world.publish(signedIn("s1", "t2"));
  // The renewal sends nothing yet: the count is still the first load and this refresh.
  EXPECT_EQ(news(), 2u);
  world.client->news.fail(std::make_exception_ptr(std::runtime_error("old token")));
  world.settle();
  // The failure alone sets off the retry, with no further resume, and it carries the new token.
  EXPECT_EQ(news(), 3u);
  EXPECT_EQ(world.client->calls.back().token, "t2");
  world.client->news.complete(newsPage({"c"}));
  world.settle();
  EXPECT_FALSE(controller->lastRefreshFailed());
  EXPECT_EQ(world.newsIds(), (std::vector<std::string>{"c"}));
}

TEST_F(RefreshControllerTest, NothingRunsAfterDispose) {
  failNews();
  resume();
  ASSERT_TRUE(controller->lastRefreshFailed());
  controller->dispose();
  EXPECT_TRUE(world.lifecycle->listeners.empty());
  // Well past the minute, so only the disposal can be what stops the resume. The renewal after it
  // would otherwise retry the failed refresh.
  world.clock->advance(seconds(120));
  controller->onResume();
  world.publish(signedIn("s1", "t2"));
  EXPECT_EQ(news(), 2u);
}

TEST_F(RefreshControllerTest, FollowsTheSession) {
  world.publish(session::SessionState::signedOut());
  EXPECT_FALSE(world.container->read(newsInboxRefreshControllerProvider));
  // Disposal with the session has also removed the old controller's listener, so after the next
  // sign-in there is exactly one.
  EXPECT_TRUE(world.lifecycle->listeners.empty());
  world.publish(signedIn("s2", "t2"));
  auto fresh = world.container->read(newsInboxRefreshControllerProvider);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, controller);
  EXPECT_EQ(world.lifecycle->listeners.size(), 1u);
  // A fresh controller has no last refresh: the first resume runs at once.
  size_t before = news();
  // The clock has not moved, so a start time carried over from an earlier controller could not be
  // what allows this refresh.
  resume();
  EXPECT_EQ(news(), before + 1);
}

}  // namespace
}  // namespace clientcore::notifications

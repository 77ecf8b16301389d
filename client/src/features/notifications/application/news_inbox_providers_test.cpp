/*
 * Drives the news and inbox feeds, the repository under them and the article provider against a
 * fake client that records each request and holds its answer until a test completes or fails it. A
 * test reads a provider to start its load, calls settle() so that the request reaches the client,
 * then answers and settles again before it looks at the state. The text from outcome() tells how a
 * call ended: pending, ok, failed or cancelled. The order of client->calls and the counts show
 * what was sent, and so also what was held back.
 */
#include "client/src/features/notifications/application/news_inbox_providers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/src/features/notifications/testing/news_inbox_world.h"

namespace clientcore::notifications {
namespace {

using base::async::Future;
using testing::article;
using testing::inboxPage;
using testing::NewsInboxWorld;
using testing::newsPage;
using testing::notice;
using testing::signedIn;

// An ordinary failure as an exception_ptr, the form in which a held request is ended with an
// error, so nothing has to be thrown here.
std::exception_ptr serverError() {
  return std::make_exception_ptr(std::runtime_error("server said no"));
}

// ---- Repository -----------------------------------------------------------------------------

TEST(NewsInboxRepositoryTest, ReadsTheTokenAtEachCallAndOutlivesATokenRefresh) {
  NewsInboxWorld world;
  // A standing answer replies to the request by itself, so no answer is held in this test.
  world.client->inbox.answer = [](const testing::FeedCall&) { return inboxPage({}, 0); };
  auto repository = world.container->read(newsInboxRepositoryProvider);
  ASSERT_TRUE(repository);
  // The same session s1 with a new token: the instance must stay, yet its next call must send t2.
  // A token copied when the repository was built would still be t1.
  world.publish(signedIn("s1", "t2"));
  EXPECT_EQ(world.container->read(newsInboxRepositoryProvider), repository);
  auto answered = world.observed(repository->inbox());
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(answered), "ok");
  ASSERT_EQ(world.client->calls.size(), 1u);
  EXPECT_EQ(world.client->calls[0].token, "t2");
  EXPECT_EQ(world.client->calls[0].limit, 20);
}

TEST(NewsInboxRepositoryTest, RefusesBeforeAnyRequestOnceItsSessionHasGone) {
  struct Case {
    const char* name;
    session::SessionState next;
  };
  // Three ways for the session s1 to stop being usable: another id, the same id with no token, and
  // no session at all.
  const std::vector<Case> cases = {
      {"another session", signedIn("s2", "t9")},
      {"empty token", signedIn("s1", "")},
      {"signed out", session::SessionState::signedOut()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewsInboxWorld world;
    auto repository = world.container->read(newsInboxRepositoryProvider);
    ASSERT_TRUE(repository);
    world.session().publish(c.next);
    auto request = world.observed(repository->news(std::nullopt, "en"));
    world.settle();
    // The refusal ends as cancelled, not failed, and the client has recorded nothing.
    EXPECT_EQ(NewsInboxWorld::outcome(request), "cancelled");
    EXPECT_TRUE(world.client->calls.empty());
  }
}

TEST(NewsInboxRepositoryTest, DisposalBeforeOrDuringARequestFailsIt) {
  NewsInboxWorld world;
  auto repository = world.container->read(newsInboxRepositoryProvider);
  auto during = world.observed(repository->markRead("n1"));
  world.settle();
  // The request must be out before the session changes, or this half would only repeat the refusal
  // before sending.
  ASSERT_EQ(world.client->count("markRead"), 1u);
  // A new session replaces and disposes the repository while the answer is on its way.
  world.publish(signedIn("s2", "t2"));
  EXPECT_TRUE(repository->disposed());
  EXPECT_NE(world.container->read(newsInboxRepositoryProvider), repository);
  // The client answers with success, but the repository was disposed in the meantime, so the
  // caller must see cancelled and not the notice.
  world.client->reads.complete(notice("n1", true));
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(during), "cancelled");

  // The test's own pointer keeps the disposed repository alive, so it can still be called. Such a
  // call is cancelled without reaching the client.
  auto before = world.observed(repository->article("slug-a", "en"));
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(before), "cancelled");
  EXPECT_EQ(world.client->count("article"), 0u);
}

TEST(NewsInboxRepositoryTest, SendsEachRequestWithItsArguments) {
  NewsInboxWorld world;
  auto repository = world.container->read(newsInboxRepositoryProvider);
  world.observed(repository->news(std::nullopt, "ru"));
  world.observed(repository->news("c2", "en"));
  world.observed(repository->inbox());
  world.observed(repository->article("slug-a", "ru"));
  world.observed(repository->markRead("n7"));
  // The answers stay held; only the recorded arguments matter here.
  world.settle();
  const auto& calls = world.client->calls;
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].method, "news");
  // The first page is asked for without a cursor, later pages with the one passed in. The page
  // sizes, 12 for news and 20 for the inbox, are not arguments of these calls, so the repository
  // supplies them.
  EXPECT_EQ(calls[0].cursor, std::nullopt);
  EXPECT_EQ(calls[0].locale, "ru");
  EXPECT_EQ(calls[0].limit, 12);
  EXPECT_EQ(calls[1].cursor, std::optional<std::string>("c2"));
  EXPECT_EQ(calls[1].locale, "en");
  EXPECT_EQ(calls[2].method, "inbox");
  EXPECT_EQ(calls[2].limit, 20);
  EXPECT_EQ(calls[3].method, "article");
  EXPECT_EQ(calls[3].id, "slug-a");
  EXPECT_EQ(calls[3].locale, "ru");
  EXPECT_EQ(calls[4].method, "markRead");
  EXPECT_EQ(calls[4].id, "n7");
  // The world starts signed in to s1 with the token t1.
  for (const auto& call : calls) EXPECT_EQ(call.token, "t1");
}

TEST(NewsInboxRepositoryTest, NoRepositoryWhileSignedOut) {
  NewsInboxWorld world(session::SessionState::signedOut());
  EXPECT_FALSE(world.container->read(newsInboxRepositoryProvider));
  // Without a repository both feeds must still settle to an empty value, neither loading for ever
  // nor failing.
  world.newsState();
  world.inboxState();
  world.settle();
  EXPECT_TRUE(world.newsValue().items.empty());
  EXPECT_TRUE(world.inboxValue().items.empty());
  EXPECT_TRUE(world.client->calls.empty());
}

// ---- Feeds ----------------------------------------------------------------------------------

TEST(SessionFeedTest, FirstLoadKeepsTheFirstOfEachId) {
  NewsInboxWorld world;
  world.newsState();
  world.settle();
  // Repeats inside one page are dropped: a, b, a, c, b becomes a, b, c in order of first
  // appearance. The cursor c1 means that more can be loaded.
  world.client->news.complete(newsPage({"a", "b", "a", "c", "b"}, "c1"));
  world.settle();
  EXPECT_EQ(world.newsIds(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(world.newsValue().hasMore());
}

TEST(SessionFeedTest, RefreshesJoinAndFollowTheFirstLoad) {
  NewsInboxWorld world;
  world.newsState();
  world.settle();
  // During the first load a refresh follows it instead of asking again.
  auto during = world.observed(world.news().refresh());
  world.settle();
  EXPECT_EQ(world.client->count("news"), 1u);
  EXPECT_EQ(NewsInboxWorld::outcome(during), "pending");
  world.client->news.complete(newsPage({"a"}));
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(during), "ok");

  // With no load running, the first refresh sends a request and the second gets the very same
  // future, so the count goes from 1 to 2 and not to 3.
  auto first = world.observed(world.news().refresh());
  auto second = world.observed(world.news().refresh());
  EXPECT_EQ(first, second);
  world.settle();
  EXPECT_EQ(world.client->count("news"), 2u);
  // A refresh replaces the list instead of merging into it: b, b, a becomes b, a, and the earlier
  // a does not keep its place in front.
  world.client->news.complete(newsPage({"b", "b", "a"}));
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(first), "ok");
  EXPECT_EQ(world.newsIds(), (std::vector<std::string>{"b", "a"}));
}

TEST(SessionFeedTest, AnAnswerForAnEarlierSessionChangesNothing) {
  NewsInboxWorld world;
  world.newsState();
  world.settle();
  world.client->news.complete(newsPage({"a"}));
  world.settle();
  // This refresh is sent for s1 and left unanswered while the session changes.
  auto stale = world.observed(world.news().refresh());
  world.settle();
  world.publish(session::SessionState::signedOut());
  world.publish(signedIn("s2", "t2"));
  world.newsState();
  world.settle();
  // The three requests are s1's first page, s1's refresh and s2's first page. The last two are
  // still held in that order, so held[0] belongs to the old session and held[1] to the new one.
  ASSERT_EQ(world.client->count("news"), 3u);
  // The new session's first page arrives first, then the old session's refresh answer.
  world.client->news.held[1].complete(newsPage({"new"}));
  world.settle();
  world.client->news.held[0].complete(newsPage({"old"}));
  world.settle();
  EXPECT_EQ(world.newsIds(), (std::vector<std::string>{"new"}));
  // The old repository was disposed: its request ends cancelled and the caller is not told.
  EXPECT_EQ(NewsInboxWorld::outcome(stale), "ok");
}

TEST(SessionFeedTest, LoadMoreAppendsDedupesAndStopsOnARepeatedCursor) {
  struct Case {
    const char* name;
    std::optional<std::string> answeredCursor;
    bool hasMore;
  };
  // Only a new, non-empty cursor leads on. The cursor just asked with would fetch the same page
  // again without end, so it counts as the end of the list, like a missing or empty one.
  const std::vector<Case> cases = {
      {"next cursor", "c2", true},
      {"same cursor as asked", "c1", false},
      {"no cursor", std::nullopt, false},
      {"empty cursor", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewsInboxWorld world;
    world.newsState();
    world.settle();
    world.client->news.complete(newsPage({"a", "b"}, "c1"));
    world.settle();
    auto more = world.observed(world.news().loadMore());
    // The flag is up as soon as loadMore() returns, before any settle.
    EXPECT_TRUE(world.newsValue().isLoadingMore);
    // A second call joins the running one and returns its future, so the news count below is 2:
    // the first page and one load-more.
    EXPECT_EQ(world.news().loadMore(), more);
    world.settle();
    ASSERT_EQ(world.client->count("news"), 2u);
    EXPECT_EQ(world.client->calls[1].cursor, std::optional<std::string>("c1"));
    // The page overlaps the list: b is already there and is skipped, c is appended, which gives a,
    // b, c whatever the cursor says.
    world.client->news.complete(newsPage({"b", "c"}, c.answeredCursor));
    world.settle();
    EXPECT_EQ(NewsInboxWorld::outcome(more), "ok");
    EXPECT_EQ(world.newsIds(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(world.newsValue().hasMore(), c.hasMore);
    EXPECT_FALSE(world.newsValue().isLoadingMore);
  }
}

TEST(SessionFeedTest, ARefreshCutsOffAndBlocksLoadMore) {
  NewsInboxWorld world;
  world.newsState();
  world.settle();
  world.client->news.complete(newsPage({"a"}, "c1"));
  world.settle();
  // A load-more that started before the refresh drops its page.
  auto more = world.observed(world.news().loadMore());
  // Now two requests are on their way, the load-more for c1 and the refresh, after the first page.
  auto refresh = world.observed(world.news().refresh());
  world.settle();
  // No second load-more while the refresh runs.
  auto blocked = world.observed(world.news().loadMore());
  // The first load-more has not ended yet, so its future is handed back.
  EXPECT_EQ(blocked, more);
  // This answers the older request, the load-more. Its item and its cursor c9 are dropped, because
  // the refresh will replace the list they were meant to extend.
  world.client->news.complete(newsPage({"late"}, "c9"));
  world.settle();
  EXPECT_EQ(world.newsIds(), (std::vector<std::string>{"a"}));
  // The cut-off load-more is over by now, but the refresh is not. This call ends at once with ok
  // and sends nothing: the count stays at 3, for the first page, the load-more and the refresh.
  auto whileRefreshing = world.observed(world.news().loadMore());
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(whileRefreshing), "ok");
  EXPECT_EQ(world.client->count("news"), 3u);
  world.client->news.complete(newsPage({"fresh"}, "c2"));
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(refresh), "ok");
  EXPECT_EQ(world.newsIds(), (std::vector<std::string>{"fresh"}));
  EXPECT_FALSE(world.newsValue().isLoadingMore);
}

TEST(SessionFeedTest, FailuresReachTheCallerOnlyWhileCurrentAndKeepTheState) {
  NewsInboxWorld world;
  world.newsState();
  world.settle();
  world.client->news.complete(newsPage({"a"}, "c1"));
  world.settle();

  auto refresh = world.observed(world.news().refresh());
  world.settle();
  world.client->news.fail(serverError());
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(refresh), "failed");
  EXPECT_EQ(world.newsIds(), (std::vector<std::string>{"a"}));
  // The cursor c1 must survive the failed refresh as well, or the load-more below would have
  // nothing to ask for.
  EXPECT_TRUE(world.newsValue().hasMore());

  auto more = world.observed(world.news().loadMore());
  world.settle();
  world.client->news.fail(serverError());
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(more), "failed");
  // The flag has to come down on a failure too, or the feed would go on showing a load that has
  // ended.
  EXPECT_FALSE(world.newsValue().isLoadingMore);
  EXPECT_EQ(world.newsIds(), (std::vector<std::string>{"a"}));

  // Once the session has changed the same failure is swallowed.
  auto stale = world.observed(world.news().refresh());
  world.settle();
  world.publish(signedIn("s2", "t2"));
  // The front entry is the refresh sent for s1, since it went out before s2 was published. It ends
  // in an error, yet its caller sees ok.
  world.client->news.held.front().completeError(serverError());
  world.client->news.held.pop_front();
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(stale), "ok");
}

// ---- Mark read ------------------------------------------------------------------------------

class InboxTest : public ::testing::Test {
 protected:
  // Loads the first page. The order matters: there is no held request to answer until the first
  // settle has run, and the items are not in the state until the second has.
  void load(std::vector<InboxNotice> items, int64_t unread) {
    world.inboxState();
    world.settle();
    world.client->inbox.complete(inboxPage(std::move(items), unread));
    world.settle();
  }
  // Copies the current state into value_ and returns a reference into that copy. The next call
  // overwrites it, so a result must not be kept across calls. An unknown id throws, which fails
  // the test.
  const InboxNotice& find(const std::string& id) {
    value_ = world.inboxValue();
    for (const auto& n : value_.items) {
      if (n.id == id) return n;
    }
    throw std::runtime_error("no notice " + id);
  }

  NewsInboxWorld world;
  FeedState<InboxNotice> value_;
};

TEST_F(InboxTest, OptimisticReadCountsOnlyWhatIsCounted) {
  struct Case {
    const char* name;
    InboxNotice target;
    int64_t unread;
    int64_t optimistic;
  };
  // The last number is the count expected before the server answers. A counted notice gives 3 - 1
  // = 2, an archived one was never counted and leaves 3, and a count of 0 stays 0 instead of going
  // to -1.
  const std::vector<Case> cases = {
      {"unread notice", notice("n1"), 3, 2},
      {"archived notice", notice("n1", false, true), 3, 3},
      {"count already 0", notice("n1"), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own world, so no held answer or count is carried over to the next.
    NewsInboxWorld w;
    w.inboxState();
    w.settle();
    w.client->inbox.complete(inboxPage({c.target, notice("n2")}, c.unread));
    w.settle();
    auto mark = w.observed(w.inbox()._mutate("n1"));
    // The request is held from here on, so the checks that follow see the local change alone.
    w.settle();
    auto optimistic = w.inboxValue();
    ASSERT_TRUE(optimistic.items[0].readAt);
    // The local read time is the clock's time cut to microseconds, so the expected value needs the
    // same cast.
    EXPECT_EQ(*optimistic.items[0].readAt,
              std::chrono::time_point_cast<std::chrono::microseconds>(w.clock->now()));
    EXPECT_EQ(optimistic.unreadCount, c.optimistic);
    // The server's notice has a read time of its own and must replace the local one as a whole.
    // The count was already lowered and must not drop a second time.
    InboxNotice served = c.target;
    served.readAt = testing::at("2026-03-06T00:00:00Z");
    w.client->reads.complete(served);
    w.settle();
    EXPECT_EQ(NewsInboxWorld::outcome(mark), "ok");
    EXPECT_EQ(w.inboxValue().items[0], served);
    EXPECT_EQ(w.inboxValue().unreadCount, c.optimistic);
  }
}

TEST_F(InboxTest, AFailedReadRollsBackOnlyItsNotice) {
  load({notice("n1"), notice("n2"), notice("n3")}, 3);
  auto failing = world.observed(world.inbox()._mutate("n1"));
  auto passing = world.observed(world.inbox()._mutate("n2"));
  world.settle();
  // Reads of different notices run side by side: both are counted at once, 3 - 2 = 1, and both
  // requests are held.
  EXPECT_EQ(world.inboxValue().unreadCount, 1);
  // n2 succeeds before n1 fails, so the rollback meets a state that has moved on. Only n1 may be
  // undone, giving 1 + 1 = 2. Restoring the state from before n1's change would make n2 unread
  // again and the count 3.
  world.client->reads.held[1].complete(notice("n2", true));
  world.settle();
  world.client->reads.held[0].completeError(serverError());
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(failing), "failed");
  EXPECT_EQ(NewsInboxWorld::outcome(passing), "ok");
  EXPECT_FALSE(find("n1").readAt);
  EXPECT_TRUE(find("n2").readAt);
  EXPECT_FALSE(find("n3").readAt);
  EXPECT_EQ(world.inboxValue().unreadCount, 2);
}

TEST_F(InboxTest, AReadNoticeOrAMissingOneSendsNothing) {
  load({notice("n1", true)}, 0);
  auto read = world.observed(world.inbox()._mutate("n1"));
  auto missing = world.observed(world.inbox()._mutate("nope"));
  world.settle();
  // Neither case is an error for the caller: there is simply nothing to send.
  EXPECT_EQ(NewsInboxWorld::outcome(read), "ok");
  EXPECT_EQ(NewsInboxWorld::outcome(missing), "ok");
  EXPECT_EQ(world.client->count("markRead"), 0u);
}

TEST_F(InboxTest, AnIdTheEndpointRefusesIsRolledBack) {
  // The real client refuses an id with "/" before sending; the notifier must undo its change.
  world.client->reads.answer = [](const testing::FeedCall&) -> InboxNotice {
    // Thrown while the request is being answered, so the notifier meets it as a failure of
    // markRead.
    throw base::async::ArgumentError("a/b", "path", "must not contain a slash");
  };
  load({notice("a/b")}, 1);
  auto mark = world.observed(world.inbox()._mutate("a/b"));
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(mark), "failed");
  // The read time is gone again and the count is back from 0 to 1.
  EXPECT_FALSE(find("a/b").readAt);
  EXPECT_EQ(world.inboxValue().unreadCount, 1);
}

TEST_F(InboxTest, TwoReadsOfOneNoticeRunOneAfterTheOther) {
  struct Case {
    const char* name;
    bool firstFails;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"first succeeds: the second finds it read", false, 1},
      {"first fails: the second sends again", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewsInboxWorld w;
    w.inboxState();
    w.settle();
    w.client->inbox.complete(inboxPage({notice("n1")}, 1));
    w.settle();
    auto first = w.observed(w.inbox()._mutate("n1"));
    auto second = w.observed(w.inbox()._mutate("n1"));
    w.settle();
    // The second read waits for the first instead of sending a request of its own.
    EXPECT_EQ(w.client->count("markRead"), 1u);
    EXPECT_EQ(NewsInboxWorld::outcome(second), "pending");
    if (c.firstFails) {
      w.client->reads.fail(serverError());
    } else {
      w.client->reads.complete(notice("n1", true));
    }
    w.settle();
    // After a success the second read finds the notice read and sends nothing. After a failure the
    // rollback has made it unread again, so the second read sends its own request, the second in
    // all.
    EXPECT_EQ(w.client->count("markRead"), c.requests);
    if (c.firstFails) {
      w.client->reads.complete(notice("n1", true));
      w.settle();
    }
    EXPECT_EQ(NewsInboxWorld::outcome(second), "ok");
    // The count drops once in either case: straight from 1 to 0, or from 1 to 0, back to 1 and to
    // 0 again. No finished read may stay behind as pending, whether it failed or not.
    EXPECT_EQ(w.inboxValue().unreadCount, 0);
    EXPECT_EQ(w.inbox().pendingMutations(), 0u);
  }
}

TEST_F(InboxTest, ARefreshWaitsForPendingReadsAlsoFailingOnes) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing read" : "passing read");
    NewsInboxWorld w;
    w.inboxState();
    w.settle();
    w.client->inbox.complete(inboxPage({notice("n1")}, 1));
    w.settle();
    auto mark = w.observed(w.inbox()._mutate("n1"));
    w.settle();
    auto refresh = w.observed(w.inbox().refresh());
    w.settle();
    // Still only the first page's request. A page fetched before the read is settled could show
    // the notice as unread and undo the local change.
    EXPECT_EQ(w.client->count("inbox"), 1u);
    if (fails) {
      w.client->reads.fail(serverError());
    } else {
      w.client->reads.complete(notice("n1", true));
    }
    w.settle();
    // The refresh goes ahead after a failed read as well, and that failure does not become its
    // own: it ends with ok.
    EXPECT_EQ(w.client->count("inbox"), 2u);
    // The page matches what the server would hold: still unread after a failed read, read with a
    // count of 0 otherwise.
    w.client->inbox.complete(inboxPage({notice("n1", !fails)}, fails ? 1 : 0));
    w.settle();
    EXPECT_EQ(NewsInboxWorld::outcome(refresh), "ok");
  }
}

TEST_F(InboxTest, AReadWaitsForTheFirstPage) {
  world.inboxState();
  world.settle();
  auto mark = world.observed(world.inbox()._mutate("n1"));
  world.settle();
  // Before the first page there is no notice to look up. Treating n1 as missing would end the call
  // with ok and lose the read, so it has to wait.
  EXPECT_EQ(world.client->count("markRead"), 0u);
  world.client->inbox.complete(inboxPage({notice("n1")}, 1));
  world.settle();
  EXPECT_EQ(world.client->count("markRead"), 1u);
  // Once the page is there the read goes on by itself, and the notice is marked before markRead is
  // answered.
  EXPECT_TRUE(find("n1").readAt);
  world.client->reads.complete(notice("n1", true));
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(mark), "ok");
}

TEST_F(InboxTest, UnreadCountIsZeroWithoutLoadedData) {
  EXPECT_EQ(world.container->read(inboxUnreadCountProvider), 0);  // loading, no value
  world.settle();
  world.client->inbox.complete(inboxPage({notice("n1")}, 4));
  world.settle();
  // The count is the 4 sent with the page, not the number of loaded items, which is 1.
  EXPECT_EQ(world.container->read(inboxUnreadCountProvider), 4);
  // Another session: loading again with the old value kept, which is not this session's.
  world.publish(signedIn("s2", "t2"));
  EXPECT_EQ(world.container->read(inboxUnreadCountProvider), 0);
  world.client->inbox.fail(serverError());
  world.settle();
  // An error must give 0 too, not the 4 left from the session before.
  EXPECT_TRUE(world.inboxState().hasError());
  EXPECT_EQ(world.container->read(inboxUnreadCountProvider), 0);

  NewsInboxWorld signedOut(session::SessionState::signedOut());
  EXPECT_EQ(signedOut.container->read(inboxUnreadCountProvider), 0);
}

TEST(NewsArticleProviderTest, LoadsBySlugInTheAppLanguage) {
  NewsInboxWorld world;
  auto loaded = base::state::readFuture(*world.container, newsArticleProvider("slug-a"));
  world.settle();
  ASSERT_EQ(world.client->count("article"), 1u);
  EXPECT_EQ(world.client->calls[0].id, "slug-a");
  // The caller passes only the slug; the locale comes from the app language, which is ru in this
  // world.
  EXPECT_EQ(world.client->calls[0].locale, "ru");
  NewsArticle a;
  a.summary = article("a");
  a.content = "Body";
  world.client->articles.complete(a);
  world.settle();
  ASSERT_TRUE(loaded.isDone());
  ASSERT_TRUE(loaded.value().has_value());
  EXPECT_EQ(loaded.value()->content, "Body");

  // Signed out, the provider completes with an empty optional: no article, but no error either.
  NewsInboxWorld signedOut(session::SessionState::signedOut());
  auto none = base::state::readFuture(*signedOut.container, newsArticleProvider("slug-a"));
  signedOut.settle();
  ASSERT_TRUE(none.isDone());
  EXPECT_FALSE(none.value().has_value());
}

}  // namespace
}  // namespace clientcore::notifications

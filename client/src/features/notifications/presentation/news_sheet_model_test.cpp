/*
 * Checks the two sheet models without a display. The derive functions are run over tables of
 * hand-made feed values, with no container involved. Taps go through a real model on a test world,
 * where the test decides when and how the client's requests are answered, so it can look at the
 * state between a tap and the service's reply. Link opening is replaced by a callback that records
 * the addresses.
 */
#include "client/src/features/notifications/presentation/news_sheet_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/src/features/notifications/testing/news_inbox_world.h"

namespace clientcore::notifications {
namespace {

using base::async::Future;
using base::state::AsyncValue;
using testing::article;
using testing::inboxPage;
using testing::NewsInboxWorld;
using testing::newsPage;
using testing::notice;

using Inbox = AsyncValue<FeedState<InboxNotice>>;
using News = AsyncValue<FeedState<NewsArticleSummary>>;

// `unread` sets only the feed's count. The dots come from each notice's own readAt, so a case may
// leave the count at 0 and still expect a dot.
FeedState<InboxNotice> notices(std::vector<InboxNotice> items, int64_t unread = 0) {
  FeedState<InboxNotice> s;
  s.items = std::move(items);
  s.unreadCount = unread;
  return s;
}

// Both a missing cursor and an empty one are expected to mean that no further page exists; "c1"
// stands for one that does.
FeedState<NewsArticleSummary> articles(std::vector<std::string> ids,
                                       std::optional<std::string> cursor = {},
                                       bool loadingMore = false) {
  FeedState<NewsArticleSummary> s;
  for (const auto& id : ids) s.items.push_back(article(id));
  s.nextCursor = std::move(cursor);
  s.isLoadingMore = loadingMore;
  return s;
}

std::exception_ptr failure() { return std::make_exception_ptr(std::runtime_error("down")); }

// Joins key and dot into one string, so a single comparison covers order, kind and unread state:
// an unread notice n1 becomes "news.notice.n1*".
std::vector<std::string> keys(const NewsSheetState& s) {
  std::vector<std::string> out;
  for (const auto& r : s.rows) out.push_back(r.key + (r.unread ? "*" : ""));
  return out;
}

TEST(NewsSheetModelTest, WhatTheSheetShowsForTheFeeds) {
  struct Case {
    const char* name;
    Inbox inbox;
    News news;
    bool loading;
    bool empty;
    std::vector<std::string> rows;  // "*" marks the unread dot
    bool showMore;
    bool moreEnabled;
  };
  // Failures have no display of their own: two failed feeds look like two empty ones, and one
  // failed feed leaves the other's rows alone. The last case passes an empty cursor, not a missing
  // one, and still expects no "More".
  const std::vector<Case> cases = {
      {"both loading", Inbox::loading(), News::loading(), true, false, {}, false, false},
      {"one still loading",
       Inbox::data(notices({notice("n1")})),
       News::loading(),
       true,
       false,
       {},
       false,
       false},
      // A rebuild for another session keeps the old value while it loads: never shown.
      {"rebuilding",
       Inbox::loading().copyWithPrevious(Inbox::data(notices({notice("old")}))),
       News::data(articles({})),
       true,
       false,
       {},
       false,
       false},
      {"both empty",
       Inbox::data(notices({})),
       News::data(articles({})),
       false,
       true,
       {},
       false,
       false},
      {"both failed",
       Inbox::error(failure()),
       News::error(failure()),
       false,
       true,
       {},
       false,
       false},
      {"one unread notice",
       Inbox::data(notices({notice("n1")}, 1)),
       News::data(articles({})),
       false,
       false,
       {"news.notice.n1*"},
       false,
       false},
      {"notices above articles with more",
       Inbox::data(notices({notice("n1"), notice("n2", true)}, 1)),
       News::data(articles({"a", "b"}, "c1")),
       false,
       false,
       {"news.notice.n1*", "news.notice.n2", "news.article.a", "news.article.b"},
       true,
       true},
      {"more disabled while loading more",
       Inbox::data(notices({})),
       News::data(articles({"a"}, "c1", true)),
       false,
       false,
       {"news.article.a"},
       true,
       false},
      {"a failed inbox counts as none",
       Inbox::error(failure()),
       News::data(articles({"a"}, "")),
       false,
       false,
       {"news.article.a"},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewsSheetState s = NewsSheetModel::derive(c.inbox, c.news, false);
    EXPECT_EQ(s.loading, c.loading);
    EXPECT_EQ(s.empty, c.empty);
    EXPECT_EQ(keys(s), c.rows);
    EXPECT_EQ(s.showMore, c.showMore);
    EXPECT_EQ(s.moreEnabled, c.moreEnabled);
  }
}

TEST(NewsSheetModelTest, RowsCarryTheirTextsAndDatesInTheLanguage) {
  NewsSheetState en = NewsSheetModel::derive(Inbox::data(notices({notice("n1")})),
                                             News::data(articles({"a"})), false);
  // Fatal, because the lines below index both rows.
  ASSERT_EQ(en.rows.size(), 2u);
  EXPECT_EQ(en.rows[0].title, "Notice n1");
  EXPECT_EQ(en.rows[0].detail, "Body n1");
  EXPECT_EQ(en.rows[0].date, "March 5");
  EXPECT_EQ(en.rows[1].detail, "Excerpt a");
  EXPECT_EQ(en.rows[1].date, "March 4");
  EXPECT_FALSE(en.rows[1].unread);
  // The same notice as above, so only the language can account for the different date.
  NewsSheetState ru =
      NewsSheetModel::derive(Inbox::data(notices({notice("n1")})), News::data(articles({})), true);
  EXPECT_EQ(ru.rows[0].date, "5 марта");
}

// Holds one world and one model for a test that needs to step through a tap. The model is null
// until show() has run.
class NewsSheetTapTest : public ::testing::Test {
 protected:
  // Brings the sheet to its loaded state. Both feeds have to be answered, the news with an empty
  // page, because the model reports loading while either is outstanding. The settling before the
  // answers lets the first loads start; the one after lets the results reach the model.
  void show(std::vector<InboxNotice> items, int64_t unread) {
    model = NewsSheetModel::create(*world.container, false, [this](std::string url) {
      opened.push_back(url);
      // The link opens only after the read has been sent.
      readsWhenOpened.push_back(world.client->count("markRead"));
      return Future<bool>::ready(true);
    });
    world.settle();
    world.client->inbox.complete(inboxPage(std::move(items), unread));
    world.client->news.complete(newsPage({}));
    world.settle();
    ASSERT_FALSE(model->state().loading);
  }
  // The fixture's notice with a link of the test's choosing; `read` decides whether a tap needs a
  // request at all.
  InboxNotice linked(const std::string& id, const std::string& url, bool read = false) {
    InboxNotice n = notice(id, read);
    n.targetUrl = url;
    return n;
  }

  NewsInboxWorld world;
  std::shared_ptr<NewsSheetModel> model;
  std::vector<std::string> opened;
  // One entry per opened link: how many markRead calls the client had counted by then. A 0 would
  // mean that the link went ahead of the read.
  std::vector<size_t> readsWhenOpened;
};

TEST_F(NewsSheetTapTest, AnUnreadNoticeIsMarkedReadThenItsApprovedLinkOpens) {
  show({linked("n1", "https://vantorell.app/news/1")}, 1);
  int changes = 0;
  // Set only after show(), so the changes of the first load are not counted.
  model->setOnChange([&] { ++changes; });
  // The read has no answer yet, so the tap stays suspended and the checks below see the state in
  // between: dot gone, link not opened.
  auto tap = world.observed(model->openNotice("n1"));
  world.settle();
  // The dot goes at once, before the service answers.
  EXPECT_FALSE(model->state().rows[0].unread);
  EXPECT_GT(changes, 0);
  EXPECT_TRUE(opened.empty());
  // The answer carries the notice as read, which lets the waiting tap go on to its link.
  world.client->reads.complete(linked("n1", "https://vantorell.app/news/1", true));
  world.settle();
  EXPECT_EQ(NewsInboxWorld::outcome(tap), "ok");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://vantorell.app/news/1"}));
  EXPECT_EQ(readsWhenOpened, (std::vector<size_t>{1}));
  // The count was served as 1, so the tap has to bring it down to 0 along with the dot.
  EXPECT_EQ(world.container->read(inboxUnreadCountProvider), 0);
}

// Every case expects the tap to finish with "ok", the failed read included, since neither a
// refused link nor a failed request is passed on to the caller.
TEST_F(NewsSheetTapTest, TapOutcomes) {
  struct Case {
    const char* name;
    InboxNotice notice;
    bool readFails;
    size_t requests;
    std::vector<std::string> opened;
  };
  const std::vector<Case> cases = {
      {"already read: the link opens without a request",
       linked("n1", "https://vantorell.app/a", true),
       false,
       0,
       {"https://vantorell.app/a"}},
      {"a link the allow-list refuses is only marked read",
       linked("n1", "https://elsewhere.example/a"),
       false,
       1,
       {}},
      {"plain http is refused", linked("n1", "http://vantorell.app/a"), false, 1, {}},
      {"no link: marked read", notice("n1"), false, 1, {}},
      {"a failed read still opens the link",
       linked("n1", "https://vantorell.app/a"),
       true,
       1,
       {"https://vantorell.app/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    // A new world for each case, so the request count starts from zero and no read state carries
    // over from the case before.
    NewsInboxWorld w;
    std::vector<std::string> seen;
    auto m = NewsSheetModel::create(*w.container, false, [&seen](std::string url) {
      seen.push_back(url);
      return Future<bool>::ready(true);
    });
    w.settle();
    // The count is 1 even for the notice already read; that doesn't matter here, as the dot and
    // the request depend on readAt alone.
    w.client->inbox.complete(inboxPage({c.notice}, 1));
    w.client->news.complete(newsPage({}));
    w.settle();
    // The reply is set up before the tap, so the whole tap can run through in one settling, unlike
    // the step-by-step test above.
    if (c.readFails) {
      w.client->reads.answer = [](const testing::FeedCall&) -> InboxNotice {
        throw std::runtime_error("down");
      };
    } else {
      // The served copy has a read time, so the dot stays off once the answer replaces the notice.
      // For the notice already read no request is made and this reply goes unused.
      InboxNotice served = c.notice;
      served.readAt = testing::at("2026-03-06T00:00:00Z");
      w.client->reads.answer = [served](const testing::FeedCall&) { return served; };
    }
    auto tap = w.observed(m->openNotice("n1"));
    w.settle();
    EXPECT_EQ(NewsInboxWorld::outcome(tap), "ok");
    EXPECT_EQ(w.client->count("markRead"), c.requests);
    EXPECT_EQ(seen, c.opened);
    // A failed read is rolled back: the dot is back.
    EXPECT_EQ(m->state().rows[0].unread, c.readFails);
  }
}

TEST(ArticleSheetModelTest, ContentExcerptAndCover) {
  NewsArticleSummary summary = article("a");
  summary.coverUrl = "https://cdn.vantorell.app/a.jpg";
  NewsArticle full;
  full.summary = summary;
  full.content = "Full text";
  // Differs from `full` only in its empty content, which is enough to bring the excerpt back.
  NewsArticle bare = full;
  bare.content = "";
  struct Case {
    const char* name;
    AsyncValue<std::optional<NewsArticle>> article;
    bool loading;
    std::string body;
  };
  // A reload has to show an empty body although the earlier article is still in the value. "signed
  // out" is a successful load with no article inside, unlike "failed", which has no usable value;
  // both end at the excerpt.
  const std::vector<Case> cases = {
      {"loading", AsyncValue<std::optional<NewsArticle>>::loading(), true, ""},
      {"reloading for another language",
       AsyncValue<std::optional<NewsArticle>>::loading().copyWithPrevious(
           AsyncValue<std::optional<NewsArticle>>::data(full)),
       true, ""},
      {"content", AsyncValue<std::optional<NewsArticle>>::data(full), false, "Full text"},
      {"content missing", AsyncValue<std::optional<NewsArticle>>::data(bare), false, "Excerpt a"},
      {"failed", AsyncValue<std::optional<NewsArticle>>::error(failure()), false, "Excerpt a"},
      {"signed out", AsyncValue<std::optional<NewsArticle>>::data(std::nullopt), false,
       "Excerpt a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArticleSheetState s = ArticleSheetModel::derive(summary, c.article, false);
    EXPECT_EQ(s.loading, c.loading);
    EXPECT_EQ(s.body, c.body);
    // Title, date and cover are expected in every case, loading included, because they come from
    // the summary and not from the article.
    EXPECT_EQ(s.title, "Article a");
    EXPECT_EQ(s.date, "March 4");
    EXPECT_EQ(s.coverUrl, summary.coverUrl);
  }
  for (const char* url : {"http://cdn.vantorell.app/a.jpg", "file:///etc/passwd",
                          "data:image/png;base64,AAAA", "HTTPS://", ""}) {
    SCOPED_TRACE(url);
    summary.coverUrl = url;
    // Any of the cases would serve here, since the cover doesn't depend on the article's value.
    EXPECT_FALSE(ArticleSheetModel::derive(summary, cases[1].article, false).coverUrl);
  }
}

}  // namespace
}  // namespace clientcore::notifications

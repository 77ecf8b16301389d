// The session's news and inbox feeds with the real HTTP client on the GLib loop, against the fake
// service and its fixtures over loopback HTTPS: each request as it arrives, with its query and
// the session's bearer token, and what the feeds make of the answers.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/async/glib_event_loop.h"
#include "client/src/core/localization/app_locale_provider.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/notifications/application/news_inbox_providers.h"
#include "client/src/features/settings/application/testing/scripted_session.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/fake_control_plane.h"
#include "tests/fakes/control_plane/fixtures.h"

namespace clientcore::notifications {
namespace {

using base::async::Future;
namespace fake = fakes::control_plane;

// Drives the feed providers and checks both ends of the exchange: the request the service recorded
// and the state the container then holds. The fixture fills the service with answers, builds one
// client on its own GLib context and gives it to the container through overrides, beside a
// scripted signed-in session. Work on the loop advances while run() or settle() turns it, so a
// test starts a future, passes it to run(), takes the request with last() and then reads the
// provider. Since last() empties the record and expects one entry, it is called between requests
// that are to be checked singly.
class NewsInboxServiceTest : public ::testing::Test {
 protected:
  NewsInboxServiceTest() : context_(g_main_context_new()), loop_(context_) {
    fake::answerEveryEndpoint(fake_, 0);
    network::ControlPlaneClientConfig config = network::loopbackClientConfig(
        loop_, fake_.caFile(), fake_.baseUrl(0), {}, std::chrono::milliseconds(15000));
    config.log = [](std::string_view) {};
    client_ = std::make_shared<network::HttpControlPlaneClient>(config);
    container_ =
        std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
            network::controlPlaneClientProvider.overrideWithValue(
                std::shared_ptr<network::ControlPlaneClient>(client_)),
            settings::testing::scriptedSession(settings::testing::signedIn("s1", "tok-1")),
            bootstrap::clockProvider.overrideWithValue(std::shared_ptr<const base::time::Clock>(
                std::make_shared<base::time::SystemClock>())),
            localization::appLocaleProvider.overrideWithValue("ru"),
        });
    // The session controller is built before any feed asks for a token. The predicate below is
    // never true, so settle() simply turns the loop for 50 ms and lets the session's start-up work
    // finish.
    container_->read(session::sessionControllerProvider);
    settle([] { return false; }, std::chrono::milliseconds(50));
  }
  ~NewsInboxServiceTest() override {
    // Order matters: the providers are disposed while the client they were given still exists,
    // then the client is closed and released, and the loop turns once more for work that closing
    // has queued. The container and the context go last.
    container_->dispose();
    client_->close();
    client_.reset();
    settle([] { return false; }, std::chrono::milliseconds(50));
    container_.reset();
    g_main_context_unref(context_);
  }

  // The ASSERT macros return from the enclosing function and so need it to be void; the value is
  // therefore read afterwards, from the provider or from the caller's own copy of the future.
  template <typename T>
  void run(Future<T> f) {
    f.onComplete([] {});
    ASSERT_TRUE(settle([&] { return f.isDone(); }, std::chrono::seconds(30)));
    ASSERT_EQ(f.error(), nullptr) << platform::errorText(f.error());
  }
  bool settle(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return loop_.runUntil(done, limit);
  }
  // The one request that arrived since the last look.
  fake::RecordedRequest last() {
    // This is a copy, so it outlives the clearing below, and the next call counts just what
    // arrives from here on.
    auto requests = fake_.requests();
    EXPECT_EQ(requests.size(), 1u);
    fake_.clearRequests();
    // With no request the size check has already failed the test; the empty record keeps back()
    // from being called on an empty vector.
    if (requests.empty()) return {};
    // A missing header is compared as "-", so the failure text tells it apart from a wrong token.
    const std::string* bearer = requests.back().header("authorization");
    EXPECT_EQ(bearer ? *bearer : "-", "Bearer tok-1");
    return requests.back();
  }

  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  fake::FakeControlPlane fake_;
  std::shared_ptr<network::HttpControlPlaneClient> client_;
  std::unique_ptr<base::state::ProviderContainer> container_;
};

TEST_F(NewsInboxServiceTest, NewsPagesTheArticleTheInboxAndAMarkRead) {
  run(base::state::readFuture(*container_, newsFeedProvider));
  auto request = last();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/v1/client/news?locale=ru&limit=12");
  auto first = container_->read(newsFeedProvider).requireValue();
  ASSERT_EQ(first.items.size(), 2u);
  EXPECT_EQ(first.items[0].id, "news_1");
  EXPECT_EQ(first.nextCursor, std::optional<std::string>("cur_2"));

  // Answers are registered by path without the query, so the cursor request meets the same entry
  // as the first page. The second page must be in place before loadMore() sends it.
  fake_.setDefault(0, "GET", "/v1/client/news",
                   fake::fixtureAnswer({"GET", "/client/news", 200, "news_page_2.json"}));
  run(base::state::readNotifier(*container_, newsFeedProvider).loadMore());
  EXPECT_EQ(last().target, "/v1/client/news?locale=ru&cursor=cur_2&limit=12");
  auto paged = container_->read(newsFeedProvider).requireValue();
  // Two items from the first page and one from the second: loadMore() appends and keeps the order.
  ASSERT_EQ(paged.items.size(), 3u);
  EXPECT_EQ(paged.items[2].id, "news_3");
  EXPECT_FALSE(paged.hasMore());

  fake_.setDefault(0, "GET", "/v1/client/news/update-1",
                   fake::fixtureAnswer({"GET", "/client/news/update-1", 200, "news_article.json"}));
  // The future is kept because the article is read from it directly, not from the container.
  auto article = base::state::readFuture(*container_, newsArticleProvider("update-1"));
  run(article);
  EXPECT_EQ(last().target, "/v1/client/news/update-1?locale=ru");
  ASSERT_TRUE(article.value().has_value());
  EXPECT_FALSE(article.value()->summary.title.empty());

  run(base::state::readFuture(*container_, notificationInboxProvider));
  EXPECT_EQ(last().target, "/v1/client/notifications/inbox?state=active&limit=20");
  EXPECT_EQ(container_->read(inboxUnreadCountProvider), 1);

  // Marking as read is a POST with no body: the path alone carries the notice's id.
  run(base::state::readNotifier(*container_, notificationInboxProvider)._mutate("ntc_1"));
  request = last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/client/notifications/inbox/ntc_1/read");
  EXPECT_TRUE(request.body.empty());
  auto inbox = container_->read(notificationInboxProvider).requireValue();
  ASSERT_EQ(inbox.items.size(), 1u);
  // The service's copy replaces the optimistic one.
  EXPECT_EQ(inbox.items[0].readAt, base::time::parseIso8601("2029-12-20T10:00:00Z"));
  // The count was 1 before the mark, so it has to follow the item's change.
  EXPECT_EQ(inbox.unreadCount, 0);
}

TEST_F(NewsInboxServiceTest, MalformedPagesGiveTheirReadableItemsOnce) {
  using base::json::Json;
  auto item = [](const std::string& id) {
    return Json{{"id", id},
                {"slug", "s-" + id},
                {"title", "T " + id},
                {"excerpt", "E"},
                {"publishedAt", "2029-12-11T09:00:00Z"}};
  };
  // Five odd rows come first, then 500 well-formed ones whose ids run from n0 to n249 twice. A row
  // that is no object, lacks an id, has a blank id or an unreadable date is dropped, and a
  // repeated id counts once: no-zone plus 250 makes the 251 expected below.
  Json items = Json::array();
  items.push_back("not an object");
  items.push_back(Json{{"slug", "no-id"}, {"title", "T"}, {"publishedAt", "2029-12-11T09:00:00Z"}});
  items.push_back(item("   "));
  Json noZone = item("no-zone");
  noZone["publishedAt"] = "2029-12-11T09:00:00";
  items.push_back(noZone);
  Json badDate = item("bad-date");
  badDate["publishedAt"] = "yesterday";
  items.push_back(badDate);
  for (int n = 0; n < 500; ++n) items.push_back(item("n" + std::to_string(n % 250)));
  // The cursor is a number where a string is expected; it counts as no cursor, so hasMore() is
  // false.
  fake_.setDefault(0, "GET", "/v1/client/news",
                   fake::Answer::json(200, Json{{"items", items}, {"nextCursor", 7}}.dump()));
  // Both members have the wrong type, yet the answer is an object, so it reads as an empty inbox
  // with a count of 0 instead of an error. The string "7" is not converted.
  fake_.setDefault(0, "GET", "/v1/client/notifications/inbox",
                   fake::Answer::json(200, R"({"items":"none","unreadCount":"7"})"));

  run(base::state::readFuture(*container_, newsFeedProvider));
  auto news = container_->read(newsFeedProvider).requireValue();
  // A date without a zone reads; one that does not parse drops its item.
  ASSERT_EQ(news.items.size(), 251u);
  EXPECT_EQ(news.items[0].id, "no-zone");
  EXPECT_EQ(news.items[1].id, "n0");
  EXPECT_FALSE(news.hasMore());

  run(base::state::readFuture(*container_, notificationInboxProvider));
  EXPECT_TRUE(container_->read(notificationInboxProvider).requireValue().items.empty());
  EXPECT_EQ(container_->read(inboxUnreadCountProvider), 0);

  // The client refuses an answer that is not an object: the refresh fails, the feed stays.
  fake_.setDefault(0, "GET", "/v1/client/notifications/inbox",
                   fake::Answer::json(200, R"(["not", "an", "object"])"));
  // run() asserts that there is no error, so this future, which has to fail, is driven by hand.
  auto refused = base::state::readNotifier(*container_, notificationInboxProvider).refresh();
  refused.onComplete([] {});
  ASSERT_TRUE(settle([&] { return refused.isDone(); }, std::chrono::seconds(30)));
  EXPECT_NE(refused.error(), nullptr);
  EXPECT_FALSE(container_->read(notificationInboxProvider).hasError());
  EXPECT_EQ(container_->read(inboxUnreadCountProvider), 0);
}

}  // namespace
}  // namespace clientcore::notifications

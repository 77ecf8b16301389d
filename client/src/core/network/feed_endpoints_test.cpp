/*
 * Checks how native configuration slots, news and inbox notices are read, and how the client
 * fetches and changes them. The first two tests change one member of a good record per row and
 * compare the resulting error text. The later ones run a client against scripted answers
 * registered under full URLs, so path and query encoding is spelled out in those keys. The request
 * list is then used to show what was sent, repeated or refused before sending.
 */
#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_fixture_test.h"
#include "client/src/core/network/reader_table_test.h"

namespace clientcore::network {
namespace {

using base::json::Json;
using native_configs::NativeConfig;
using Case = ReaderCase;

// The baseline that NativeConfig::fromJson accepts. The empty label is deliberate input: the
// reader demands a string there, not a filled one. Callers get a fresh value and may change it
// freely.
Json config() {
  return Json::parse(R"({"slot_ref":"slot-1","subscription_id":"sub-1","label":"",
      "created_at":"2026-12-01T10:00:00Z","retry_required":false,"protocol":"awg",
      "status":"ACTIVE"})");
}

// Valid in spite of the empty body and the unreadable readAt, so the unchanged row of the table
// covers both allowances.
Json notice() {
  return Json::parse(R"({"id":"n-1","category":"billing","priority":"high","title":"Paid",
      "body":"","createdAt":"2026-12-01","readAt":"not a date"})");
}

TEST(FeedRecordsTest, NativeConfigMessages) {
  // Each row breaks a single member, so the text shows which check refused it. "yesterday" is
  // still a string and passes the metadata check; it is refused only when the timestamp is parsed.
  const std::vector<Case> cases = {
      {"valid", [](Json&) {}, "ok"},
      {"empty slot", [](Json& c) { c["slot_ref"] = ""; }, "native config metadata is invalid"},
      {"label number", [](Json& c) { c["label"] = 1; }, "native config metadata is invalid"},
      {"retry text", [](Json& c) { c["retry_required"] = "no"; },
       "native config metadata is invalid"},
      {"protocol upper", [](Json& c) { c["protocol"] = "AWG"; },
       "native config protocol is invalid"},
      {"status lower", [](Json& c) { c["status"] = "active"; }, "native config status is invalid"},
      {"created bad", [](Json& c) { c["created_at"] = "yesterday"; },
       "native config timestamp is invalid"},
  };
  expectReaderTable(config(), cases, [](const Json& c) { NativeConfig::fromJson(c); });
  // The wire says "ACTIVE" and the log text "active"; this ties the two spellings to one enum
  // value.
  EXPECT_EQ(native_configs::nativeConfigStatusText(NativeConfig::fromJson(config()).status),
            "NativeConfigStatus.active");
}

TEST(FeedRecordsTest, NewsAndInboxReaders) {
  // A title of two spaces counts as missing, while an empty body is fine and only a body of
  // another type is refused.
  const std::vector<Case> cases = {
      {"valid, bad optional date reads none", [](Json&) {}, "ok"},
      {"blank title", [](Json& n) { n["title"] = "  "; }, "news_inbox_item_invalid"},
      {"body a number", [](Json& n) { n["body"] = 3; }, "news_inbox_text_invalid"},
      {"created bad", [](Json& n) { n["createdAt"] = "soon"; }, "news_inbox_date_invalid"},
  };
  expectReaderTable(notice(), cases,
                    [](const Json& n) { notifications::InboxNotice::fromJson(n); });
  // A bad optional date is dropped, whereas a bad createdAt refuses the whole notice.
  EXPECT_FALSE(notifications::InboxNotice::fromJson(notice()).readAt);

  // Of three items only the first is a readable notice. The empty object and the string are
  // skipped without failing the page, and the count of -3 is read as 0.
  Json page = Json::object(
      {{"items", {notice(), Json::object(), "x"}}, {"nextCursor", "c2"}, {"unreadCount", -3}});
  auto inbox = notifications::InboxPage::fromJson(page);
  EXPECT_EQ(inbox.items.size(), 1u);
  EXPECT_EQ(inbox.nextCursor, "c2");
  EXPECT_EQ(inbox.unreadCount, 0);
  // An array where the page object belongs gives an empty page, not an error.
  EXPECT_TRUE(notifications::NewsPage::fromJson(Json::array()).items.empty());

  // The optional parts are damaged here: a category with nothing but an id, a number as content
  // and a second media entry with a numeric id. Each is dropped or emptied while the article
  // itself is still read.
  auto article = notifications::NewsArticle::fromJson(Json::parse(R"({"id":"a","slug":"s",
      "title":"T","publishedAt":"2026-12-01T00:00:00+03:00","coverMedia":{"url":"https://x/y"},
      "category":{"id":"c"},"content":5,"media":[{"id":"m","kind":"image","url":"u"},{"id":1}]})"));
  EXPECT_EQ(article.summary.coverUrl, "https://x/y");
  EXPECT_FALSE(article.summary.category);
  EXPECT_EQ(article.content, "");
  EXPECT_EQ(article.media.size(), 1u);
  // A null value has none of the required members, so the reader throws.
  EXPECT_EQ(readOutcome([] { notifications::NewsArticle::fromJson(Json()); }),
            "news_inbox_item_invalid");
}

class FeedCallsTest : public ControlPlaneFixture {
 protected:
  // The body runs after the default member initializers, so client has already been made when the
  // flag is set.
  FeedCallsTest() { loneBase = true; }
  // Declared before base and therefore initialized first, which is why the address is written out
  // again instead of using base.
  std::shared_ptr<HttpControlPlaneClient> client = make("https://api.vantorell.app/v1");
  const std::string base = "https://api.vantorell.app/v1";
};

TEST_F(FeedCallsTest, NewsPagesAndEncodedIds) {
  // The cursor holds a space and a slash on purpose. In the next request's query they must become
  // "+" and "%2F".
  http->setDefault(base + "/client/news?locale=ru&limit=12",
                   ScriptedAnswer::json(200, R"({"items":[],"nextCursor":"c 2/3"})"));
  http->setDefault(base + "/client/news?locale=ru&cursor=c+2%2F3&limit=12",
                   ScriptedAnswer::json(200, R"({"items":[]})"));
  // A path segment is encoded differently from a query: the space becomes "%20", the two UTF-8
  // bytes of the accented letter become "%C3%A9", and *'() stay as they are.
  http->setDefault(base + "/client/news/a%20b%C3%A9*'()?locale=en",
                   ScriptedAnswer::json(200, R"({"id":"a b","slug":"s","title":"t",
                       "publishedAt":"2026-12-01"})"));
  auto [first, e1] = settle(client->fetchNews("tok", std::nullopt, 12, "ru"));
  ASSERT_TRUE(first) << platform::errorText(e1);
  // The cursor goes back exactly as it was received; encoding it is the client's work.
  auto [second, e2] = settle(client->fetchNews("tok", first->nextCursor, 12, "ru"));
  ASSERT_TRUE(second) << platform::errorText(e2);
  EXPECT_FALSE(second->nextCursor);
  auto [article, e3] = settle(client->fetchNewsArticle("tok", "en", "a b\xc3\xa9*'()"));
  ASSERT_TRUE(article) << platform::errorText(e3);
  EXPECT_EQ(http->requests().size(), 3u);

  // Put into a path, a slash or ".." would address another resource, so such ids must be refused
  // with an ArgumentError.
  for (const std::string& id : {std::string("n/1"), std::string("..")}) {
    SCOPED_TRACE(id);
    auto [notice, error] = settle(client->markNoticeRead("tok", id));
    try {
      std::rethrow_exception(error);
    } catch (const base::async::ArgumentError& e) {
      EXPECT_EQ(e.name(), "path");
    } catch (...) {
      ADD_FAILURE() << platform::errorText(error);
    }
  }
  // Still the three requests from above: the refused ids never reached the network.
  EXPECT_EQ(http->requests().size(), 3u);
}

TEST_F(FeedCallsTest, NativeConfigCalls) {
  const std::string list = base + "/client/native-configs";
  // The three answers queued for this URL are used up in order, by two list calls and then the
  // issue call, which posts to the same address.
  http->enqueue(list, ScriptedAnswer::json(200, R"({"configs":{}})"));
  // One bad element refuses the whole list, unlike the inbox page, which skips it.
  http->enqueue(list,
                ScriptedAnswer::json(200, Json::object({{"configs", {config(), "x"}}}).dump()));
  http->enqueue(list, ScriptedAnswer::json(201, config().dump()));
  http->setDefault(list + "/slot-1/revoke", ScriptedAnswer::json(503, "{}"));
  EXPECT_EQ(platform::errorText(settle(client->listNativeConfigs("tok")).second),
            "native config list is invalid");
  EXPECT_EQ(platform::errorText(settle(client->listNativeConfigs("tok")).second),
            "native config metadata is invalid");
  auto [issued, e1] = settle(
      client->issueNativeConfig("tok", "key-1", "TV", native_configs::NativeConfigProtocol::vless));
  ASSERT_TRUE(issued) << platform::errorText(e1);
  // Index 2 is the issue call, after the two lists. The body is compared as text, so the order of
  // its members counts too.
  EXPECT_EQ(*http->requests()[2].body,
            R"({"protocol":"vless","label":"TV","idempotency_key":"key-1"})");
  EXPECT_EQ(platform::errorText(settle(client->revokeNativeConfig("tok", "slot-1")).second),
            "ControlPlaneException(503)");
  // Two lists, one issue and the revokes add up to 2 + 1 + 3, so the refused lists were not asked
  // for again.
  EXPECT_EQ(http->requests().size(), 6u);  // three revoke attempts
}

TEST_F(FeedCallsTest, PayloadChecks) {
  const std::string url = base + "/client/native-configs/slot%201/payload";
  // Replaces all headers of the scripted answer, leaving the content type as the only one.
  auto answer = [](int status, std::string type, std::string body) {
    ScriptedAnswer a = ScriptedAnswer::json(status, std::move(body));
    a.headers = {{"content-type", std::move(type)}};
    return a;
  };
  struct PayloadCase {
    ScriptedAnswer answer;
    std::string want;
  };
  // The content type matches in any letter case and with parameters. A good body under the wrong
  // type is refused, and so is an unknown scheme under the right type.
  const std::vector<PayloadCase> cases = {
      {answer(200, "text/plain; charset=utf-8", "vless://id@host:443?x=1"),
       "vless://id@host:443?x=1"},
      {answer(200, "Text/Plain", "[Peer]\n[Interface]\nPrivateKey = k"),
       "[Peer]\n[Interface]\nPrivateKey = k"},
      {answer(200, "application/json", "vless://id@host"), "native config payload is invalid"},
      {answer(200, "text/plain", "trojan://x"), "native config payload is invalid"},
      {answer(404, "text/plain", "slot not found"), "ControlPlaneException(404)"},
  };
  for (const auto& c : cases) {
    http->enqueue(url, c.answer);
    auto [text, error] = settle(client->downloadNativeConfig("tok", "slot 1"));
    EXPECT_EQ(error ? platform::errorText(error) : *text, c.want);
    if (error && c.want == "ControlPlaneException(404)") {
      try {
        std::rethrow_exception(error);
      } catch (const ControlPlaneException& e) {
        // The exception carries a fixed code in place of the service's own "slot not found".
        EXPECT_EQ(e.body(), "native_config_payload_unavailable");
      }
    }
  }
  // One request per case means that neither refused payloads nor the 404 are retried. It also
  // guards the indexing below.
  ASSERT_EQ(http->requests().size(), cases.size());
  EXPECT_EQ(*http->requests()[0].header("accept"), "text/plain");
  EXPECT_EQ(*http->requests()[0].header("authorization"), "Bearer tok");
  // A payload can hold a private key, so nothing may be logged on success or on refusal.
  EXPECT_TRUE(logs.empty());
}

}  // namespace
}  // namespace clientcore::network

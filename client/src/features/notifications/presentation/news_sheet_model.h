#pragma once

// What the news sheet shows for the two feeds' values and what a tap does, without a display.
// The sheet draws this state; the article sheet's model gives one article's.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/state/async_value.h"
#include "base/state/provider_container.h"
#include "client/src/features/notifications/application/news_inbox_providers.h"

namespace clientcore::notifications {

struct NewsSheetRow {
  enum class Kind { notice, article };
  Kind kind = Kind::notice;
  std::string id;
  // "news.notice." or "news.article." followed by the id.
  std::string key;
  std::string title;
  // The notice's body or the article's excerpt; empty hides it.
  std::string detail;
  // Month name and day in the sheet's language, local time.
  std::string date;
  bool unread = false;
  bool operator==(const NewsSheetRow&) const = default;
};

struct NewsSheetState {
  // Neither a notice nor an article to show yet: a spinner.
  bool loading = false;
  // The inbox's notices (its first page), then the articles.
  std::vector<NewsSheetRow> rows;
  bool showMore = false;
  bool moreEnabled = false;
  // Nothing to show once loaded: "Nothing new yet".
  bool empty = false;
  bool operator==(const NewsSheetState&) const = default;
};

class NewsSheetModel : public std::enable_shared_from_this<NewsSheetModel> {
 public:
  // Opens an approved link outside the client.
  using OpenUrl = std::function<base::async::Future<bool>(std::string)>;

  // Listening starts both feeds' first load. `container` must outlive the model.
  static std::shared_ptr<NewsSheetModel> create(base::state::ProviderContainer& container,
                                                bool russian, OpenUrl openUrl);
  ~NewsSheetModel();

  // A rebuild for another session or language loads with the earlier value kept; that value is
  // never shown, nor the value kept by a failure.
  static NewsSheetState derive(const base::state::AsyncValue<FeedState<InboxNotice>>& inbox,
                               const base::state::AsyncValue<FeedState<NewsArticleSummary>>& news,
                               bool russian);

  const NewsSheetState& state() const { return state_; }
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  // An unread notice is marked read first (a failure ignored); then its link, when the
  // allow-list approves it, opens outside.
  base::async::Future<void> openNotice(const std::string& id);
  base::async::Future<void> loadMore();
  // The article of a row, for its own sheet.
  std::optional<NewsArticleSummary> article(const std::string& id) const;

  std::string title() const;
  std::string moreLabel() const;
  std::string emptyText() const;
  bool russian() const { return russian_; }

 private:
  NewsSheetModel(base::state::ProviderContainer& container, bool russian, OpenUrl openUrl);
  void listen();
  void update();
  static base::async::Future<void> openAfterRead(std::weak_ptr<NewsSheetModel> self,
                                                 InboxNotice notice);

  base::state::ProviderContainer& container_;
  bool russian_;
  OpenUrl openUrl_;
  NewsSheetState state_;
  std::function<void()> onChange_;
  base::state::ProviderSubscription news_;
  base::state::ProviderSubscription inbox_;
};

struct ArticleSheetState {
  // Only an https address is ever fetched.
  std::optional<std::string> coverUrl;
  std::string date;
  std::string title;
  bool loading = false;
  // The article's content, or the summary's excerpt when it is empty or failed to load.
  std::string body;
  bool operator==(const ArticleSheetState&) const = default;
};

class ArticleSheetModel : public std::enable_shared_from_this<ArticleSheetModel> {
 public:
  static std::shared_ptr<ArticleSheetModel> create(base::state::ProviderContainer& container,
                                                   NewsArticleSummary summary, bool russian);

  static ArticleSheetState derive(
      const NewsArticleSummary& summary,
      const base::state::AsyncValue<std::optional<NewsArticle>>& article, bool russian);

  const ArticleSheetState& state() const { return state_; }
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

 private:
  ArticleSheetModel(NewsArticleSummary summary, bool russian)
      : summary_(std::move(summary)), russian_(russian) {}

  NewsArticleSummary summary_;
  bool russian_;
  ArticleSheetState state_;
  std::function<void()> onChange_;
  base::state::ProviderSubscription article_;
};

// Month name and day in the language, in local time.
std::string newsDate(base::time::UtcMicros instant, bool russian);

}  // namespace clientcore::notifications

/*
 * Folds the inbox and the news feed into one flat state for the sheet, and carries out taps on its
 * rows. A change in either feed re-reads both and derives the whole state again; the listener
 * hears of it only when the result differs. The article model does the same for a single article,
 * filling in from its summary. Both models are built through `create`, since their callbacks hold
 * weak pointers that exist only once a shared pointer owns the model.
 */
#include "client/src/features/notifications/presentation/news_sheet_model.h"

#include <utility>

#include "client/src/core/localization/locale_format.h"
#include "client/src/core/platform/url_safety.h"

namespace clientcore::notifications {

using base::async::Future;
using base::state::AsyncValue;

namespace {

// Null while the feed loads or after it failed, even if the value still carries earlier items. The
// result is used only while `feed` lives, so callers keep the value they read in a named local.
template <typename T>
const FeedState<T>* shownValue(const AsyncValue<FeedState<T>>& feed) {
  if (feed.isLoading() || feed.hasError()) return nullptr;
  return feed.valueOrNull();
}

bool isHttps(const std::optional<std::string>& url) {
  return url && url->size() > 8 && url->compare(0, 8, "https://") == 0;
}

}  // namespace

std::string newsDate(base::time::UtcMicros instant, bool russian) {
  return localization::formatMonthDayDate(russian ? "ru" : "en", instant);
}

NewsSheetModel::NewsSheetModel(base::state::ProviderContainer& container, bool russian,
                               OpenUrl openUrl)
    : container_(container), russian_(russian), openUrl_(std::move(openUrl)) {}

NewsSheetModel::~NewsSheetModel() = default;

std::shared_ptr<NewsSheetModel> NewsSheetModel::create(base::state::ProviderContainer& container,
                                                       bool russian, OpenUrl openUrl) {
  // The constructor is private, so make_shared can't reach it. listen() has to wait for the shared
  // pointer: inside the constructor weak_from_this() would still be empty.
  std::shared_ptr<NewsSheetModel> model(new NewsSheetModel(container, russian, std::move(openUrl)));
  model->listen();
  return model;
}

void NewsSheetModel::listen() {
  // A shared pointer in the callbacks would keep the model alive through its own subscriptions;
  // with a weak one a late change is simply dropped.
  std::weak_ptr<NewsSheetModel> self = weak_from_this();
  inbox_ = container_.listen(notificationInboxProvider, [self](const auto&, const auto&) {
    if (auto model = self.lock()) model->update();
  });
  news_ = container_.listen(newsFeedProvider, [self](const auto&, const auto&) {
    if (auto model = self.lock()) model->update();
  });
  // Set directly, not through update(): create() has not returned yet, so no listener can be
  // waiting for it.
  state_ = derive(container_.read(notificationInboxProvider), container_.read(newsFeedProvider),
                  russian_);
}

void NewsSheetModel::update() {
  NewsSheetState next = derive(container_.read(notificationInboxProvider),
                               container_.read(newsFeedProvider), russian_);
  // A change the rows don't show, such as the unread count alone, ends here without a redraw.
  if (next == state_) return;
  // Stored before the call, so a listener that reads state() sees the new one.
  state_ = std::move(next);
  if (onChange_) onChange_();
}

NewsSheetState NewsSheetModel::derive(const AsyncValue<FeedState<InboxNotice>>& inbox,
                                      const AsyncValue<FeedState<NewsArticleSummary>>& news,
                                      bool russian) {
  NewsSheetState state;
  // One feed still loading holds back the other: loaded notices with loading news give no rows
  // yet.
  state.loading = inbox.isLoading() || news.isLoading();
  if (state.loading) return state;
  if (const auto* notices = shownValue(inbox)) {
    for (const InboxNotice& n : notices->items) {
      // The prefix keeps equal ids apart: id 7 gives "news.notice.7" and "news.article.7".
      state.rows.push_back({NewsSheetRow::Kind::notice, n.id, "news.notice." + n.id, n.title,
                            n.body, newsDate(n.createdAt, russian), !n.readAt.has_value()});
    }
  }
  const auto* articles = shownValue(news);
  if (articles != nullptr) {
    for (const NewsArticleSummary& a : articles->items) {
      state.rows.push_back({NewsSheetRow::Kind::article, a.id, "news.article." + a.id, a.title,
                            a.excerpt, newsDate(a.publishedAt, russian), false});
    }
  }
  // Two failed feeds end here too, as a failed feed adds no rows.
  if (state.rows.empty()) {
    state.empty = true;
    return state;
  }
  // `articles` is null after a failed load; showMore is then false, which also keeps the next line
  // from dereferencing it. While a further page loads, the button stays visible but disabled.
  state.showMore = articles != nullptr && articles->hasMore();
  state.moreEnabled = state.showMore && !articles->isLoadingMore;
  return state;
}

Future<void> NewsSheetModel::openNotice(const std::string& id) {
  // Read afresh because a row doesn't carry the notice's link.
  AsyncValue<FeedState<InboxNotice>> value = container_.read(notificationInboxProvider);
  const auto* inbox = shownValue(value);
  if (inbox == nullptr) return Future<void>::ready();
  for (const InboxNotice& n : inbox->items) {
    if (n.id == id) return openAfterRead(weak_from_this(), n);
  }
  return Future<void>::ready();
}

// Static, with the notice by value and the model by weak pointer: the coroutine may still be
// waiting after the sheet and the feed value it came from are gone.
Future<void> NewsSheetModel::openAfterRead(std::weak_ptr<NewsSheetModel> self, InboxNotice notice) {
  if (!notice.readAt) {
    // Declared outside the block so that the locked model is released before the wait; otherwise a
    // slow request would keep a closed sheet's model alive.
    Future<void> marked = Future<void>::ready();
    {
      auto model = self.lock();
      if (!model) co_return;
      marked = base::state::readNotifier(model->container_, notificationInboxProvider)
                   ._mutate(notice.id);
    }
    try {
      co_await marked;
    } catch (...) {
      // Opening the link does not depend on the service having recorded the read.
    }
  }
  // The link is dereferenced below without a check of its own, so a notice without one has to be
  // turned away here.
  if (!url_safety::isUrlApproved(notice.targetUrl)) co_return;
  Future<bool> opened = Future<bool>::ready(false);
  {
    // Locked again, as the model may have gone during the wait; the link then stays closed.
    auto model = self.lock();
    if (!model || !model->openUrl_) co_return;
    opened = model->openUrl_(*notice.targetUrl);
  }
  try {
    co_await opened;
  } catch (...) {
  }
}

Future<void> NewsSheetModel::loadMore() {
  Future<void> more = base::state::readNotifier(container_, newsFeedProvider).loadMore();
  // A failed page leaves the button as it was; there is no one to tell.
  more.onComplete([] {});
  return more;
}

// Returns a copy, since the value it searches is local. Nothing is found while the news loads or
// after it failed.
std::optional<NewsArticleSummary> NewsSheetModel::article(const std::string& id) const {
  AsyncValue<FeedState<NewsArticleSummary>> value = container_.read(newsFeedProvider);
  const auto* news = shownValue(value);
  if (news == nullptr) return std::nullopt;
  for (const NewsArticleSummary& a : news->items) {
    if (a.id == id) return a;
  }
  return std::nullopt;
}

std::string NewsSheetModel::title() const { return russian_ ? "Новости" : "News"; }
std::string NewsSheetModel::moreLabel() const { return russian_ ? "Ещё" : "More"; }
std::string NewsSheetModel::emptyText() const {
  return russian_ ? "Пока ничего нового" : "Nothing new yet";
}

// ---- ArticleSheetModel ----------------------------------------------------------------------

std::shared_ptr<ArticleSheetModel> ArticleSheetModel::create(
    base::state::ProviderContainer& container, NewsArticleSummary summary, bool russian) {
  std::shared_ptr<ArticleSheetModel> model(new ArticleSheetModel(std::move(summary), russian));
  const auto& provider = newsArticleProvider(model->summary_.slug);
  std::weak_ptr<ArticleSheetModel> self = model;
  // `container` must outlive the model: the callback reads through this bare pointer, though only
  // after locking the model.
  base::state::ProviderContainer* c = &container;
  model->article_ = container.listen(provider, [self, c, &provider](const auto&, const auto&) {
    auto m = self.lock();
    if (!m) return;
    ArticleSheetState next = derive(m->summary_, c->read(provider), m->russian_);
    if (next == m->state_) return;
    m->state_ = std::move(next);
    if (m->onChange_) m->onChange_();
  });
  model->state_ = derive(model->summary_, container.read(provider), russian);
  return model;
}

ArticleSheetState ArticleSheetModel::derive(const NewsArticleSummary& summary,
                                            const AsyncValue<std::optional<NewsArticle>>& article,
                                            bool russian) {
  ArticleSheetState state;
  // Cover, date and title come from the summary, so they are filled in before the loading check
  // and can show while the content is on its way.
  if (isHttps(summary.coverUrl)) state.coverUrl = summary.coverUrl;
  state.date = newsDate(summary.publishedAt, russian);
  state.title = summary.title;
  // A reload for another session or language keeps the earlier article while it runs: not shown.
  if (article.isLoading()) {
    state.loading = true;
    return state;
  }
  const std::optional<NewsArticle>* loaded = article.hasError() ? nullptr : article.valueOrNull();
  // Three cases fall back to the excerpt: no value (a failure), a value holding no article, and an
  // article with empty content.
  if (loaded != nullptr && *loaded && !(*loaded)->content.empty()) {
    state.body = (*loaded)->content;
  } else {
    state.body = summary.excerpt;
  }
  return state;
}

}  // namespace clientcore::notifications

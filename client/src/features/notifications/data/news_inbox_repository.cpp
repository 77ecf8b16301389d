/*
 * Runs each request with a token read at that moment and turns its outcome into a cancellation if
 * the repository is disposed meanwhile. The public calls only bind their arguments; _guard covers
 * the time before the request starts and awaitGuarded the time until its answer.
 */
#include "client/src/features/notifications/data/news_inbox_repository.h"

#include <exception>
#include <utility>

#include "client/src/features/session/data/session_repository.h"

namespace clientcore::notifications {

using base::async::Future;
using session::SessionOperationCancelled;

NewsInboxRepository::NewsInboxRepository(std::shared_ptr<network::ControlPlaneClient> client,
                                         AccessTokenReader readAccessToken)
    : client_(std::move(client)), readAccessToken_(std::move(readAccessToken)) {}

// Nothing is thrown to the caller: a disposed repository, a refusing token reader and a request
// that throws at once all become a failed future.
template <typename T>
Future<T> NewsInboxRepository::_guard(std::function<Future<T>(const std::string&)> request) {
  try {
    if (*disposed_) throw SessionOperationCancelled();
    std::string token = readAccessToken_();
    return awaitGuarded<T>(disposed_, request(token));
  } catch (...) {
    return Future<T>::failed(std::current_exception());
  }
}

// Static and given its own share of the flag, so it touches no member after the await and may
// outlive the repository.
template <typename T>
Future<T> NewsInboxRepository::awaitGuarded(std::shared_ptr<const bool> disposed,
                                            Future<T> request) {
  std::exception_ptr failure;
  try {
    T value = co_await request;
    // A good answer is dropped too when it arrives after disposal. This throw lands in the handler
    // below and is raised again after it, as the flag never goes back to false.
    if (*disposed) throw SessionOperationCancelled();
    co_return value;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure of a request whose session has gone is that session's end, whatever it was.
  if (*disposed) throw SessionOperationCancelled();
  std::rethrow_exception(failure);
}

Future<NewsPage> NewsInboxRepository::news(std::optional<std::string> cursor, std::string locale) {
  auto client = client_;
  return _guard<NewsPage>([client, cursor, locale](const std::string& token) {
    return client->fetchNews(token, cursor, kNewsPageSize, locale);
  });
}

Future<InboxPage> NewsInboxRepository::inbox() {
  auto client = client_;
  return _guard<InboxPage>([client](const std::string& token) {
    return client->fetchInbox(token, kInboxPageSize, InboxState::active);
  });
}

Future<NewsArticle> NewsInboxRepository::article(std::string slug, std::string locale) {
  auto client = client_;
  return _guard<NewsArticle>([client, slug, locale](const std::string& token) {
    return client->fetchNewsArticle(token, locale, slug);
  });
}

Future<InboxNotice> NewsInboxRepository::markRead(std::string noticeId) {
  auto client = client_;
  return _guard<InboxNotice>([client, noticeId](const std::string& token) {
    return client->markNoticeRead(token, noticeId);
  });
}

}  // namespace clientcore::notifications

#pragma once

// The signed-in session's news and inbox requests. A repository belongs to one session: its
// token reader refuses once that session has gone, and once disposed every request fails, also
// one that was already running when the session changed.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/news_inbox.h"

namespace clientcore::notifications {

// The access token of the repository's session, read at every call; fails with
// SessionOperationCancelled once that session is no longer the current one.
using AccessTokenReader = std::function<std::string()>;

class NewsInboxRepository {
 public:
  static constexpr int kNewsPageSize = 12;
  static constexpr int kInboxPageSize = 20;

  NewsInboxRepository(std::shared_ptr<network::ControlPlaneClient> client,
                      AccessTokenReader readAccessToken);

  // GET "/client/news" with "locale", "cursor" (only when given) and "limit" "12".
  base::async::Future<NewsPage> news(std::optional<std::string> cursor, std::string locale);
  // GET "/client/notifications/inbox" with "state" "active" and "limit" "20".
  base::async::Future<InboxPage> inbox();
  // GET "/client/news/<slug>" with "locale".
  base::async::Future<NewsArticle> article(std::string slug, std::string locale);
  // POST "/client/notifications/inbox/<id>/read"; the service's copy of the notice.
  base::async::Future<InboxNotice> markRead(std::string noticeId);

  void dispose() { *disposed_ = true; }
  bool disposed() const { return *disposed_; }

  // Runs request with the current token; fails with SessionOperationCancelled when the
  // repository is disposed before the call or by the time the answer arrives.
  template <typename T>
  base::async::Future<T> _guard(std::function<base::async::Future<T>(const std::string&)> request);

 private:
  template <typename T>
  static base::async::Future<T> awaitGuarded(std::shared_ptr<const bool> disposed,
                                             base::async::Future<T> request);

  std::shared_ptr<network::ControlPlaneClient> client_;
  AccessTokenReader readAccessToken_;
  // Shared with running requests, which may outlive the repository.
  std::shared_ptr<bool> disposed_ = std::make_shared<bool>(false);
};

}  // namespace clientcore::notifications

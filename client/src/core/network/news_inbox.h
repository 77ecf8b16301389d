#pragma once

// The service's news and the user's notification inbox. Every reader takes any JSON value; one
// that is not an object reads as an empty object.
// A wire record: it lives with the control-plane client that speaks it, in core/network.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/time/iso8601.h"

namespace clientcore::notifications {

struct NewsCategory {
  std::string id;
  std::string slug;
  std::string name;
  static NewsCategory fromJson(const base::json::Json& json);
  bool operator==(const NewsCategory&) const = default;
};

struct NewsMedia {
  std::string id;
  std::string kind;
  std::string url;
  std::optional<std::string> contentType;
  std::optional<std::string> altText;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  static NewsMedia fromJson(const base::json::Json& json);
  bool operator==(const NewsMedia&) const = default;
};

struct NewsArticleSummary {
  std::string id;
  std::string slug;
  std::string title;
  std::string excerpt;
  base::time::UtcMicros publishedAt;
  std::optional<std::string> coverUrl;
  std::optional<NewsCategory> category;
  // FormatException "news_inbox_item_invalid", "news_inbox_text_invalid" or
  // "news_inbox_date_invalid".
  static NewsArticleSummary fromJson(const base::json::Json& json);
  bool operator==(const NewsArticleSummary&) const = default;
};

struct NewsArticle {
  NewsArticleSummary summary;
  std::string content;
  std::string contentHtml;
  std::vector<NewsMedia> media;
  static NewsArticle fromJson(const base::json::Json& json);
  bool operator==(const NewsArticle&) const = default;
};

struct InboxNotice {
  std::string id;
  std::string category;
  std::string priority;
  std::string title;
  std::string body;
  base::time::UtcMicros createdAt;
  std::optional<std::string> targetUrl;
  std::optional<base::time::UtcMicros> readAt;
  std::optional<base::time::UtcMicros> archivedAt;
  static InboxNotice fromJson(const base::json::Json& json);
  bool operator==(const InboxNotice&) const = default;
};

// Items that fail to read are skipped; anything but a list gives no items.
struct NewsPage {
  std::vector<NewsArticleSummary> items;
  std::optional<std::string> nextCursor;
  static NewsPage fromJson(const base::json::Json& json);
  bool operator==(const NewsPage&) const = default;
};

struct InboxPage {
  std::vector<InboxNotice> items;
  std::optional<std::string> nextCursor;
  int64_t unreadCount = 0;
  static InboxPage fromJson(const base::json::Json& json);
  bool operator==(const InboxPage&) const = default;
};

enum class InboxState { active };
inline constexpr const char* inboxStateWire(InboxState) { return "active"; }

}  // namespace clientcore::notifications

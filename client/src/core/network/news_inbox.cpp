/*
 * Turns JSON from the service into news and inbox records. Small field readers decide how strict
 * each member is: required ones throw FormatException, optional ones fall back to nothing. The
 * record readers combine them, and the page readers catch the failure of a single item so that the
 * others still arrive. An exception therefore reaches the caller when one record is read on its
 * own, while a malformed item inside a page just disappears.
 */
#include "client/src/core/network/news_inbox.h"

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::notifications {

using base::async::FormatException;
using base::json::Json;
using network::_memberOf;

namespace {

// Returns a reference, either to the argument or to a static object that outlives the call, so
// nothing is copied. The argument must live as long as the result is used.
const Json& objectOrEmpty(const Json& json) {
  static const Json empty = Json::object();
  return json.is_object() ? json : empty;
}

// Trimming serves only the test for blank text; the value comes back as it was sent, so " a "
// keeps its spaces and "  " throws.
std::string requiredText(const Json& json, const char* key) {
  const Json* v = _memberOf(json, key);
  if (v == nullptr || !v->is_string() ||
      base::text::trimSpace(v->get_ref<const std::string&>()).empty()) {
    throw FormatException("news_inbox_item_invalid");
  }
  return v->get<std::string>();
}

// Missing or null reads as the empty text.
std::string text(const Json& json, const char* key) {
  const Json* v = _memberOf(json, key);
  if (v == nullptr || v->is_null()) return "";
  if (!v->is_string()) throw FormatException("news_inbox_text_invalid");
  return v->get<std::string>();
}

// Takes a pointer so that the result of _memberOf can be passed straight in. Unlike text(), it
// treats a value of the wrong type as absent.
std::optional<std::string> stringOrNone(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A missing member, a value that is not a string and a date that does not parse all end in the
// same exception.
base::time::UtcMicros requiredDate(const Json& json, const char* key) {
  const Json* v = _memberOf(json, key);
  auto parsed = v != nullptr && v->is_string() ? base::time::parseIso8601(v->get<std::string>())
                                               : std::nullopt;
  if (!parsed) throw FormatException("news_inbox_date_invalid");
  return *parsed;
}

// A date that does not parse also reads as none, so a damaged readAt leaves the notice without a
// read time instead of dropping it.
std::optional<base::time::UtcMicros> optionalDate(const Json& json, const char* key) {
  const Json* v = _memberOf(json, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return base::time::parseIso8601(v->get<std::string>());
}

// Keeps the order of the list. With three items, the second lacking a title, the result holds the
// first and the third. Only FormatException is caught; any other exception ends the whole read.
template <typename T>
std::vector<T> readItems(const Json& json) {
  std::vector<T> out;
  const Json* items = _memberOf(json, "items");
  if (items == nullptr || !items->is_array()) return out;
  for (const auto& item : *items) {
    try {
      out.push_back(T::fromJson(item));
    } catch (const FormatException&) {
      // A malformed item is left out; the rest of the page stays usable.
    }
  }
  return out;
}

}  // namespace

NewsCategory NewsCategory::fromJson(const Json& raw) {
  // For a value that is not an object, the lookup of "id" finds nothing and throws.
  const Json& json = objectOrEmpty(raw);
  return NewsCategory{requiredText(json, "id"), requiredText(json, "slug"),
                      requiredText(json, "name")};
}

NewsMedia NewsMedia::fromJson(const Json& raw) {
  const Json& json = objectOrEmpty(raw);
  NewsMedia out;
  out.id = requiredText(json, "id");
  out.kind = requiredText(json, "kind");
  out.url = requiredText(json, "url");
  out.contentType = stringOrNone(_memberOf(json, "contentType"));
  out.altText = stringOrNone(_memberOf(json, "altText"));
  out.width = network::_readOptionalInteger(json, "width");
  out.height = network::_readOptionalInteger(json, "height");
  return out;
}

NewsArticleSummary NewsArticleSummary::fromJson(const Json& raw) {
  const Json& json = objectOrEmpty(raw);
  NewsArticleSummary out;
  out.id = requiredText(json, "id");
  out.slug = requiredText(json, "slug");
  out.title = requiredText(json, "title");
  out.excerpt = text(json, "excerpt");
  out.publishedAt = requiredDate(json, "publishedAt");
  const Json* cover = _memberOf(json, "coverMedia");
  // Takes the address directly instead of going through NewsMedia, so a cover without an id or
  // kind still gives its URL.
  out.coverUrl = cover != nullptr ? stringOrNone(_memberOf(*cover, "url")) : std::nullopt;
  const Json* category = _memberOf(json, "category");
  if (category != nullptr) {
    // Without this catch, a category lacking its slug would fail the summary, and readItems would
    // drop the article from the page.
    try {
      out.category = NewsCategory::fromJson(*category);
    } catch (const FormatException&) {
      out.category = std::nullopt;
    }
  }
  return out;
}

NewsArticle NewsArticle::fromJson(const Json& raw) {
  const Json& json = objectOrEmpty(raw);
  NewsArticle out;
  // Not guarded: an article whose summary cannot be read fails as a whole. The members after it
  // are lenient.
  out.summary = NewsArticleSummary::fromJson(json);
  out.content = stringOrNone(_memberOf(json, "content")).value_or("");
  out.contentHtml = stringOrNone(_memberOf(json, "contentHtml")).value_or("");
  const Json* media = _memberOf(json, "media");
  if (media != nullptr && media->is_array()) {
    for (const auto& m : *media) {
      // Catches more than readItems does, so no standard exception from one media entry can cost
      // the article.
      try {
        out.media.push_back(NewsMedia::fromJson(m));
      } catch (const std::exception&) {
        // Media the client cannot read are not shown anyway.
      }
    }
  }
  return out;
}

InboxNotice InboxNotice::fromJson(const Json& raw) {
  const Json& json = objectOrEmpty(raw);
  InboxNotice out;
  out.id = requiredText(json, "id");
  out.category = requiredText(json, "category");
  out.priority = requiredText(json, "priority");
  out.title = requiredText(json, "title");
  out.body = text(json, "body");
  out.createdAt = requiredDate(json, "createdAt");
  out.targetUrl = stringOrNone(_memberOf(json, "targetUrl"));
  out.readAt = optionalDate(json, "readAt");
  out.archivedAt = optionalDate(json, "archivedAt");
  return out;
}

NewsPage NewsPage::fromJson(const Json& raw) {
  const Json& json = objectOrEmpty(raw);
  return NewsPage{readItems<NewsArticleSummary>(json), stringOrNone(_memberOf(json, "nextCursor"))};
}

InboxPage InboxPage::fromJson(const Json& raw) {
  const Json& json = objectOrEmpty(raw);
  InboxPage out;
  out.items = readItems<InboxNotice>(json);
  out.nextCursor = stringOrNone(_memberOf(json, "nextCursor"));
  const Json* unread = _memberOf(json, "unreadCount");
  // Values such as -3, 2.5 or "4" leave the count at 0. The unsigned test comes first, so only
  // signed values are read as int64_t for the sign check.
  if (unread != nullptr && unread->is_number_integer() &&
      (unread->is_number_unsigned() || unread->get<int64_t>() >= 0)) {
    // Caps an unsigned count at the largest int64_t, 9223372036854775807; a plain cast could turn
    // a larger one negative.
    out.unreadCount = unread->is_number_unsigned()
                          ? static_cast<int64_t>(std::min<uint64_t>(
                                unread->get<uint64_t>(),
                                static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
                          : unread->get<int64_t>();
  }
  return out;
}

}  // namespace clientcore::notifications

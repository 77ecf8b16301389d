/*
 * Decides what to show a user without a subscription: a title, a body, a button label and, where
 * possible, a web link to buy or activate. The commerce authority gives the intent, the intent
 * selects the text and the kind of link, and libcurl's URL functions build the link from the
 * configured web base. Both public resolvers share one internal step, which also keeps the link's
 * intent and decoded path. One returns the texts with the link as built; the other returns just
 * the link, and only once it has passed the approval checks.
 */
#include "client/src/features/plans/application/account_activation_handoff.h"

#include <memory>

#include "base/net/http/curl_library.h"
#include "base/text/text.h"
#include "client/src/core/platform/url_safety.h"

namespace clientcore::plans {
namespace {

using product_truth::ClientDistributionChannel;
using product_truth::CompiledClientProductContract;
using product_truth::ResolvedClientCommerceAuthority;

// "^[a-z0-9][a-z0-9_-]{0,63}$"
bool isPlanToken(std::string_view s) {
  // Plain ASCII ranges keep the result independent of the locale. Upper case is refused.
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (s.empty() || s.size() > 64 || !alnum(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// "^[A-Z]{3}$"
bool isCurrencyCode(std::string_view s) {
  if (s.size() != 3) return false;
  for (char c : s) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

using base::net::http::CurlLibrary;

// A handle exists only once the library is loaded.
struct CurlUrlFree {
  // The library pointer isn't checked here, because a handle is created only after that check in
  // _buildSubscriptionHandoffUri.
  void operator()(CURLU* h) const { base::net::http::curlLibrary()->url_cleanup(h); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// Copies the part into a string and releases curl's own buffer, so callers have nothing to free. A
// part the URL lacks gives no value, as any other error does.
std::optional<std::string> part(const CurlLibrary& curl, CURLU* h, CURLUPart which,
                                unsigned flags = 0) {
  char* out = nullptr;
  if (curl.url_get(h, which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string text(out);
  curl.free(out);
  return text;
}

// Leading, trailing and doubled slashes leave no empty segments: "/a//b/" gives "a" and "b". An
// empty path gives an empty list.
std::vector<std::string> nonEmptySegments(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string_view channelQueryValue(ClientDistributionChannel channel) {
  switch (channel) {
    case ClientDistributionChannel::googlePlay:
      return "google_play";
    case ClientDistributionChannel::appStore:
      return "app_store";
    default:
      return "direct";
  }
}

// Purchase wins when both are allowed, so restore is offered only where buying isn't.
ClientCommerceIntent intentOf(const ResolvedClientCommerceAuthority& authority) {
  if (authority.purchaseAllowed) return ClientCommerceIntent::purchase;
  if (authority.restoreAllowed) return ClientCommerceIntent::restore;
  return ClientCommerceIntent::none;
}

struct ResolvedHandoff {
  AccountActivationHandoff handoff;
  std::optional<SubscriptionHandoffUri> uri;
};

ResolvedHandoff resolve(std::string_view platformText,
                        const ResolvedClientCommerceAuthority& authority,
                        const platform::AppEnvironment& environment,
                        const l10n::AppLocalizations* l10n,
                        const std::optional<CompiledClientProductContract>& contract,
                        const std::optional<std::string>& planId,
                        const std::optional<std::string>& currencyCode) {
  // Without localizations the texts are Russian.
  const bool ru = l10n == nullptr || l10n->isRussian();
  // _storeManagedBody compares with lower-case names, so " iOS " has to become "ios" first.
  const std::string platform = base::text::asciiLower(base::text::trimSpace(platformText));
  const ClientCommerceIntent intent = intentOf(authority);

  ResolvedHandoff out;
  if (intent == ClientCommerceIntent::restore) {
    // No plan or currency is passed, so an activation link never carries them.
    out.uri =
        _buildSubscriptionHandoffUri(std::nullopt, environment, "activate", std::nullopt, contract);
  } else if (intent == ClientCommerceIntent::purchase) {
    out.uri = _buildSubscriptionHandoffUri(currencyCode, environment, "purchase", planId, contract);
  }

  AccountActivationHandoff& h = out.handoff;
  h.title = ru ? "Подписка не оформлена" : "No plan yet";
  switch (intent) {
    case ClientCommerceIntent::purchase:
      h.body = ru ? "Выберите тариф — защита включится сразу."
                  : "Choose a plan and protection turns on right away.";
      break;
    case ClientCommerceIntent::none:
      h.body = ru ? "Оформить подписку в этой версии приложения нельзя. Напишите в поддержку."
                  : "You can’t get a plan in this version of the app. Contact support.";
      break;
    case ClientCommerceIntent::restore:
      h.body = _storeManagedBody(
          contract ? std::optional(contract->distributionChannel()) : std::nullopt, ru, platform);
      break;
  }
  // There is no link when the intent is none or the link couldn't be built, for example without a
  // contract. The body still follows the intent, and only the label says that the action is
  // unavailable.
  if (!out.uri) {
    h.actionLabel = ru ? "Действие недоступно" : "Action unavailable";
  } else if (intent == ClientCommerceIntent::restore) {
    h.actionLabel = ru ? "Активировать доступ" : "Activate access";
  } else {
    h.actionLabel = ru ? "Выбрать тариф" : "Choose a plan";
  }
  if (out.uri) h.uri = out.uri->text;
  return out;
}

}  // namespace

AccountActivationHandoff resolveNoSubscriptionHandoff(
    std::string_view platform, const ResolvedClientCommerceAuthority& authority,
    const platform::AppEnvironment& environment, const l10n::AppLocalizations* l10n,
    const std::optional<CompiledClientProductContract>& contract,
    const std::optional<std::string>& planId, const std::optional<std::string>& currencyCode) {
  return resolve(platform, authority, environment, l10n, contract, planId, currencyCode).handoff;
}

// Gives a link only if it was built, its text is approved as a URL, and the authority allows this
// intent at this path. Failing any of these gives no value.
std::optional<std::string> approvedNoSubscriptionHandoffUri(
    std::string_view platform, const ResolvedClientCommerceAuthority& authority,
    const platform::AppEnvironment& environment,
    const std::optional<CompiledClientProductContract>& contract,
    const std::optional<std::string>& currencyCode, const l10n::AppLocalizations* l10n,
    const std::optional<std::string>& planId) {
  ResolvedHandoff r =
      resolve(platform, authority, environment, l10n, contract, planId, currencyCode);
  if (!r.uri) return std::nullopt;
  if (!url_safety::isUrlApproved(r.uri->text)) return std::nullopt;
  // The authority gets the decoded segments, not the escaped text, so an escaped spelling of a
  // path is judged by what it stands for.
  if (!authority.allowsNoSubscriptionHandoffDestination(r.uri->intent, r.uri->pathSegments)) {
    return std::nullopt;
  }
  return r.uri->text;
}

std::optional<SubscriptionHandoffUri> _buildSubscriptionHandoffUri(
    const std::optional<std::string>& currencyCode, const platform::AppEnvironment& environment,
    std::string_view intent, const std::optional<std::string>& planId,
    const std::optional<CompiledClientProductContract>& contract) {
  // The contract supplies the platform and channel for the query, so no link can be built without
  // it.
  if (!contract) return std::nullopt;
  std::string base;
  try {
    base = environment.effectiveWebBaseUrl();
  } catch (const std::logic_error&) {
    return std::nullopt;  // neither a web base nor an API base to derive one from
  }
  const CurlLibrary* curl = base::net::http::curlLibrary();
  if (curl == nullptr) return std::nullopt;
  CurlUrl url(curl->url());
  if (!url || curl->url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::optional<std::string> scheme = part(*curl, url.get(), CURLUPART_SCHEME);
  const std::optional<std::string> host = part(*curl, url.get(), CURLUPART_HOST);
  if (!scheme || scheme->empty() || !host || host->empty()) return std::nullopt;

  // The path is kept in two forms: escaped segments to rebuild the URL, so nothing is escaped
  // twice, and decoded ones for the authority's check.
  std::vector<std::string> escaped =
      nonEmptySegments(part(*curl, url.get(), CURLUPART_PATH).value_or(""));
  SubscriptionHandoffUri out;
  for (const std::string& segment : escaped) {
    char* decoded =
        curl->easy_unescape(nullptr, segment.c_str(), static_cast<int>(segment.size()), nullptr);
    if (decoded == nullptr) return std::nullopt;
    out.pathSegments.emplace_back(decoded);
    curl->free(decoded);
  }
  const bool activation = intent == "activate";
  // Both lists must get the same additions, or the path that is checked would differ from the one
  // in the link. With a base path of "/app/", the activate intent ends in
  // "/app/account/activation".
  for (const char* segment : {"account", activation ? "activation" : "subscription"}) {
    escaped.emplace_back(segment);
    out.pathSegments.emplace_back(segment);
  }
  std::string path;
  for (const std::string& segment : escaped) path += "/" + segment;
  if (curl->url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;

  // The base's own query is replaced, in this order.
  std::vector<std::pair<std::string, std::string>> query = {
      {"intent", std::string(intent)},
      {"clientPlatform", std::string(product_truth::platformName(contract->platform()))},
      {"channel", std::string(channelQueryValue(contract->distributionChannel()))},
      {"source", "vantorell_client"},
      {"fallback", "clipboard,qr,subscription_refresh"},
  };
  // A malformed plan or currency is left out and the link is still built. "usd" is dropped, for
  // instance, while "USD" is kept.
  if (planId && isPlanToken(*planId)) query.emplace_back("plan", *planId);
  if (currencyCode && isCurrencyCode(*currencyCode)) {
    query.emplace_back("currencyCode", *currencyCode);
  }
  // A null part removes the base's query. Without this the pairs below would be appended to it.
  if (curl->url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK) return std::nullopt;
  for (const auto& [key, value] : query) {
    const std::string pair = key + "=" + value;
    // Each call appends one pair, adding the "&" where needed. Encoding spares the first "=", so
    // key and value stay apart, while the commas in fallback become "%2C".
    if (curl->url_set(url.get(), CURLUPART_QUERY, pair.c_str(),
                      CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK) {
      return std::nullopt;
    }
  }
  std::optional<std::string> text = part(*curl, url.get(), CURLUPART_URL);
  if (!text) return std::nullopt;
  out.text = std::move(*text);
  out.intent = std::string(intent);
  return out;
}

// Expects the platform already trimmed and in lower case. iOS is decided by the platform alone,
// whatever the channel.
std::string _storeManagedBody(std::optional<ClientDistributionChannel> channel, bool russian,
                              std::string_view platform) {
  if (platform == "ios") {
    return russian ? "Уже есть доступ? Активируйте его в браузере. Покупка на этой странице "
                     "недоступна."
                   : "Already have access? Activate it in your browser. Purchases aren’t "
                     "available on that page.";
  }
  // An absent channel never equals googlePlay, so Android without a contract gets the general text
  // below.
  if (platform == "android" && channel == ClientDistributionChannel::googlePlay) {
    return russian ? "Купили на сайте или в боте? Активируйте доступ в браузере. Покупки Google "
                     "Play восстанавливаются в магазине."
                   : "Bought on the website or in the bot? Activate it in your browser. Google "
                     "Play purchases are restored in the store.";
  }
  return russian ? "Уже есть доступ? Активируйте его в браузере. Новая покупка там для этой "
                   "версии недоступна."
                 : "Already have access? Activate it in your browser. New purchases aren’t "
                   "available there for this version.";
}

}  // namespace clientcore::plans

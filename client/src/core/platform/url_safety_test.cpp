/*
 * Checks which URLs the link gate lets through and how ClientRecoveryLinks builds and resolves
 * support and status links. Inputs and expectations are assembled from the build_settings
 * constants, so they follow the configured domain and bot handle. Each verdict row runs through
 * both validateUrl and isUrlApproved, which have to agree. The recovery tests compare whole URL
 * strings, so parameter order and encoding count as well.
 */
#include "client/src/core/platform/url_safety.h"

#include <gtest/gtest.h>

#include "client/src/core/config/build_settings.h"
#include "client/src/core/platform/client_recovery_links.h"

namespace clientcore::url_safety {
namespace {

using R = UrlSafetyResult;

// Held as std::string so that the tables can join it to literals with "+".
const std::string kDomain = build_settings::kServiceDomain;
const std::string kBot = build_settings::kSupportBot;

std::string upper(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Escapes even letters that need no escaping, "a" becoming "%61", to show that the handle is
// decoded before it is compared. The unsigned loop variable keeps both hex indexes within 0 to 15.
std::string percentEncodeAll(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) out += std::string("%") + hex[c >> 4] + hex[c & 15];
  return out;
}

// Many rows differ from a neighbour in one detail that flips the verdict: port 8443 against 443,
// "#top" against a bare "#", "evil" glued to the domain against real subdomains. In the tg rows
// "%64omain" is an escaped "domain", and a lone "%" after the bot's name stays in the decoded
// handle, which then no longer matches.
TEST(UrlSafetyTest, Verdicts) {
  struct Case {
    std::optional<std::string> url;
    R want;
  };
  const Case cases[] = {
      {std::nullopt, R::malformed},
      {"", R::malformed},
      {"http://" + kDomain + "/page", R::disallowedScheme},
      {"mailto:help@" + kDomain, R::disallowedScheme},
      {"www." + kDomain + "/no-scheme", R::disallowedScheme},
      {"https://" + kDomain + "/support", R::approved},
      {"HTTPS://" + upper(kDomain) + "/support", R::approved},
      {"https://" + kDomain + ":8443/support", R::disallowedDestination},
      {"https://" + kDomain + ":443/support", R::approved},
      {"https://user@" + kDomain + "/support", R::disallowedDestination},
      {"https://" + kDomain + "/support#top", R::disallowedDestination},
      {"https://" + kDomain + "/support#", R::approved},
      {"https://evil" + kDomain + "/", R::disallowedDestination},
      {"https://a.b.c." + kDomain + "/x", R::approved},
      {"https://" + kDomain + ".evil.com/", R::disallowedDestination},
      {"tg://resolve?domain=" + upper(kBot), R::approved},
      {"tg://resolve?domain=" + kBot + "&start=help", R::approved},
      {"tg://resolve?domain=" + kBot + "&domain=other", R::disallowedDestination},
      {"tg://resolve?domain&domain=" + kBot, R::disallowedDestination},
      {"tg://resolve/path?domain=" + kBot, R::disallowedDestination},
      {"tg://resolve?domain=" + kBot + "&%64omain=other", R::disallowedDestination},
      {"tg://resolve?domain=" + percentEncodeAll(kBot), R::approved},
      {"tg://resolve?domain=" + kBot + "%", R::disallowedDestination},
      {"tg://resolve?domain=other_bot", R::disallowedDestination},
      {"tg://msg?domain=" + kBot, R::disallowedDestination},
      {"tg://resolve?domain=" + kBot + "#x", R::disallowedDestination},
  };
  for (const auto& c : cases) {
    // The nullopt row has no text of its own, so the trace shows a placeholder.
    SCOPED_TRACE(c.url.value_or("<none>"));
    EXPECT_EQ(validateUrl(c.url), c.want);
    EXPECT_EQ(isUrlApproved(c.url), c.want == R::approved);
  }
}

// Broken escapes come back as text. "100%" has no room for two digits, and "%zz" is copied while
// the "%41" after it still becomes "A". "%D0%B6" works only as one run, since neither byte is
// valid UTF-8 alone.
TEST(UrlSafetyTest, BestEffortDecodeNeverFails) {
  EXPECT_EQ(bestEffortDecodeQueryComponent("a+b%20c"), "a b c");
  EXPECT_EQ(bestEffortDecodeQueryComponent("%D0%B6"), "ж");
  EXPECT_EQ(bestEffortDecodeQueryComponent("100%"), "100%");
  EXPECT_EQ(bestEffortDecodeQueryComponent("%zz%41"), "%zzA");
  EXPECT_EQ(bestEffortDecodeQueryComponent("%D0x"), "%D0x") << "half a character stays";
  EXPECT_EQ(bestEffortDecodeQueryComponent(""), "");
}

}  // namespace
}  // namespace clientcore::url_safety

namespace clientcore::platform {
namespace {

const std::string kOrigin = "https://" + std::string(build_settings::kServiceDomain);

// A foreign host, plain http or an extra port makes the links fall back to the service origin. The
// subdomain row keeps its host but loses the blanks, path and query. In these rows "en" and "fr"
// add a locale parameter, while "ru", "de" and no language add none.
TEST(ClientRecoveryLinksTest, FromWebBase) {
  struct Case {
    std::string webBase;
    std::optional<std::string> language;
    std::string wantSupport;
    std::string wantStatus;
  };
  const std::string sub = "https://help." + std::string(build_settings::kServiceDomain);
  const Case cases[] = {
      {"https://other.example.org", "ru", kOrigin + "/support", kOrigin + "/status"},
      {"http://" + std::string(build_settings::kServiceDomain), "en",
       kOrigin + "/support?locale=en", kOrigin + "/status"},
      {kOrigin + ":8443", std::nullopt, kOrigin + "/support", kOrigin + "/status"},
      {" " + sub + "/some/path?q=1 ", "fr", sub + "/support?locale=fr", sub + "/status"},
      {kOrigin, "de", kOrigin + "/support", kOrigin + "/status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.webBase);
    auto links = ClientRecoveryLinks::fromWebBase(c.webBase, c.language);
    EXPECT_EQ(links.supportUrl(), c.wantSupport);
    EXPECT_EQ(links.statusUrl(), c.wantStatus);
  }
}

TEST(ClientRecoveryLinksTest, ResolveSupportUrl) {
  auto en = ClientRecoveryLinks::fromWebBase(kOrigin, "en");
  auto ru = ClientRecoveryLinks::fromWebBase(kOrigin, "ru");
  // The incoming link already names a locale: the English instance must replace it and keep the
  // topic, while the Russian one has no query to merge.
  const std::string service = kOrigin + "/support?topic=vpn&locale=ru";
  EXPECT_EQ(en.resolveSupportUrl(service), kOrigin + "/support?topic=vpn&locale=en");
  EXPECT_EQ(ru.resolveSupportUrl(service), service) << "no built-in query: unchanged";
  const std::string otherHost =
      "https://help." + std::string(build_settings::kServiceDomain) + "/support?locale=ru";
  // Another subdomain, or a path other than /support, comes back untouched with its own query.
  EXPECT_EQ(en.resolveSupportUrl(otherHost), otherHost);
  EXPECT_EQ(en.resolveSupportUrl(kOrigin + "/faq?x=1"), kOrigin + "/faq?x=1");
  // Absent, blank and foreign links fall back to the built-in support URL. So does the bot link
  // below, although validateUrl approves it for opening.
  EXPECT_EQ(en.resolveSupportUrl(std::nullopt), en.supportUrl());
  EXPECT_EQ(en.resolveSupportUrl("  "), en.supportUrl());
  EXPECT_EQ(en.resolveSupportUrl("https://evil.example.org/support"), en.supportUrl());
  EXPECT_EQ(en.resolveSupportUrl("tg://resolve?domain=" + std::string(build_settings::kSupportBot)),
            en.supportUrl());
  // "%E0%A4" holds the first two bytes of a three-byte UTF-8 character, so the query cannot be
  // decoded.
  EXPECT_EQ(en.resolveSupportUrl(kOrigin + "/support?bad=%E0%A4"), en.supportUrl())
      << "malformed encoding in the merge falls back";
  // The existing "+" and "%2F" have to survive the merge exactly as written; only the locale is
  // appended.
  EXPECT_EQ(en.resolveSupportUrl(kOrigin + "/support?q=a+b%2Fc"),
            kOrigin + "/support?q=a+b%2Fc&locale=en");
}

}  // namespace
}  // namespace clientcore::platform

/*
 * Turns the build's web address, the service's answers and the clock into the strings the pairing
 * panel shows. The functions keep no state: the panel picks one set of texts when it is built and
 * calls the link, countdown and failure functions as states arrive. Addresses that do not parse
 * give empty strings, not exceptions.
 */
#include "client/src/features/session/presentation/tv_pairing_texts.h"

#include <chrono>

#include "client/src/core/platform/uri.h"

namespace clientcore::session::tv_pairing_panel {

std::string tvPairingLink(std::string_view webBase, std::string_view verificationPath) {
  std::optional<platform::Uri> base = platform::Uri::parse(webBase);
  std::optional<platform::Uri> path = platform::Uri::parse(verificationPath);
  // The base needs a scheme, since the link is opened on another device; the verification path may
  // be relative, like "/tv?code=ABCDEFGH".
  if (!base || !path || base->scheme.empty()) return "";
  // Only the path and query are taken from the second address, so a host named there has no effect
  // on the link.
  std::string link = base->origin() + path->path;
  if (path->query) link += "?" + *path->query;
  return link;
}

std::string _minutesSeconds(base::time::UtcMicros expiresAt, base::time::UtcMicros now) {
  // The cast drops fractions, so 1.9 seconds left counts as 1. Minutes are not split into hours:
  // 3600 seconds gives "60:00".
  auto left = std::chrono::duration_cast<std::chrono::seconds>(expiresAt - now).count();
  if (left < 0) left = 0;
  const std::string seconds = std::to_string(left % 60);
  return std::to_string(left / 60) + ":" + (seconds.size() < 2 ? "0" : "") + seconds;
}

std::string webBaseHost(std::string_view webBase) {
  std::optional<platform::Uri> base = platform::Uri::parse(webBase);
  return base ? base->host : std::string();
}

TvPairingTexts TvPairingTexts::of(const l10n::AppLocalizations& l10n) {
  if (l10n.isRussian()) {
    // The values fill the fields by position, and nearly all are strings, so a swapped pair would
    // still compile. Keep the order of the struct; the final flag selects the language in failure.
    return {"Готовим код…",
            "Входим…",
            "Код истёк.",
            "Получить новый код",
            "Войдите с телефона",
            "Наведите камеру на QR-код или откройте ",
            " и введите код:",
            "Код действует ещё ",
            true};
  }
  return {"Getting a code…",
          "Signing in…",
          "The code has expired.",
          "Get a new code",
          "Sign in from your phone",
          "Scan the QR code or open ",
          " and enter the code:",
          "Code valid for ",
          false};
}

std::string TvPairingTexts::failure(const std::optional<std::string>& errorCode) const {
  // A missing code becomes the empty string, which matches no branch and ends at the generic line.
  const std::string code = errorCode.value_or("");
  if (code == "DEVICE_LIMIT_EXCEEDED") {
    return russian ? "Все места для устройств заняты. Освободите место в кабинете и получите новый "
                     "код."
                   : "All device slots are in use. Free one in your account and get a new code.";
  }
  if (code == "RATE_LIMIT_EXCEEDED") {
    return russian ? "Слишком много попыток. Подождите минуту."
                   : "Too many attempts. Wait a minute.";
  }
  if (code == "DEVICE_AUTHORIZATION_INVALID" || code == "ACTIVATION_DEVICE_MISMATCH") {
    return russian ? "Код больше не действует." : "This code no longer works.";
  }
  if (code == "ACCOUNT_DELETION_IN_PROGRESS") {
    return russian ? "Аккаунт удаляется — вход недоступен."
                   : "The account is being deleted, so sign-in is unavailable.";
  }
  return russian ? "Не удалось связаться с Vantorell." : "Couldn't reach Vantorell.";
}

}  // namespace clientcore::session::tv_pairing_panel

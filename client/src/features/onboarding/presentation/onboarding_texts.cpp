/*
 * Turns sign-in outcomes into English or Russian text and builds the link to the account's device
 * page. A failed browser sign-in is first sorted into a few kinds by its exception type, and the
 * kind then selects the sentence; activation errors arrive already coded and map straight to text.
 * Whatever is not recognised ends in the same generic sentence. The functions keep no state
 * between calls.
 */
#include "client/src/features/onboarding/presentation/onboarding_texts.h"

#include <cstdlib>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/platform/url_safety.h"
#include "client/src/features/onboarding/presentation/activation_submission.h"
#include "client/src/features/session/data/browser_auth_broker.h"

namespace clientcore::onboarding {

namespace {

enum class Kind { deviceLimit, timeout, other };

// An exception_ptr does not reveal its type, so the failure is rethrown and caught by type. It
// must not be null; the caller checks that first.
Kind kindOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const network::ControlPlaneException& e) {
    // Both the status and the code must match: a 409 with another code counts as other.
    return e.statusCode() == 409 && e.apiErrorCode() == "DEVICE_LIMIT_EXCEEDED" ? Kind::deviceLimit
                                                                                : Kind::other;
  } catch (const session::browser_auth_broker::BrowserAuthTimeoutException&) {
    return Kind::timeout;
  } catch (const base::async::TimeoutException&) {
    return Kind::timeout;
  } catch (...) {
    return Kind::other;
  }
}

}  // namespace

std::string genericErrorText(bool russian) {
  return russian ? "Что-то пошло не так. Попробуйте ещё раз." : "Something went wrong. Try again.";
}

std::string browserSignInErrorMessage(const std::exception_ptr& failure, bool russian,
                                      const std::string& supportHandle) {
  // A null failure gets the generic text and is not passed to kindOf.
  switch (failure ? kindOf(failure) : Kind::other) {
    case Kind::deviceLimit: {
      // The refusal may lack readable counts; then the shorter advice without numbers is used.
      auto state = mapActivationError(failure).deviceLimitState;
      std::string detail;
      if (state) {
        std::string occupied = std::to_string(state->occupiedDeviceCount);
        std::string limit = std::to_string(state->deviceLimit);
        detail =
            russian
                ? "Занято " + occupied + " из " + limit +
                      " устройств. Освободите место в аккаунте или напишите " + supportHandle + "."
                : occupied + " of " + limit + " devices in use. Free one in Account or write to " +
                      supportHandle + ".";
      } else {
        detail = russian ? "Освободите место в аккаунте или напишите " + supportHandle + "."
                         : "Free a slot in Account or write to " + supportHandle + ".";
      }
      // The error code stays the same in both languages, so support can recognise it from either
      // text.
      return russian ? "Лимит устройств исчерпан. " + detail + " Код ошибки: DEVICE_LIMIT_EXCEEDED."
                     : "Device limit reached. " + detail + " Error code: DEVICE_LIMIT_EXCEEDED.";
    }
    case Kind::timeout:
      return russian ? "Нет связи с сервером. Проверьте интернет."
                     : "No connection to the server. Check your internet.";
    case Kind::other:
      break;
  }
  return genericErrorText(russian);
}

std::optional<std::string> activationErrorText(std::optional<ActivationUiErrorCode> code,
                                               bool russian) {
  if (!code) return std::nullopt;
  switch (*code) {
    case ActivationUiErrorCode::emptyCode:
      return russian ? "Введите код активации" : "Enter an activation code";
    case ActivationUiErrorCode::invalidFormat:
      return russian ? "Введите код в формате VT-XXXX-XXXX-XXXX-XXXX"
                     : "Use the format VT-XXXX-XXXX-XXXX-XXXX";
    // Invalid and expired codes share one text, so the user is not told which of the two it was.
    case ActivationUiErrorCode::invalidCode:
    case ActivationUiErrorCode::expiredCode:
      return russian ? "Код неверный или устарел." : "This code is invalid or expired.";
    case ActivationUiErrorCode::networkError:
      return russian ? "Нет связи с сервером. Проверьте интернет."
                     : "No connection to the server. Check your internet.";
    case ActivationUiErrorCode::unexpectedError:
      return genericErrorText(russian);
  }
  // Reached just for a value outside the listed codes, since each case above returns.
  return std::nullopt;
}

RussianPluralClass russianPluralClass(int64_t count) {
  int64_t m = count < 0 ? -count : count;
  // The teens are checked before the last digit: 112 % 100 is 12, so 112 is many although it ends
  // in 2.
  if (m % 100 >= 11 && m % 100 <= 14) return RussianPluralClass::many;
  // Here the last digit decides: 21 gives one, 104 gives few, and 5 or 20 gives many.
  switch (m % 10) {
    case 1:
      return RussianPluralClass::one;
    case 2:
    case 3:
    case 4:
      return RussianPluralClass::few;
    default:
      return RussianPluralClass::many;
  }
}

// English looks at the exact count, Russian at the plural class: 21 is "slots are used" but "место
// занято".
std::string externalOccupancyText(int64_t count, bool russian) {
  std::string n = std::to_string(count);
  if (!russian) return n + (count == 1 ? " slot is used" : " slots are used");
  RussianPluralClass c = russianPluralClass(count);
  std::string noun = c == RussianPluralClass::one   ? "место"
                     : c == RussianPluralClass::few ? "места"
                                                    : "мест";
  // The plural verb goes with the few class alone: 22 takes "заняты", while 1, 5 and 21 take
  // "занято".
  std::string verb = count == 1 || c != RussianPluralClass::few ? "занято" : "заняты";
  return n + " " + noun + " " + verb;
}

std::optional<std::string> deviceManagementUrl(const std::string& webBaseUrl) {
  auto base = platform::Uri::parse(webBaseUrl);
  // Without a host there is no origin to build the link on.
  if (!base || !base->hasAuthority || base->host.empty()) return std::nullopt;
  // Starting from the origin drops the base's own path and query: a base ending in "/ru/?x=1"
  // leaves neither in the link.
  std::string url =
      base->origin() + "/account/devices?source=vantorell_client&intent=device_limit_recovery";
  if (base->fragment) url += "#" + *base->fragment;
  // The check is made on the finished link, with the fragment already added, so what is approved
  // is exactly what is returned.
  if (!url_safety::isUrlApproved(url)) return std::nullopt;
  return url;
}

}  // namespace clientcore::onboarding

/*
 * Turns the exception from a failed browser sign-in into one Russian or English message. The
 * exception is first sorted into a device limit, a time-out or anything else, and the text is
 * chosen from that. Only the device-limit text draws on details of the failure and on the support
 * handle.
 */
#include "client/src/features/onboarding/presentation/sign_in_error_text.h"

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/features/onboarding/presentation/activation_submission.h"
#include "client/src/features/session/data/browser_auth_broker.h"

namespace clientcore::onboarding {

namespace {

enum class Kind { deviceLimit, timeout, other };

// Rethrows the stored exception to learn its type, and every path ends in a catch. The pointer
// must not be null, since rethrowing a null one is undefined; the caller checks that first.
Kind kindOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const network::ControlPlaneException& e) {
    // Status and code must both match. A 409 with another code gets the generic text.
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

std::string browserSignInErrorMessage(const std::exception_ptr& failure, bool russian,
                                      const std::string& supportHandle) {
  // A null failure skips kindOf and gets the generic text.
  switch (failure ? kindOf(failure) : Kind::other) {
    case Kind::deviceLimit: {
      auto state = mapActivationError(failure).deviceLimitState;
      std::string detail;
      // The counts are shown only if the mapping yields a state: 2 occupied with a limit of 2
      // reads "2 of 2 devices in use". Otherwise the text asks for a free slot without numbers.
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
      return russian ? "Лимит устройств исчерпан. " + detail + " Код ошибки: DEVICE_LIMIT_EXCEEDED."
                     : "Device limit reached. " + detail + " Error code: DEVICE_LIMIT_EXCEEDED.";
    }
    case Kind::timeout:
      return russian ? "Нет связи с сервером. Проверьте интернет."
                     : "No connection to the server. Check your internet.";
    case Kind::other:
      break;
  }
  return russian ? "Что-то пошло не так. Попробуйте ещё раз." : "Something went wrong. Try again.";
}

}  // namespace clientcore::onboarding

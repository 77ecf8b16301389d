/*
 * Wraps the home page's disconnect so that failures are logged on their way to the caller, and
 * replaces deprecated language codes.
 */
#include "client/app/router/route_pages.h"

#include <map>

#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"

namespace clientcore::app {

RouteAction homeDisconnectAction(RouteAction disconnect) {
  return [disconnect = std::move(disconnect)]() -> base::async::Future<void> {
    try {
      co_await disconnect();
    } catch (...) {
      // Rethrowing this pointer hands the page the original exception with its type intact.
      auto error = std::current_exception();
      // Printing the type name alone keeps the message text off the console.
      platform::consolePrint("[HOME] Disconnect failed at UI boundary: " +
                             platform::errorClassName(error));
      std::rethrow_exception(error);
    }
  };
}

std::string canonicalLanguageCode(const std::string& code) {
  static const std::map<std::string, std::string> kReplaced{
      {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
  auto it = kReplaced.find(code);
  return it == kReplaced.end() ? code : it->second;
}

}  // namespace clientcore::app

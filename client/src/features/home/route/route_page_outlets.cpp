/*
 * Passes a page's requests on to the router callback, snack bars, clipboard and browser while the
 * page is attached. Each method tests attached_ before it uses a borrowed pointer or callback, so
 * calls made after detach() do not reach them.
 */
#include "client/src/features/home/route/route_page_outlets.h"

#include <gtkmm/clipboard.h>

#include <stdexcept>

#include "client/src/features/session/data/browser_auth_broker.h"

namespace clientcore::home {

using base::async::Future;

void RoutePageOutlets::go(const std::string& location) {
  if (attached_ && go_) go_(location);
}

bool RoutePageOutlets::showSnackBar(const std::string& text, std::chrono::milliseconds duration) {
  if (!attached_) return false;
  snackBars_->show(text, duration);
  return true;
}

Future<void> RoutePageOutlets::copyToClipboard(const std::string& text) {
  auto clipboard = Gtk::Clipboard::get();
  if (!attached_ || !clipboard) {
    // The failure travels inside the future, so callers handle it there and not with a catch
    // around the call.
    return Future<void>::failed(std::make_exception_ptr(std::runtime_error("no clipboard")));
  }
  clipboard->set_text(text);
  return Future<void>::ready();
}

Future<bool> RoutePageOutlets::openExternalUrl(const std::string& url) {
  if (!attached_ || container_ == nullptr) return Future<bool>::ready(false);
  return container_->read(session::browser_auth_broker::openExternalUrlProvider)(url);
}

}  // namespace clientcore::home

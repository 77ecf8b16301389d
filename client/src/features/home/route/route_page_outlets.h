#pragma once

// What a route page lends its controller's screen adapter besides its sheets: the router's
// navigation, the page's snack bars, the GTK clipboard and the browser over the application's
// container. The adapter detaches it when the page goes; from then on each does nothing, answers
// false or fails.

#include <chrono>
#include <functional>
#include <string>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "client/src/features/shell/snack_bar_presenter.h"

namespace clientcore::home {

class RoutePageOutlets {
 public:
  // container may be null (pages built without the application): no browser then.
  RoutePageOutlets(std::function<void(const std::string&)> go, shell::SnackBarPresenter& snackBars,
                   base::state::ProviderContainer* container)
      : go_(std::move(go)), snackBars_(&snackBars), container_(container) {}

  void detach() { attached_ = false; }
  bool attached() const { return attached_; }

  void go(const std::string& location);
  // False once detached.
  bool showSnackBar(const std::string& text, std::chrono::milliseconds duration);
  base::async::Future<void> copyToClipboard(const std::string& text);
  base::async::Future<bool> openExternalUrl(const std::string& url);

 private:
  std::function<void(const std::string&)> go_;
  shell::SnackBarPresenter* snackBars_;
  base::state::ProviderContainer* container_;
  bool attached_ = true;
};

}  // namespace clientcore::home

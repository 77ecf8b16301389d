/*
 * Gives the diagnostics reporters the current access token, looked up anew on each call so that a
 * sign-in or sign-out between two reports is noticed.
 */
#include "client/src/features/diagnostics/application/session_access_token.h"

#include "base/text/text.h"
#include "client/src/features/session/application/session_controller.h"

namespace clientcore::diagnostics {

namespace {

base::async::Future<std::optional<std::string>> readToken(
    base::state::ProviderContainer* container) {
  auto& element = container->element(session::sessionControllerProvider);
  std::optional<session::SessionState> state;
  // The read value is kept: the state it points into must outlive the copy.
  const auto current = container->read(session::sessionControllerProvider);
  if (const session::SessionState* value = current.valueOrNull()) {
    state = *value;
  } else {
    base::async::Future<session::SessionState> first = element.future();
    // Waits for the controller's first state; if loading fails, the exception passes to whoever
    // awaits the token.
    state = co_await first;
  }
  if (state->status != session::SessionStatus::authenticated || !state->accessToken) {
    co_return std::nullopt;
  }
  // Trimming comes before the empty check, so a token of blanks counts as none.
  std::string token(base::text::trimSpace(*state->accessToken));
  if (token.empty()) co_return std::nullopt;
  co_return token;
}

}  // namespace

// The reader keeps only a pointer, so the container must outlive it.
AccessTokenReader sessionAccessTokenReader(base::state::ProviderContainer& container) {
  base::state::ProviderContainer* c = &container;
  return [c] { return readToken(c); };
}

}  // namespace clientcore::diagnostics

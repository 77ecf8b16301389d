/*
 * Turns a container's provider callbacks into developer-log entries under one shared log name, and
 * decides by build flavor whether a container gets such an observer. Ordinary events log just the
 * provider's name, while a failure also carries the error's text, redacted first. The observer
 * holds no state of its own.
 */
#include "client/bootstrap/provider_observer.h"

#include "client/src/core/platform/developer_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/platform/redaction.h"

namespace clientcore::bootstrap {

void VantorellProviderObserver::didAddProvider(const base::state::ProviderBase& p,
                                               base::state::ProviderContainer&) {
  platform::developerLog(kProviderLogName, "Provider created: " + p.name());
}

void VantorellProviderObserver::didUpdateProvider(const base::state::ProviderBase& p,
                                                  base::state::ProviderContainer&) {
  platform::developerLog(kProviderLogName, "Provider updated: " + p.name());
}

void VantorellProviderObserver::didDisposeProvider(const base::state::ProviderBase& p,
                                                   base::state::ProviderContainer&) {
  platform::developerLog(kProviderLogName, "Provider disposed: " + p.name());
}

void VantorellProviderObserver::providerDidFail(const base::state::ProviderBase& p,
                                                std::exception_ptr error,
                                                base::state::ProviderContainer&) {
  // The text is used twice, inside the message and as the entry's error field, so each copy passes
  // through redaction; leaving out either call would put the raw text in the log.
  std::string text = platform::errorText(error);
  // C++ failures carry no stack trace of their own.
  platform::developerLog(
      kProviderLogName,
      diagnostics::redactUnstructuredDiagnostics("Provider failed: " + p.name() + " — " + text),
      diagnostics::redactUnstructuredDiagnostics(text), "<unavailable>");
}

std::vector<std::shared_ptr<base::state::ProviderObserver>> providerObserversFor(
    const platform::AppEnvironment& environment) {
  // With an empty list nothing is even formatted for the log in production.
  if (environment.isProd()) return {};
  return {std::make_shared<VantorellProviderObserver>()};
}

}  // namespace clientcore::bootstrap

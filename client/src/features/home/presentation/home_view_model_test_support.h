/*
 * Gives tests a HomeViewModel whose loop, clock and callbacks they control. HomeVmWorld turns
 * HomeVmOptions into the view model's arguments, binds its callbacks to shared ScriptedCall
 * objects and counts the notifications that reach its listener. A test sets hold or failure on a
 * call, acts on the view model, finishes a held call and runs or advances the loop before looking
 * at the result. The free functions build the snapshots, presentations, customer states and
 * subscriptions that go in, each starting from a base value and changing only the fields it names.
 */
#pragma once

// A home view model on a fake loop, with route-page handlers the test scripts, and the snapshots
// and customer states the tests feed it.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/async/future.h"
#include "client/src/features/home/presentation/home_view_model.h"

namespace clientcore::home::testing_support {

using base::async::Completer;
using base::async::Future;
using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

// A route-page handler: answers at once (with `failure` when set), or, with `hold`, waits until
// the test finishes the call.
class ScriptedCall {
 public:
  Future<void> operator()() {
    // Counted before hold and failure are looked at, so held and failing calls count as well.
    ++calls;
    // Holding wins over failure: with both set the call waits, and finish() or fail() decides how
    // it ends. Clearing hold later does not release calls that already wait.
    if (hold) {
      pending_.emplace_back();
      return pending_.back().future();
    }
    if (failure) return Future<void>::failed(failure);
    return Future<void>::ready();
  }
  bool waiting() const { return !pending_.empty(); }
  // Needs a waiting call, because take() reads the front of the list. Held calls end in the order
  // they began: with A and then B waiting, the first finish() ends A.
  void finish() { take().complete(); }
  void fail(std::exception_ptr error) { take().completeError(std::move(error)); }

  int calls = 0;
  bool hold = false;
  // Stays set after use, so each later call that is not held fails too until the test clears it.
  std::exception_ptr failure;

 private:
  Completer<void> take() {
    Completer<void> first = pending_.front();
    // The entry leaves the list before the caller completes it, so a continuation that calls the
    // handler again finds the list already up to date.
    pending_.erase(pending_.begin());
    return first;
  }
  std::vector<Completer<void>> pending_;
};

inline std::exception_ptr plainFailure(const std::string& what = "boom") {
  return std::make_exception_ptr(std::runtime_error(what));
}

inline tunnel::UtcTime at(int64_t seconds) {
  return tunnel::UtcTime(std::chrono::seconds(seconds));
}

inline TunnelSnapshot snapshotIn(TunnelPhase phase) {
  TunnelSnapshot s = tunnel::idleTunnelSnapshot();
  s.phase = phase;
  return s;
}

// Connected with every proof a managed Linux tunnel gives.
inline TunnelSnapshot provenConnected(std::string protocol = "xray.reality") {
  TunnelSnapshot s = snapshotIn(TunnelPhase::connected);
  s.protocol = std::move(protocol);
  s.serverId = "nl-1";
  s.routingMode = "smart_tunnel";
  s.connectedSince = at(100);
  // One second after connectedSince (101 against 100), so the handshake is not older than the
  // connection it proves.
  s.lastHandshakeAt = at(101);
  s.bytesUp = 10;
  s.bytesDown = 20;
  s.strictDnsRequired = true;
  s.strictDnsApplied = true;
  // Taken from the production constant rather than spelled out, so the fixture follows a change of
  // the id.
  s.strictDnsProofId = std::string(tunnel::kManagedStrictDnsProofId);
  return s;
}

// Connected and without error, but with no proof of strict DNS yet.
inline TunnelSnapshot unprovenConnected() {
  TunnelSnapshot s = provenConnected();
  // strictDnsRequired stays true: the demand remains and only its evidence goes. Handshake and
  // byte counts are kept as well.
  s.strictDnsApplied.reset();
  s.strictDnsProofId.reset();
  return s;
}

// Code and raw text are independent, so a test can pass std::nullopt with a raw text for an error
// without a known code, or another phase such as blocked.
inline TunnelSnapshot errorSnapshot(std::optional<TunnelErrorCode> code,
                                    std::optional<std::string> raw = std::nullopt,
                                    TunnelPhase phase = TunnelPhase::error) {
  TunnelSnapshot s = snapshotIn(phase);
  s.lastErrorCode = code;
  s.rawLastErrorCode = std::move(raw);
  return s;
}

inline product_truth::CanonicalCustomerPresentation presentationOf(
    std::string stateCode, product_truth::CustomerProtectionState protection,
    product_truth::CustomerRecoveryAction primary =
        product_truth::CustomerRecoveryAction::openDiagnostics,
    std::string title = "Заголовок", std::string body = "Текст") {
  product_truth::CanonicalCustomerPresentation p;
  p.stateCode = std::move(stateCode);
  p.protection = protection;
  p.primaryAction = primary;
  p.title = std::move(title);
  p.body = std::move(body);
  return p;
}

inline product_truth::CanonicalCustomerPresentation protectedPresentation() {
  return presentationOf("tunnel.connected", product_truth::CustomerProtectionState::protected_,
                        product_truth::CustomerRecoveryAction::disconnect);
}

inline product_truth::CanonicalCustomerPresentation incompletePresentation() {
  // The primary action is left to the default of presentationOf, openDiagnostics.
  return presentationOf("tunnel.proof_incomplete",
                        product_truth::CustomerProtectionState::actionRequired);
}

// Access is active either way, so the two variants differ in the connection proof alone; with
// false it keeps its default values.
inline product_truth::CanonicalCustomerState storedState(bool proofSufficient) {
  product_truth::CanonicalCustomerState s;
  s.access = product_truth::CustomerAccessState::active;
  if (proofSufficient) {
    s.connectionProof.nativeRuntimeConnected = true;
    s.connectionProof.runtimeProofFresh = true;
    s.connectionProof.routingProof = product_truth::CustomerProofState::observed;
    s.connectionProof.dnsProof = product_truth::CustomerProofState::observed;
    s.connectionProof.platformProof = product_truth::CustomerProofState::notApplicable;
  }
  return s;
}

// An empty canConnect means the answer is unknown, which differs from false. To reach the refused
// branch of _disconnectedDetail, pass verified as false and canConnect as anything but true, since
// a verified subscription passes there whatever canConnect says.
inline subscription::SubscriptionSnapshot subscriptionOf(subscription::SubscriptionStatus status,
                                                         std::optional<bool> canConnect,
                                                         bool verified = true) {
  subscription::SubscriptionSnapshot s;
  s.status = status;
  s.canConnect = canConnect;
  s.verified = verified;
  return s;
}

struct HomeVmOptions {
  std::optional<TunnelSnapshot> firstSnapshot = std::nullopt;
  std::optional<product_truth::CanonicalCustomerState> customerState = std::nullopt;
  std::optional<product_truth::CanonicalCustomerPresentation> customerPresentation = std::nullopt;
  bool linuxContract = true;
  // When false, the view model keeps the localizations it was created with.
  bool english = true;
};

// The loop first: the view model and its timers run on it.
struct HomeVmWorld {
  explicit HomeVmWorld(HomeVmOptions options = {}) {
    HomeViewModelArgs args;
    args.platformLabel = "linux";
    args.firstSnapshot = options.firstSnapshot;
    args.customerState = options.customerState;
    args.customerPresentation = options.customerPresentation;
    if (options.linuxContract) {
      args.productContract = product_truth::CompiledClientProductContract::fromBuild("direct", "linux");
    }
    // A fixed start time of its own. The world keeps no handle to this clock, and advance() is
    // called on the loop alone.
    args.clock = std::make_shared<const base::async::FakeClock>(
        std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    auto bind = [](std::shared_ptr<ScriptedCall> call) {
      // The lambda shares ownership of the call, so the test can change hold or failure after the
      // view model exists, and the handler stays valid for as long as the callback does.
      return [call] { return (*call)(); };
    };
    args.callbacks.onConnect = bind(connectCall);
    args.callbacks.onDisconnect = bind(disconnectCall);
    args.callbacks.onReconnect = bind(reconnectCall);
    args.callbacks.onOpenUpdate = bind(openUpdateCall);
    args.callbacks.onOpenUpdateFallback = bind(fallbackCall);
    args.callbacks.onDismissAvailableUpdate = bind(dismissCall);
    args.callbacks.onRestartToUpdate = bind(restartCall);
    // Records the code and answers at once; unlike the scripted calls it cannot be held or made to
    // fail.
    args.callbacks.onSelectQuickLocation = [selections = quickSelections](std::string code) {
      selections->push_back(std::move(code));
      return Future<void>::ready();
    };
    vm = HomeViewModel::create(std::move(args));
    // Done before the listener is attached, so a notification sent during this switch is not
    // counted.
    if (options.english) vm->updateLocalizations(std::make_shared<l10n::AppLocalizationsEn>());
    // Captures this, so the world must stay where it was built: a copy or a moved object would
    // leave the listener pointing at the old one.
    vm->addListener([this] { ++notifications; });
  }
  ~HomeVmWorld() {
    // Dispose first, then drain, so work still queued runs while the handlers and the view model
    // exist. Members then go in reverse order of declaration, the loop last.
    vm->dispose();
    loop.runUntilIdle();
  }

  void run() { loop.runUntilIdle(); }
  void russian() { vm->updateLocalizations(std::make_shared<l10n::AppLocalizationsRu>()); }
  void advance(std::chrono::milliseconds d) { loop.advance(d); }

  base::async::FakeEventLoop loop;
  std::shared_ptr<ScriptedCall> connectCall = std::make_shared<ScriptedCall>();
  std::shared_ptr<ScriptedCall> disconnectCall = std::make_shared<ScriptedCall>();
  std::shared_ptr<ScriptedCall> reconnectCall = std::make_shared<ScriptedCall>();
  std::shared_ptr<ScriptedCall> openUpdateCall = std::make_shared<ScriptedCall>();
  std::shared_ptr<ScriptedCall> fallbackCall = std::make_shared<ScriptedCall>();
  std::shared_ptr<ScriptedCall> dismissCall = std::make_shared<ScriptedCall>();
  std::shared_ptr<ScriptedCall> restartCall = std::make_shared<ScriptedCall>();
  std::shared_ptr<std::vector<std::string>> quickSelections =
      std::make_shared<std::vector<std::string>>();
  std::shared_ptr<HomeViewModel> vm;
  int notifications = 0;
};

}  // namespace clientcore::home::testing_support

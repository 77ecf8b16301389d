/*
 * Turns the stored or freshly fetched update manifest into one verdict and publishes it as the
 * notifier's state. A request goes through evaluateNow into _evaluateShared, which joins a run
 * with equal options or queues a new one behind the tail; the run tries evaluateMain and drops to
 * evaluateFallback when that fails. Callers then get their own copies, stamped with source and
 * waiting time and raised to required while the runtime floor is up. Coroutines capture the
 * generation counter before suspending and compare it afterwards, so one from before a rebuild or
 * disposal stops without publishing.
 */
#include "client/src/features/updates/application/update_requirement_controller.h"

#include <stdexcept>

#include "base/async/event_loop.h"
#include "base/text/text.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"

namespace clientcore::updates {

namespace {

using base::async::Future;
using base::state::AsyncValue;
using State = UpdateRequirementState;
using Entry = ClientUpdateManifestCacheEntry;

// The one channel evaluated here; _metadataUnavailableState blocks for this value alone.
constexpr std::string_view kChannel = "stable";
constexpr std::string_view kRequiredFallbackMessage = "Нужно обновление";
constexpr std::string_view kMetadataUnavailableMessage =
    "Не удалось проверить обязательное обновление приложения.";
// Replaces the caller's own source text whenever the runtime floor raises a verdict.
constexpr std::string_view kRuntimeSource = "runtime_update_required";

// Measured on the event loop's time, not on the injected Clock that nowOn reads. duration_cast
// drops the fraction, so 1999.9 ms counts as 1999.
int64_t elapsedMsSince(base::async::TimePoint started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             base::async::EventLoop::current().now() - started)
      .count();
}

// floor rounds down even for times before the epoch, where duration_cast would round towards zero.
base::time::UtcMicros nowOn(const base::time::Clock& clock) {
  return std::chrono::floor<std::chrono::microseconds>(clock.now());
}

std::string ignoredMessage(const std::string& version) {
  return "Доступное обновление Vantorell " + version + " скрыто.";
}

// A chained evaluation's predecessor: success and failure alike let the next one start.
Future<void> absorbed(Future<State> evaluation) {
  // Awaiting inside the try turns a failed run into a normal return; otherwise one failure would
  // travel along the tail and fail the runs queued behind it.
  try {
    co_await evaluation;
  } catch (...) {  // the evaluation's own callers see it
  }
}

}  // namespace

// Works on a copy because one shared result serves several callers, each with a different source
// and waiting time.
State State::withEvaluationMetadata(int64_t elapsedMs, std::string source) const {
  State copy = *this;
  copy.evaluationElapsedMs = elapsedMs;
  copy.evaluationSource = std::move(source);
  return copy;
}

// Needed again after a suspension, since a rebuild or disposal may have run meanwhile. Both
// conditions count: before the first build a captured generation of 0 would match, and only
// _attached refuses it.
void UpdateRequirementController::_checkCurrent(uint64_t generation) const {
  if (!_attached || _generation != generation) throw UpdateEvaluationCancelled();
}

Future<State> UpdateRequirementController::build(base::state::Ref& ref) {
  // Bumping the counter makes suspended coroutines of the previous generation fail their next
  // _checkCurrent.
  const uint64_t generation = ++_generation;
  _attached = true;
  _runtimeUpdateRequired = false;
  _inFlight.clear();
  // The new generation must not wait behind old runs, which may still be suspended on a slow
  // fetch; their own generation check ends them.
  _evaluationTail = Future<void>::ready();
  std::weak_ptr<UpdateRequirementController> weak = weak_from_this();
  // The weak pointer keeps this callback from prolonging the controller's life. The generation
  // test covers a callback that runs late: registered at generation 3 with the counter already at
  // 4, it must not detach the newer build or clear its runs.
  ref.onDispose([weak, generation] {
    auto self = weak.lock();
    if (!self || self->_generation != generation) return;
    ++self->_generation;
    self->_attached = false;
    self->_runtimeUpdateRequired = false;
    self->_inFlight.clear();
  });
  // The result is returned rather than handed to publish, so the first evaluation leaves
  // _publications unchanged.
  return _evaluateShared("initial", kUpdateManifestForegroundTtl, false, false);
}

// Hands over to a static coroutine whose Self parameter is held in the coroutine frame, which
// keeps the controller alive across suspensions; a member coroutine would hold only a bare this.
// The controller has to be owned by a shared_ptr, or shared_from_this throws.
Future<State> UpdateRequirementController::evaluateNow(std::string source, bool forceRefresh,
                                                       bool requireFreshPositive,
                                                       std::chrono::seconds ttl) {
  return evaluateNowFrom(shared_from_this(), std::move(source), forceRefresh, requireFreshPositive,
                         ttl);
}

// Passes requireFreshPositive as false, so an allowed or available verdict may rest on a stale
// manifest. The limit is 21600 s, which is six hours.
Future<State> UpdateRequirementController::evaluateForeground(std::string source,
                                                              bool forceRefresh) {
  return evaluateNow(std::move(source), forceRefresh, false, kUpdateManifestForegroundTtl);
}

// The check before the run keeps a detached controller from queueing work, and the one after it
// keeps an outdated result from being published. Callers sharing a run each publish their own
// stamped copy, so the last one to resume decides the evaluationSource left in the state.
Future<State> UpdateRequirementController::evaluateNowFrom(Self self, std::string source,
                                                           bool forceRefresh,
                                                           bool requireFreshPositive,
                                                           std::chrono::microseconds ttl) {
  const uint64_t generation = self->_generation;
  self->_checkCurrent(generation);
  Future<State> evaluating =
      self->_evaluateShared(std::move(source), ttl, forceRefresh, requireFreshPositive);
  State state = co_await evaluating;
  self->_checkCurrent(generation);
  self->publish(state);
  co_return state;
}

// The source is not part of the key. Two forced foreground calls both have {true, false, 21600 s}
// and share one run, whatever their sources; a preflight with {false, true, 900 s} gets its own
// run, queued behind theirs.
Future<State> UpdateRequirementController::_evaluateShared(std::string source,
                                                           std::chrono::microseconds ttl,
                                                           bool forceRefresh,
                                                           bool requireFreshPositive) {
  Self self = shared_from_this();
  const EvaluationKey key{forceRefresh, requireFreshPositive, ttl};
  if (auto it = _inFlight.find(key); it != _inFlight.end()) {
    return stampFor(self, it->second, std::move(source));
  }
  const uint64_t generation = _generation;
  Future<State> evaluation =
      runAfter(self, _evaluationTail, generation, forceRefresh, requireFreshPositive, source, ttl);
  _inFlight.insert_or_assign(key, evaluation);
  // Completion callbacks run on a later turn, so the entry is in place before it is removed.
  std::weak_ptr<UpdateRequirementController> weak = weak_from_this();
  // After a rebuild has cleared the map, a newer run may sit under the same key, so the entry is
  // erased only if it is still this very run.
  evaluation.onComplete([weak, key, evaluation] {
    auto owner = weak.lock();
    if (!owner) return;
    auto it = owner->_inFlight.find(key);
    if (it != owner->_inFlight.end() && it->second == evaluation) owner->_inFlight.erase(it);
  });
  // Replaced only after runAfter has received the old tail; a run handed its own tail would wait
  // for itself. It follows the shared run, not a caller's stamped copy.
  _evaluationTail = absorbed(evaluation);
  return stampFor(self, evaluation, std::move(source));
}

// The time starts when the caller joins and includes any queueing: joining one second into a
// three-second run gives 2000 ms. The stamp overwrites the source and time set inside the run. The
// floor is applied last and per copy, so a runtime refusal that arrives during the run still
// counts.
Future<State> UpdateRequirementController::stampFor(Self self, Future<State> evaluation,
                                                    std::string source) {
  const base::async::TimePoint started = base::async::EventLoop::current().now();
  State state = co_await evaluation;
  co_return self->_applyRuntimeUpdateFloor(
      state.withEvaluationMetadata(elapsedMsSince(started), std::move(source)));
}

Future<State> UpdateRequirementController::runAfter(Self self, Future<void> previous,
                                                    uint64_t generation, bool forceRefresh,
                                                    bool requireFreshPositive, std::string source,
                                                    std::chrono::microseconds ttl) {
  co_await previous;
  // A run queued under an ended generation stops here, before it reads a provider or touches the
  // repository. The wait above cannot throw, since the tail is either ready or absorbed.
  self->_checkCurrent(generation);
  Future<State> evaluating =
      _evaluate(self, forceRefresh, generation, requireFreshPositive, std::move(source), ttl);
  co_return co_await evaluating;
}

// On an unenforced platform only platform is filled in. Callers must test it before they
// dereference environment, repository or clock, which stay empty.
UpdateRequirementController::Inputs UpdateRequirementController::readInputs() {
  base::state::Ref& r = ref();
  Inputs inputs;
  inputs.platform = r.read(clientPlatformProvider);
  if (!isClientUpdateEnforcedPlatform(inputs.platform)) return inputs;
  inputs.environment = r.read(bootstrap::appEnvironmentProvider);
  inputs.repository = r.read(clientUpdateManifestRepositoryProvider);
  inputs.clock = r.read(bootstrap::clockProvider);
  return inputs;
}

Future<State> UpdateRequirementController::_evaluate(Self self, bool forceRefresh,
                                                     uint64_t generation, bool requireFreshPositive,
                                                     std::string source,
                                                     std::chrono::microseconds ttl) {
  const base::async::TimePoint started = base::async::EventLoop::current().now();
  Inputs inputs = self->readInputs();
  // The default State has no flag set, which is the allowed verdict; the source and time are all
  // it adds.
  if (!isClientUpdateEnforcedPlatform(inputs.platform)) {
    State allowed;
    allowed.evaluationSource = source;
    allowed.evaluationElapsedMs = elapsedMsSince(started);
    co_return allowed;
  }
  try {
    Future<State> main = evaluateMain(self, inputs, forceRefresh, generation, requireFreshPositive,
                                      source, ttl, started);
    // The await has to sit inside the try, because that is where a failed fetch surfaces and leads
    // on to the fallback.
    co_return co_await main;
  } catch (const UpdateEvaluationCancelled&) {
    // Rethrown so that the catch-all below does not take an ended generation for a failed fetch.
    throw;
  } catch (const std::logic_error&) {
    // A programming error is no failed fetch.
    throw;
  } catch (...) {
  }
  // Placed after the handlers because C++ forbids co_await inside a catch block. started is passed
  // on, so the elapsed time covers both attempts.
  Future<State> fallback = evaluateFallback(self, std::move(inputs), generation,
                                            requireFreshPositive, source, ttl, started);
  co_return co_await fallback;
}

Future<State> UpdateRequirementController::evaluateMain(
    Self self, Inputs inputs, bool forceRefresh, uint64_t generation, bool requireFreshPositive,
    std::string source, std::chrono::microseconds ttl, base::async::TimePoint started) {
  auto& repository = inputs.repository;
  const std::string channel(kChannel);
  // A forced fetch takes no ttl, but ttl still decides below whether the resulting entry counts as
  // stale.
  Future<Entry> loading = forceRefresh ? repository->fetchAndCache(channel, inputs.platform)
                                       : repository->getOrRefresh(channel, inputs.platform, ttl);
  Entry entry = co_await loading;
  self->_checkCurrent(generation);
  Future<std::optional<std::string>> readingIgnored = repository->readIgnoredVersion();
  const std::optional<std::string> ignored = co_await readingIgnored;
  self->_checkCurrent(generation);
  Future<std::optional<base::time::UtcMicros>> detecting =
      _resolveFirstDetectedAt(self, repository, entry, generation, inputs.platform);
  std::optional<base::time::UtcMicros> firstDetected = co_await detecting;
  // Read after the awaits, so staleness and escalation are judged at the moment of the verdict and
  // not when loading began.
  base::time::UtcMicros now = nowOn(*inputs.clock);
  State state = _stateFromManifestEntry(entry, elapsedMsSince(started), *inputs.environment,
                                        firstDetected, ignored, now, inputs.platform, source, ttl);

  // A stored block is never taken on trust: the service may have lifted it.
  if (state.isRequired && entry.fromCache) {
    // A failed re-check is only reported. state is assigned after the fetch and the detection have
    // both succeeded, so until then the stored block stands, and the failure does not lead to
    // evaluateFallback.
    std::exception_ptr recheckFailure;
    try {
      Future<Entry> refetching = repository->fetchAndCache(channel, inputs.platform);
      Entry fresh = co_await refetching;
      self->_checkCurrent(generation);
      Future<std::optional<base::time::UtcMicros>> redetecting =
          _resolveFirstDetectedAt(self, repository, fresh, generation, inputs.platform);
      firstDetected = co_await redetecting;
      now = nowOn(*inputs.clock);
      state = _stateFromManifestEntry(fresh, elapsedMsSince(started), *inputs.environment,
                                      firstDetected, ignored, now, inputs.platform, source, ttl);
      // The staleness test below has to judge the manifest the verdict now rests on, so entry must
      // change together with state. The move comes last because the state is computed from fresh.
      entry = std::move(fresh);
    } catch (const UpdateEvaluationCancelled&) {
      throw;
    } catch (const std::logic_error&) {
      throw;
    } catch (...) {
      recheckFailure = std::current_exception();
    }
    if (recheckFailure) {
      platform::consolePrint("[CLIENT-UPDATE] re-check of cached block failed: " +
                             platform::errorTypeName(recheckFailure));
    }
  }

  // With requireFreshPositive, a verdict that lets the user go on must rest on a manifest within
  // ttl, or it becomes a block. A required verdict is already the stricter answer and passes even
  // when stale.
  if (requireFreshPositive && !state.isRequired && entry.isStale(now, ttl)) {
    co_return _metadataUnavailableState(*inputs.environment, inputs.platform, channel,
                                        elapsedMsSince(started), source);
  }
  co_return state;
}

Future<State> UpdateRequirementController::evaluateFallback(
    Self self, Inputs inputs, uint64_t generation, bool requireFreshPositive, std::string source,
    std::chrono::microseconds ttl, base::async::TimePoint started) {
  auto& repository = inputs.repository;
  const std::string channel(kChannel);
  self->_checkCurrent(generation);
  Future<std::optional<Entry>> reading = repository->readCacheFor(channel, inputs.platform);
  const std::optional<Entry> cached = co_await reading;
  self->_checkCurrent(generation);
  // Without a stored manifest nothing shows that this client is still allowed, so the answer is a
  // block, whether or not requireFreshPositive was set.
  if (!cached) {
    co_return _metadataUnavailableState(*inputs.environment, inputs.platform, channel,
                                        elapsedMsSince(started), source);
  }
  Future<std::optional<std::string>> readingIgnored = repository->readIgnoredVersion();
  const std::optional<std::string> ignored = co_await readingIgnored;
  self->_checkCurrent(generation);
  Future<std::optional<base::time::UtcMicros>> detecting =
      _resolveFirstDetectedAt(self, repository, *cached, generation, inputs.platform);
  const std::optional<base::time::UtcMicros> firstDetected = co_await detecting;
  const base::time::UtcMicros now = nowOn(*inputs.clock);
  // The final true is forceStale: it sets isStale and staleFallback even for an entry still within
  // ttl.
  State state =
      _stateFromManifestEntry(*cached, elapsedMsSince(started), *inputs.environment, firstDetected,
                              ignored, now, inputs.platform, source, ttl, true);
  // A stored block stands. Any other verdict fails requireFreshPositive here whatever the entry's
  // age, because this path is reached only after evaluateMain failed.
  if (!requireFreshPositive || state.isRequired) co_return state;
  co_return _metadataUnavailableState(*inputs.environment, inputs.platform, channel,
                                      elapsedMsSince(started), source);
}

// Maps one manifest entry to a verdict without reading or writing anything else. An allowed
// decision skips the whole policy block, so message, cta and latestVersion stay empty, while the
// fields about the manifest are filled in for every outcome.
State UpdateRequirementController::_stateFromManifestEntry(
    const Entry& entry, int64_t elapsedMs, const platform::AppEnvironment& environment,
    std::optional<base::time::UtcMicros> firstDetectedAt,
    const std::optional<std::string>& ignoredVersion, base::time::UtcMicros now,
    const std::string& platform, const std::string& source, std::chrono::microseconds ttl,
    bool forceStale) {
  const UpdateEnforcementDecision decision =
      evaluateUpdateEnforcement(kChannel, platform, entry.manifest);
  const bool stale = forceStale || entry.isStale(now, ttl);
  State state;
  if (decision.kind != UpdatePolicyDecisionKind::allowed) {
    const UpdateCta cta =
        resolvePlatformUpdateCta(resolveAndroidDistributionChannel(environment.channel()),
                                 environment, entry.manifest, platform);
    state.firstDetectedAt = firstDetectedAt;
    if (decision.kind == UpdatePolicyDecisionKind::required) {
      state.isRequired = true;
      state.message = decision.message.value_or(std::string(kRequiredFallbackMessage));
      state.cta = cta;
      state.latestVersion = _publishedVersion(entry.manifest.latestVersion);
      state.escalationStage = UpdateEscalationStage::required;
    } else {
      const std::string version = decision.availableVersion.value_or(entry.manifest.latestVersion);
      const UpdateEscalationStage stage = resolveUpdateEscalationStage(firstDetectedAt, now);
      // Ignoring covers one version and ends at the required stage. With 1.4.0 ignored, an offer
      // of 1.5.0 is shown, and 1.4.0 itself is shown again once its stage is required.
      if (ignoredVersion && *ignoredVersion == version &&
          stage != UpdateEscalationStage::required) {
        state.updateIgnored = true;
        state.message = ignoredMessage(version);
        state.latestVersion = version;
        state.escalationStage = UpdateEscalationStage::none;
      } else {
        // This holds even when the stage is required: isRequired stays false, and only
        // escalationStage tells that the offer has become pressing.
        state.isAvailable = true;
        state.message = decision.message.value_or("Доступно обновление Vantorell " +
                                                  entry.manifest.latestVersion + ".");
        state.cta = cta;
        state.latestVersion = version;
        state.escalationStage = stage;
      }
    }
  }
  // This is the time of the fetch, not of the evaluation, so it can lie well in the past for a
  // stored manifest.
  state.checkedAt = entry.fetchedAt;
  state.fromCache = entry.fromCache;
  state.isStale = stale;
  state.staleFallback = forceStale;
  state.metadataUnavailable = false;
  state.evaluationSource = source;
  state.evaluationElapsedMs = elapsedMs;
  return state;
}

State UpdateRequirementController::_metadataUnavailableState(
    const platform::AppEnvironment& environment, const std::string& platform,
    const std::string& channel, int64_t elapsedMs, const std::string& source) {
  State state;
  state.evaluationSource = source;
  state.evaluationElapsedMs = elapsedMs;
  // Any other channel gets the default State, which is allowed. The calls in evaluateMain and
  // evaluateFallback pass kChannel and therefore get the block.
  if (channel != kChannel) return state;
  state.isRequired = true;
  state.message = std::string(kMetadataUnavailableMessage);
  // There is no manifest to take an action from, so it is derived from the environment and the
  // platform alone.
  state.cta = resolvePlatformFallbackUpdateCta(
      resolveAndroidDistributionChannel(environment.channel()), environment, platform);
  state.metadataUnavailable = true;
  state.escalationStage = UpdateEscalationStage::required;
  return state;
}

// entry and platform are taken by value because the coroutine may outlive the caller's variables
// while it is suspended.
Future<std::optional<base::time::UtcMicros>> UpdateRequirementController::_resolveFirstDetectedAt(
    Self self, std::shared_ptr<ClientUpdateManifestRepository> repository, Entry entry,
    uint64_t generation, std::string platform) {
  const UpdateEnforcementDecision decision =
      evaluateUpdateEnforcement(kChannel, platform, entry.manifest);
  // Ends before the repository is asked, so no detection time is recorded for a version that is
  // not being offered.
  if (decision.kind == UpdatePolicyDecisionKind::allowed) co_return std::nullopt;
  const auto version =
      _publishedVersion(decision.availableVersion.value_or(entry.manifest.latestVersion));
  if (!version) co_return std::nullopt;
  Future<std::optional<base::time::UtcMicros>> recording =
      repository->readOrRecordFirstDetectedAt(*version);
  const std::optional<base::time::UtcMicros> detectedAt = co_await recording;
  self->_checkCurrent(generation);
  co_return detectedAt;
}

// Setting the flag is what makes the block last: publishing alone would be undone by the next
// evaluation that finds the client allowed.
void UpdateRequirementController::requireRuntimeUpdate() {
  _runtimeUpdateRequired = true;
  publish(_buildRuntimeRequiredState(std::nullopt));
}

State UpdateRequirementController::_applyRuntimeUpdateFloor(State state) {
  // A verdict that is already required keeps its own message, action and source.
  if (!_runtimeUpdateRequired || state.isRequired) return state;
  return _buildRuntimeRequiredState(std::move(state));
}

State UpdateRequirementController::_buildRuntimeRequiredState(std::optional<State> base) {
  // Without a base the last published value is used. If there is none yet, the verdict has no
  // message, version or times, only the block and the fallback action.
  if (!base) {
    const AsyncValue<State> current = this->state();
    if (const State* value = current.valueOrNull()) base = *value;
  }
  State state;
  state.isRequired = true;
  state.isAvailable = false;
  if (base) {
    state.message = base->message;
    state.latestVersion = base->latestVersion;
    state.checkedAt = base->checkedAt;
    state.firstDetectedAt = base->firstDetectedAt;
    state.evaluationElapsedMs = base->evaluationElapsedMs;
    state.fromCache = base->fromCache;
    state.isStale = base->isStale;
    state.staleFallback = base->staleFallback;
  }
  // An allowed or ignored verdict carries no cta, so the block would offer no way out without the
  // fallback action. metadataUnavailable is set then, even if checkedAt still names a fetched
  // manifest.
  if (base && base->cta) {
    state.cta = base->cta;
  } else {
    base::state::Ref& r = ref();
    const platform::AppEnvironment environment = r.read(bootstrap::appEnvironmentProvider);
    state.cta =
        resolvePlatformFallbackUpdateCta(resolveAndroidDistributionChannel(environment.channel()),
                                         environment, r.read(clientPlatformProvider));
    state.metadataUnavailable = true;
  }
  state.updateIgnored = false;
  state.evaluationSource = std::string(kRuntimeSource);
  state.escalationStage = UpdateEscalationStage::required;
  return state;
}

Future<void> UpdateRequirementController::ignoreAvailableUpdate() {
  return ignoreFrom(shared_from_this());
}

Future<void> UpdateRequirementController::ignoreFrom(Self self) {
  if (!self->_attached) co_return;
  const uint64_t generation = self->_generation;
  // Taken before the write suspends; a different count afterwards means that another verdict was
  // published meanwhile.
  const uint64_t publications = self->_publications;
  const AsyncValue<State> current = self->state();
  const State* value = current.valueOrNull();
  if (value == nullptr || !value->isAvailable || !value->latestVersion) co_return;
  const State base = *value;
  const std::string version(base::text::trimSpace(*base.latestVersion));
  // A version made only of spaces counts as none, so nothing is stored for it.
  if (version.empty()) co_return;
  auto repository = self->ref().read(clientUpdateManifestRepositoryProvider);
  Future<bool> ignoring = repository->ignoreVersion(version);
  const bool stored = co_await ignoring;
  if (!stored) co_return;
  if (!self->_attached || self->_generation != generation || self->_publications != publications) {
    co_return;
  }
  const AsyncValue<State> now = self->state();
  // The counter sees only values that went through publish, so the value itself is compared as
  // well.
  if (now.valueOrNull() == nullptr || !(*now.valueOrNull() == base)) co_return;
  // Starts from a blank State, which drops isAvailable and cta. firstDetectedAt is carried over so
  // that the dismissed verdict still shows when the version was first seen.
  State ignored;
  ignored.message = ignoredMessage(version);
  ignored.latestVersion = version;
  ignored.checkedAt = base.checkedAt;
  ignored.firstDetectedAt = base.firstDetectedAt;
  ignored.fromCache = base.fromCache;
  ignored.isStale = base.isStale;
  ignored.staleFallback = base.staleFallback;
  ignored.metadataUnavailable = false;
  ignored.updateIgnored = true;
  ignored.evaluationSource = "dismiss_update";
  ignored.evaluationElapsedMs = 0;
  ignored.escalationStage = UpdateEscalationStage::none;
  self->publish(std::move(ignored));
}

// Values this controller sets itself must go through here; a direct setState would not move the
// counter that ignoreFrom relies on.
void UpdateRequirementController::publish(State state) {
  ++_publications;
  setState(AsyncValue<State>::data(std::move(state)));
}

const base::state::AsyncNotifierProvider<UpdateRequirementController>
    updateRequirementControllerProvider("updateRequirementControllerProvider");

}  // namespace clientcore::updates

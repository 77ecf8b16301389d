#pragma once

// The client's update verdict for the whole application: required, available (which the user
// may have ignored) or allowed, with the one update action the screens offer. Evaluations with
// the same options share one run, the others run one after another, and a rebuild cancels work
// of the old generation. A control-plane refusal of this client version raises a floor that keeps
// the verdict required until the next rebuild.

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "base/time/iso8601.h"
#include "client/src/core/platform/app_environment.h"
#include "client/src/features/updates/application/client_update_manifest_repository.h"
#include "client/src/features/updates/application/update_cta.h"
#include "client/src/features/updates/application/update_manifest_policy.h"

namespace clientcore::updates {

struct UpdateRequirementState {
  bool isRequired = false;
  // Never true together with isRequired.
  bool isAvailable = false;
  std::optional<std::string> message;
  std::optional<UpdateCta> cta;
  std::optional<std::string> latestVersion;
  // When the manifest the verdict rests on was fetched.
  std::optional<base::time::UtcMicros> checkedAt;
  // When the offered version was first seen on this device.
  std::optional<base::time::UtcMicros> firstDetectedAt;
  UpdateEscalationStage escalationStage = UpdateEscalationStage::none;
  bool fromCache = false;
  bool isStale = false;
  // The stored manifest stood in for a failed fetch.
  bool staleFallback = false;
  // No manifest could be had; cta is the platform's fallback action.
  bool metadataUnavailable = false;
  bool updateIgnored = false;
  // The reason text of the caller that received this value, and how long it waited.
  std::optional<std::string> evaluationSource;
  std::optional<int64_t> evaluationElapsedMs;

  UpdateRequirementState withEvaluationMetadata(int64_t elapsedMs, std::string source) const;

  bool operator==(const UpdateRequirementState&) const = default;
};

// The evaluation belongs to a generation that a rebuild or disposal ended.
class UpdateEvaluationCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "UpdateEvaluationCancelled"; }
};

inline constexpr std::chrono::seconds kUpdateManifestPreflightTtl{900};
inline constexpr std::chrono::seconds kUpdateManifestForegroundTtl{21600};

class UpdateRequirementController
    : public base::state::AsyncNotifier<UpdateRequirementState>,
      public std::enable_shared_from_this<UpdateRequirementController> {
 public:
  using State = UpdateRequirementState;
  using Self = std::shared_ptr<UpdateRequirementController>;

  // The first evaluation, source "initial".
  base::async::Future<State> build(base::state::Ref& ref) override;

  // Evaluates, publishes the result and returns it. forceRefresh fetches even over a fresh stored
  // manifest; requireFreshPositive refuses a non-required verdict resting on a stale manifest.
  virtual base::async::Future<State> evaluateNow(
      std::string source, bool forceRefresh = false, bool requireFreshPositive = false,
      std::chrono::seconds ttl = kUpdateManifestPreflightTtl);
  // evaluateNow with the foreground freshness limit.
  virtual base::async::Future<State> evaluateForeground(std::string source,
                                                        bool forceRefresh = false);
  // The service refused the runtime for this version: required until the next rebuild.
  virtual void requireRuntimeUpdate();
  // Hides the offered version; publishes nothing when the write fails or anything else published
  // meanwhile.
  virtual base::async::Future<void> ignoreAvailableUpdate();

 protected:
  // Throws UpdateEvaluationCancelled unless the generation is current and still attached.
  void _checkCurrent(uint64_t generation) const;

 private:
  struct EvaluationKey {
    bool forceRefresh = false;
    bool requireFreshPositive = false;
    std::chrono::microseconds ttl{};
    auto operator<=>(const EvaluationKey&) const = default;
  };
  // What every evaluation of one generation reads once, before its first suspension.
  struct Inputs {
    std::string platform;
    std::optional<platform::AppEnvironment> environment;
    std::shared_ptr<ClientUpdateManifestRepository> repository;
    std::shared_ptr<const base::time::Clock> clock;
  };

  static base::async::Future<State> evaluateNowFrom(Self self, std::string source,
                                                    bool forceRefresh, bool requireFreshPositive,
                                                    std::chrono::microseconds ttl);
  base::async::Future<State> _evaluateShared(std::string source, std::chrono::microseconds ttl,
                                             bool forceRefresh, bool requireFreshPositive);
  static base::async::Future<State> stampFor(Self self, base::async::Future<State> evaluation,
                                             std::string source);
  static base::async::Future<State> runAfter(Self self, base::async::Future<void> previous,
                                             uint64_t generation, bool forceRefresh,
                                             bool requireFreshPositive, std::string source,
                                             std::chrono::microseconds ttl);
  static base::async::Future<State> _evaluate(Self self, bool forceRefresh, uint64_t generation,
                                              bool requireFreshPositive, std::string source,
                                              std::chrono::microseconds ttl);
  static base::async::Future<State> evaluateMain(Self self, Inputs inputs, bool forceRefresh,
                                                 uint64_t generation, bool requireFreshPositive,
                                                 std::string source, std::chrono::microseconds ttl,
                                                 base::async::TimePoint started);
  static base::async::Future<State> evaluateFallback(Self self, Inputs inputs, uint64_t generation,
                                                     bool requireFreshPositive, std::string source,
                                                     std::chrono::microseconds ttl,
                                                     base::async::TimePoint started);
  static State _stateFromManifestEntry(const ClientUpdateManifestCacheEntry& entry,
                                       int64_t elapsedMs,
                                       const platform::AppEnvironment& environment,
                                       std::optional<base::time::UtcMicros> firstDetectedAt,
                                       const std::optional<std::string>& ignoredVersion,
                                       base::time::UtcMicros now, const std::string& platform,
                                       const std::string& source, std::chrono::microseconds ttl,
                                       bool forceStale = false);
  static State _metadataUnavailableState(const platform::AppEnvironment& environment,
                                         const std::string& platform, const std::string& channel,
                                         int64_t elapsedMs, const std::string& source);
  static base::async::Future<std::optional<base::time::UtcMicros>> _resolveFirstDetectedAt(
      Self self, std::shared_ptr<ClientUpdateManifestRepository> repository,
      ClientUpdateManifestCacheEntry entry, uint64_t generation, std::string platform);
  static base::async::Future<void> ignoreFrom(Self self);
  State _applyRuntimeUpdateFloor(State state);
  State _buildRuntimeRequiredState(std::optional<State> base);
  Inputs readInputs();
  void publish(State state);

  uint64_t _generation = 0;
  bool _attached = false;
  // Bumped on every value this controller publishes, so a late ignore can tell it was overtaken.
  uint64_t _publications = 0;
  std::map<EvaluationKey, base::async::Future<State>> _inFlight;
  base::async::Future<void> _evaluationTail = base::async::Future<void>::ready();
  bool _runtimeUpdateRequired = false;
};

extern const base::state::AsyncNotifierProvider<UpdateRequirementController>
    updateRequirementControllerProvider;

}  // namespace clientcore::updates

#pragma once

// An update requirement controller whose verdict the test sets: no manifest, vault or service is
// read. Every evaluation records its source and options, runs `onEvaluate` first when set, and
// publishes the verdict. The runtime floor is the real controller's.

#include <functional>
#include <string>
#include <vector>

#include "base/state/providers.h"
#include "client/src/features/updates/application/update_requirement_controller.h"

namespace clientcore::updates::testing {

class ScriptedUpdateRequirementController : public UpdateRequirementController {
 public:
  base::async::Future<State> build(base::state::Ref&) override {
    return base::async::Future<State>::ready(verdict);
  }
  base::async::Future<State> evaluateNow(std::string source, bool forceRefresh,
                                         bool requireFreshPositive,
                                         std::chrono::seconds ttl) override {
    evaluations.push_back(source + (forceRefresh ? " force" : "") +
                          (requireFreshPositive ? " fresh" : "") + " " +
                          std::to_string(ttl.count()) + "s");
    return answer(this, std::move(source));
  }
  void requireRuntimeUpdate() override {
    ++runtimeUpdatesRequired;
    UpdateRequirementController::requireRuntimeUpdate();
  }

  State verdict;
  std::function<base::async::Future<void>()> onEvaluate;
  // "connect_preflight fresh 900s", "app_resumed 21600s", ...
  std::vector<std::string> evaluations;
  int runtimeUpdatesRequired = 0;

 private:
  static base::async::Future<State> answer(ScriptedUpdateRequirementController* self,
                                           std::string source) {
    if (self->onEvaluate) {
      base::async::Future<void> before = self->onEvaluate();
      co_await before;
    }
    State state = self->verdict;
    state.evaluationSource = std::move(source);
    self->setState(base::state::AsyncValue<State>::data(state));
    co_return state;
  }
};

// Replaces the controller with a scripted one; `made` receives it when the container makes it.
inline base::state::Override scriptedUpdateRequirement(
    UpdateRequirementState verdict = {},
    std::function<void(ScriptedUpdateRequirementController&)> made = nullptr) {
  return updateRequirementControllerProvider.overrideWith(
      [verdict, made]() -> std::shared_ptr<UpdateRequirementController> {
        auto controller = std::make_shared<ScriptedUpdateRequirementController>();
        controller->verdict = verdict;
        if (made) made(*controller);
        return controller;
      });
}

}  // namespace clientcore::updates::testing

#pragma once

// The plan picker and the plan-change sheet as modal bottom sheets over a screen. The desktop
// build's plan flow never opens them (purchase is never allowed there); builds whose commerce
// authority allows purchase do.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "client/src/features/plans/application/plan_catalog_model.h"
#include "client/src/features/plans/application/plan_flow_host.h"
#include "client/src/features/plans/presentation/plan_change_sheet_model.h"
#include "client/src/features/shell/modal_presenter.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/status_pill.h"

namespace clientcore::plans {

struct PlanSheetLook {
  std::shared_ptr<const l10n::AppLocalizations> l10n;
  brisel::BriselTheme theme;
  brisel::BriselAccessibilityPreferences prefs;
  // The screen's locale language; "ru" lists the service's own plan titles.
  std::string languageCode;

  bool reduceMotion() const { return prefs.reduceMotion || prefs.accessibleNavigation; }
};

// "Choose a plan": the catalog in the request's currency, with the trial first when offered.
class PlanPickerSheet : public Gtk::Box {
 public:
  PlanPickerSheet(base::state::ProviderContainer& container, PlanSheetLook look,
                  PlanPickerRequest request, std::function<void(PlanChoice)> onChoice);

  // Shows the catalog's state: loading, failed (with a retry) or the list.
  void render(const base::state::AsyncValue<PlanCatalog>& catalog);

 private:
  class Row;
  void showList(const PlanCatalog& catalog);
  void buildFallback(Gtk::Box& into, bool withRetry);

  base::state::ProviderContainer& container_;
  PlanSheetLook look_;
  PlanPickerRequest request_;
  std::function<void(PlanChoice)> onChoice_;
  Gtk::Label title_;
  Gtk::Label subtitle_;
  Gtk::Stack body_;
  Gtk::Box loading_;
  Gtk::Spinner spinner_;
  Gtk::Box error_;
  Gtk::Box list_;
  std::vector<std::unique_ptr<Gtk::Widget>> parts_;
  std::optional<PlanCatalog> shown_;
  base::state::ProviderSubscription watching_;
};

// The quote of one picked plan, and the one button that confirms it.
class PlanChangeSheet : public Gtk::Box {
 public:
  PlanChangeSheet(std::shared_ptr<PlanChangeSheetModel> model, PlanSheetLook look);
  void render(const PlanChangeSheetView& view);

 private:
  std::shared_ptr<PlanChangeSheetModel> model_;
  PlanSheetLook look_;
  Gtk::Label title_;
  Gtk::Stack content_;
  Gtk::Box progress_;
  Gtk::Spinner spinner_;
  Gtk::Box quote_;
  Gtk::Label headline_;
  std::vector<std::unique_ptr<Gtk::Label>> lines_;
  Gtk::Label note_;
  Gtk::Box buttonSlot_;
  std::unique_ptr<brisel::BriselPrimaryButton> button_;
  std::optional<PlanChangeSheetView> rendered_;
};

base::async::Future<std::optional<PlanChoice>> presentPlanPickerSheet(
    shell::ModalPresenter& modal, base::state::ProviderContainer& container, PlanSheetLook look,
    PlanPickerRequest request);

base::async::Future<std::optional<PlanChangeOutcome>> presentPlanChangeSheet(
    shell::ModalPresenter& modal, base::state::ProviderContainer& container, PlanSheetLook look,
    PlanChangeRequest request);

}  // namespace clientcore::plans

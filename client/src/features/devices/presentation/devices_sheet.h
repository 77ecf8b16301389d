#pragma once

// The devices sheet on the design kit: the header and count, the recovery line, the message in
// a live region, the body (progress, the failure with "Try again", or "Connect this device" and
// the rows), the add-on button and "Change plan", drawn from the sheet model's state.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <vector>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "client/src/features/devices/presentation/device_row.h"
#include "client/src/features/devices/presentation/devices_sheet_model.h"
#include "client/src/features/shell/modal_presenter.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/accessibility/live_region_widget.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::devices {

struct DevicesSheetLook {
  brisel::BriselTheme theme;
  brisel::BriselAccessibilityPreferences prefs;
  bool russian = false;
};

class DevicesSheet : public Gtk::Box {
 public:
  // `now` gives the time the rows' last-seen texts count from.
  DevicesSheet(DevicesSheetLook look, std::shared_ptr<DevicesSheetModel> model,
               std::function<base::time::UtcMicros()> now);

  void render(const DevicesSheetState& state);
  const std::shared_ptr<DevicesSheetModel>& model() const { return model_; }
  const std::vector<std::unique_ptr<DeviceRow>>& rows() const { return rows_; }

 private:
  void rebuildRows(const DevicesSheetState& state);

  DevicesSheetLook look_;
  std::shared_ptr<DevicesSheetModel> model_;
  std::function<base::time::UtcMicros()> now_;
  std::optional<DevicesSheetState> shown_;

  Gtk::Box header_;
  Gtk::Label title_;
  Gtk::Label count_;
  Gtk::Label recovery_;
  Gtk::Label message_;
  std::unique_ptr<brisel::BriselLiveRegion<uint64_t>> messageRegion_;
  Gtk::Box body_;
  Gtk::Spinner progress_;
  Gtk::Box failed_;
  Gtk::Label failedText_;
  std::unique_ptr<brisel::BriselSecondaryButton> retry_;
  Gtk::Box list_;
  Gtk::Box connectHereSlot_;
  std::unique_ptr<brisel::BriselPrimaryButton> connectHere_;
  Gtk::Label empty_;
  Gtk::Box rowsBox_;
  std::vector<std::unique_ptr<DeviceRow>> rows_;
  std::vector<std::unique_ptr<Gtk::Widget>> dividers_;
  Gtk::Box addonSlot_;
  std::unique_ptr<brisel::BriselSecondaryButton> addon_;
  Gtk::Button changePlan_;
};

// What the sheet is shown over: the page's modal host, the application's container and the
// page's look.
struct DevicesSheetContext {
  shell::ModalPresenter& modal;
  base::state::ProviderContainer& container;
  brisel::BriselTheme theme;
  brisel::BriselAccessibilityPreferences prefs;
  bool russian = false;
};

// Shows the sheet as a bottom sheet on the page's modal host and completes when it is closed
// (by the sheet itself, Escape or the barrier); closing forgets the pending actions.
// deviceLimitRecovery: the sheet also gives this device its place and closes once the
// subscription allows connecting.
base::async::Future<void> showDevicesSheet(
    DevicesSheetContext context, bool deviceLimitRecovery,
    std::function<base::async::Future<void>()> onChangePlan = {});

}  // namespace clientcore::devices

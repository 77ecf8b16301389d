#pragma once

// One device place of the devices sheet: the icon tile, the name with a "current" pill, the
// subtitle and, when the place can be freed, the release button.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/src/features/devices/presentation/devices_sheet_model.h"
#include "packages/ui_kit/src/components/status_pill.h"
#include "packages/ui_kit/src/components/tile.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::devices {

struct DeviceRowLook {
  brisel::BriselTheme theme;
  bool russian = false;
  // The time the last-seen text counts from.
  base::time::UtcMicros now;
};

// Keyed "devices.device." and the place's reference; its button "devices.release." and the
// reference. `onRelease` runs only while the row's release is enabled.
class DeviceRow : public Gtk::Box {
 public:
  DeviceRow(const DeviceRowLook& look, const DeviceRowState& row, std::function<void()> onRelease);

  Gtk::Label& name() { return name_; }
  Gtk::Label& subtitle() { return subtitle_; }
  // Null when the place cannot be freed.
  Gtk::Button* releaseButton() { return release_.get(); }

 private:
  brisel::BriselTile tile_;
  // The name column and the button, 8 apart.
  Gtk::Box trailing_;
  Gtk::Box column_;
  Gtk::Box nameLine_;
  Gtk::Label name_;
  std::unique_ptr<brisel::BriselStatusPill> current_;
  Gtk::Label subtitle_;
  std::unique_ptr<Gtk::Button> release_;
};

}  // namespace clientcore::devices

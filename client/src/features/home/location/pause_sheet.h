#pragma once

// Asks for how long protection should pause: 5, 15 or 60 minutes. The tunnel host of this
// desktop offers no native pause, so the home never opens it here.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/future.h"
#include "client/src/features/home/location/home_location_look.h"
#include "client/src/features/shell/modal_presenter.h"
#include "packages/ui_kit/src/components/buttons.h"

namespace clientcore::home {

inline constexpr int kPauseDurationsMinutes[] = {5, 15, 60};

class PauseSheet : public Gtk::Box {
 public:
  PauseSheet(const HomeLocationLook& look, std::function<void(int minutes)> onChosen);

 private:
  Gtk::Label title_;
  Gtk::Label body_;
  std::vector<std::unique_ptr<brisel::BriselSecondaryButton>> buttons_;
};

// The chosen minutes, or none when the sheet was dismissed.
base::async::Future<std::optional<int>> showPauseSheet(shell::ModalPresenter& modal,
                                                       const HomeLocationLook& look);

}  // namespace clientcore::home

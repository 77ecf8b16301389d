#pragma once

// Shows the location picker as a modal bottom sheet through the shell's modal host, for the
// picker flow: at most 92% of the window high, not dismissible while a save runs, closed with
// the saved code.

#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "client/src/features/home/location/home_location_look.h"
#include "client/src/features/home/location/managed_location_picker_flow.h"
#include "client/src/features/shell/modal_presenter.h"

namespace clientcore::home {

class LocationPickerSheetPresenter {
 public:
  // `modal` must outlive the presenter.
  LocationPickerSheetPresenter(shell::ModalPresenter& modal, HomeLocationLook look);
  ~LocationPickerSheetPresenter();
  LocationPickerSheetPresenter(const LocationPickerSheetPresenter&) = delete;
  LocationPickerSheetPresenter& operator=(const LocationPickerSheetPresenter&) = delete;

  // Completes with the saved code ("" for "Automatic") or none when the sheet was dismissed or
  // the presenter went away.
  base::async::Future<std::optional<std::string>> present(
      std::shared_ptr<const ManagedLocationSheet> sheet);
  void updateLook(HomeLocationLook look);
  bool showing() const;

  class Shown;

 private:
  shell::ModalPresenter& modal_;
  HomeLocationLook look_;
  std::shared_ptr<Shown> shown_;
};

}  // namespace clientcore::home

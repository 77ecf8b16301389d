#pragma once

// The location list beside the connection controls of the desktop home: a spinner while it
// loads, a banner with "Try again" when loading failed, else the embedded picker. A new session
// id starts a fresh list.

#include <gtkmm/box.h>

#include <memory>
#include <optional>
#include <string>

#include "client/src/features/home/location/home_location_look.h"
#include "client/src/features/home/location/managed_location_list_model.h"
#include "client/src/features/home/route/home_location_changes.h"

namespace clientcore::home {

class LocationPickerSheet;

class ManagedLocationList : public Gtk::Box {
 public:
  // Starts loading at once.
  ManagedLocationList(HomeDesktopLocationListArgs args, HomeLocationLook look);
  ~ManagedLocationList() override;
  ManagedLocationList(const ManagedLocationList&) = delete;
  ManagedLocationList& operator=(const ManagedLocationList&) = delete;

  // The home built again: another identity key (session) replaces the list with a fresh one;
  // the same key passes the new inputs on.
  void update(HomeDesktopLocationListArgs args);
  void updateLook(HomeLocationLook look);

  const std::shared_ptr<ManagedLocationListModel>& model() const { return model_; }
  // The embedded picker, once loaded.
  LocationPickerSheet* sheet() const { return sheet_.get(); }

 private:
  class Placeholders;
  void start(HomeDesktopLocationListArgs args);
  void render();

  HomeLocationLook look_;
  std::optional<std::string> identityKey_;
  std::shared_ptr<ManagedLocationListModel> model_;
  uint64_t listener_ = 0;
  std::unique_ptr<Placeholders> placeholders_;
  std::unique_ptr<LocationPickerSheet> sheet_;
};

}  // namespace clientcore::home

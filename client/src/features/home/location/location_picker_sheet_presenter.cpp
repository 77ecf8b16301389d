/*
 * Shows the country picker as a modal sheet and hands back a future with its outcome: a country
 * code, an empty string for Automatic, or no value if it was dismissed. present() creates a Shown,
 * which ties together the model, the widget, the catalog listener and the modal presentation. A
 * completed save, a dismissal, a newer sheet and destruction all end in finish(), which takes
 * effect once. The model, catalog and modal callbacks hold weak references, so they do not keep a
 * sheet alive.
 */
#include "client/src/features/home/location/location_picker_sheet_presenter.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include "client/src/features/home/location/location_picker_sheet.h"

namespace clientcore::home {

using base::async::Completer;
using base::async::Future;

namespace {

// A window 1000 units high limits the sheet to 920.
constexpr double kMaxHeightShare = 0.92;

// Takes the locations as they are at this moment, so the catalog must not be null. Later changes
// reach the model through the listener set in open().
LocationPickerSheetInputs inputsOf(const ManagedLocationSheet& sheet) {
  LocationPickerSheetInputs inputs;
  inputs.locations = sheet.catalog->value().locations();
  inputs.selectedCountryCode = sheet.selectedCountryCode;
  inputs.automaticChoiceLabel = sheet.automaticChoiceLabel;
  inputs.onSave = sheet.save;
  inputs.savedLocations = sheet.savedLocations;
  inputs.onSetFavorite = sheet.setFavorite;
  inputs.onReloadSaved = sheet.reloadSavedLocations;
  inputs.onClearSaved = sheet.clearSavedLocations;
  inputs.embedded = false;
  inputs.selectionEnabled = true;
  return inputs;
}

}  // namespace

// One showing of the sheet. A shared_ptr must own it before open() is called, because open() takes
// weak_from_this(), which would be empty in the constructor.
class LocationPickerSheetPresenter::Shown : public std::enable_shared_from_this<Shown> {
 public:
  Shown(std::shared_ptr<const ManagedLocationSheet> sheet, HomeLocationLook look)
      : sheet_(std::move(sheet)), look_(std::move(look)) {}
  ~Shown() { finish(std::nullopt); }

  void open(shell::ModalPresenter& modal) {
    std::weak_ptr<Shown> weak = weak_from_this();
    model_ = LocationPickerSheetModel::create(inputsOf(*sheet_), look_.l10n,
                                              [weak](const std::string& code) {
                                                if (auto s = weak.lock()) s->finish(code);
                                              });
    // A fresher catalog of a save redraws the open sheet.
    catalogListener_ = sheet_->catalog->addListener([weak] {
      auto s = weak.lock();
      if (!s || !s->model_) return;
      // Starts from the model's current inputs and swaps the locations alone. With the selection
      // unchanged, the model keeps its pending choice and its error.
      LocationPickerSheetInputs inputs = s->model_->inputs();
      inputs.locations = s->sheet_->catalog->value().locations();
      s->model_->updateInputs(std::move(inputs));
    });
    widget_ = std::make_unique<LocationPickerSheet>(model_, look_);
    std::weak_ptr<LocationPickerSheetModel> weakModel = model_;
    presentation_ = modal.presentSheet(
        *widget_, widget_->model()->view().title,
        [weak] {
          if (auto s = weak.lock()) s->finish(std::nullopt);
        },
        // Not while a save runs: its answer decides whether the sheet closes.
        [weakModel] {
          auto m = weakModel.lock();
          return m == nullptr || !m->saving();
        });
    // Asked after presentSheet: for a widget outside a window this is not a Gtk::Window, and no
    // height limit would be set.
    if (auto* window = dynamic_cast<Gtk::Window*>(widget_->get_toplevel())) {
      const auto limit = [this, window] {
        if (widget_)
          widget_->setMaxHeight(static_cast<int>(window->get_allocated_height() * kMaxHeightShare));
      };
      limit();
      sizeChanged_ = window->signal_configure_event().connect(
          [limit](GdkEventConfigure*) {
            limit();
            // False lets the window go on handling its own resize.
            return false;
          },
          false);
    }
  }

  Future<std::optional<std::string>> result() const { return result_.future(); }

  // The flag is set before anything is torn down, so a dismissal reported while the presentation
  // closes returns at once. The resize handler uses raw pointers and must be disconnected before
  // the widget is released.
  void finish(std::optional<std::string> code) {
    if (finished_) return;
    finished_ = true;
    sizeChanged_.disconnect();
    if (model_) model_->dispose();
    if (sheet_->catalog && catalogListener_ != 0) sheet_->catalog->removeListener(catalogListener_);
    if (presentation_) presentation_->close();
    presentation_.reset();
    // Taken down on a later turn: this may run inside one of the sheet's own handlers.
    if (widget_) {
      // The idle slot must be copyable, so it cannot hold the unique_ptr; ownership passes to the
      // raw pointer.
      auto* widget = widget_.release();
      Glib::signal_idle().connect_once([widget] { delete widget; });
    }
    if (!result_.isCompleted()) result_.complete(std::move(code));
  }

  bool finished() const { return finished_; }
  void updateLook(const HomeLocationLook& look) {
    if (widget_) widget_->updateLook(look);
  }

 private:
  std::shared_ptr<const ManagedLocationSheet> sheet_;
  HomeLocationLook look_;
  std::shared_ptr<LocationPickerSheetModel> model_;
  int64_t catalogListener_ = 0;
  std::unique_ptr<LocationPickerSheet> widget_;
  std::shared_ptr<shell::ModalPresenter::Presentation> presentation_;
  sigc::connection sizeChanged_;
  Completer<std::optional<std::string>> result_;
  bool finished_ = false;
};

LocationPickerSheetPresenter::LocationPickerSheetPresenter(shell::ModalPresenter& modal,
                                                           HomeLocationLook look)
    : modal_(modal), look_(std::move(look)) {}

LocationPickerSheetPresenter::~LocationPickerSheetPresenter() {
  // Finished explicitly, as a callback in progress may keep the Shown alive a little longer than
  // the presenter.
  if (shown_) shown_->finish(std::nullopt);
}

Future<std::optional<std::string>> LocationPickerSheetPresenter::present(
    std::shared_ptr<const ManagedLocationSheet> sheet) {
  // One sheet at a time: an older one ends as dismissed.
  if (shown_) shown_->finish(std::nullopt);
  shown_ = std::make_shared<Shown>(std::move(sheet), look_);
  shown_->open(modal_);
  return shown_->result();
}

void LocationPickerSheetPresenter::updateLook(HomeLocationLook look) {
  // Kept for later sheets as well as passed to the current one.
  look_ = std::move(look);
  if (shown_) shown_->updateLook(look_);
}

// A finished Shown stays in place until the next present(), so the pointer alone does not tell
// whether a sheet is open.
bool LocationPickerSheetPresenter::showing() const { return shown_ && !shown_->finished(); }

}  // namespace clientcore::home

/*
 * Shows a spinner, a retry notice or the embedded picker, whichever the model's display() calls
 * for. start() creates the model, listens to it and begins the load; a notification then leads to
 * render(), which brings the widgets in line with the current state. New inputs go through
 * update() to the same model, unless the identity key changed, in which case start() swaps model
 * and picker. The picker's callbacks lead back into the model, so a saved choice returns here as
 * another notification.
 */
#include "client/src/features/home/location/managed_location_list.h"

#include <atk/atk.h>
#include <gtkmm/spinner.h>

#include "client/src/features/home/location/location_picker_sheet.h"
#include "packages/ui_kit/src/components/notice_banner.h"

namespace clientcore::home {

// The spinner while loading and the banner after a failed load.
class ManagedLocationList::Placeholders {
 public:
  Gtk::Spinner spinner;
  std::unique_ptr<brisel::BriselNoticeBanner> failed;
  // Compared with the current locale in render(): the notice's texts are fixed when it is built,
  // so a language change calls for a new one.
  std::string failedLocale;
};

ManagedLocationList::ManagedLocationList(HomeDesktopLocationListArgs args, HomeLocationLook look)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      look_(std::move(look)),
      placeholders_(std::make_unique<Placeholders>()) {
  placeholders_->spinner.set_size_request(24, 24);
  placeholders_->spinner.set_halign(Gtk::ALIGN_CENTER);
  placeholders_->spinner.set_valign(Gtk::ALIGN_START);
  placeholders_->spinner.set_margin_top(24);
  // The toolkit calls a spinner an animation; this one says the list is still loading.
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(placeholders_->spinner.gobj())),
                      ATK_ROLE_PROGRESS_BAR);
  pack_start(placeholders_->spinner, false, false);
  start(std::move(args));
}

// The listener captures this, so it has to go before the widget does. A load still waiting for its
// answer keeps the model alive by itself; dropping the pointer would not stop it, hence dispose().
ManagedLocationList::~ManagedLocationList() {
  if (model_) {
    model_->removeListener(listener_);
    model_->dispose();
  }
  if (sheet_) sheet_->model()->dispose();
}

void ManagedLocationList::start(HomeDesktopLocationListArgs args) {
  if (model_) {
    model_->removeListener(listener_);
    model_->dispose();
  }
  if (sheet_) {
    sheet_->model()->dispose();
    remove(*sheet_);
    // With no picker left, render() builds the next one on the new model; the old one's callbacks
    // still point at the old model.
    sheet_.reset();
  }
  identityKey_ = args.identityKey;
  model_ = ManagedLocationListModel::create(std::move(args));
  // Registered before start(), because load() notifies as soon as it begins.
  listener_ = model_->addListener([this] { render(); });
  render();
  model_->start();
}

void ManagedLocationList::update(HomeDesktopLocationListArgs args) {
  // Two absent keys compare equal, so a list without one goes on with its model.
  if (args.identityKey != identityKey_) {
    // Another session: a fresh list with fresh state.
    start(std::move(args));
    return;
  }
  model_->updateArgs(std::move(args));
}

void ManagedLocationList::updateLook(HomeLocationLook look) {
  look_ = std::move(look);
  if (sheet_) sheet_->updateLook(look_);
  render();
}

void ManagedLocationList::render() {
  const bool ru = look_.russian();
  const ManagedLocationListModel::Display display = model_->display();

  auto& spinner = placeholders_->spinner;
  AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(spinner.gobj()));
  atk_object_set_name(node, ru ? "Локация" : "Location");
  spinner.set_visible(display == ManagedLocationListModel::Display::loading);
  if (display == ManagedLocationListModel::Display::loading) {
    spinner.start();
  } else {
    spinner.stop();
  }

  auto& failed = placeholders_->failed;
  if (display == ManagedLocationListModel::Display::loadFailed) {
    if (!failed || placeholders_->failedLocale != look_.l10n->localeName()) {
      if (failed) remove(*failed);
      std::weak_ptr<ManagedLocationListModel> weak = model_;
      brisel::BriselNoticeInputs inputs;
      inputs.message = ru ? "Не удалось загрузить локации." : "Couldn't load locations.";
      inputs.actionLabel = ru ? "Повторить" : "Try again";
      inputs.action = [weak] {
        if (auto m = weak.lock()) m->load();
      };
      inputs.iconName = "network-offline-symbolic";
      inputs.tone = brisel::BriselNoticeTone::warning;
      failed = std::make_unique<brisel::BriselNoticeBanner>(look_.theme, std::move(inputs));
      failed->set_valign(Gtk::ALIGN_START);
      pack_start(*failed, false, false);
      // GTK 3 widgets start out hidden, so a new notice needs its children shown as well; later
      // passes show just the outer widget.
      failed->show_all();
      placeholders_->failedLocale = look_.l10n->localeName();
    }
    failed->show();
  } else if (failed) {
    failed->hide();
  }

  if (display == ManagedLocationListModel::Display::sheet) {
    if (!sheet_) {
      auto model = LocationPickerSheetModel::create(model_->sheetInputs(), look_.l10n);
      sheet_ = std::make_unique<LocationPickerSheet>(model, look_);
      pack_start(*sheet_, true, true);
    } else {
      // The same picker is fed again instead of rebuilt, since notifications also come for a
      // single changed input.
      sheet_->model()->updateInputs(model_->sheetInputs());
    }
    sheet_->show();
  } else if (sheet_) {
    sheet_->hide();
  }
}

}  // namespace clientcore::home

/*
 * Builds a sheet with a title, an explanation and one button per duration, and turns the user's
 * answer into a future. Showing it creates a shared state that holds the widget, its presentation
 * and the pending result. A button press and a dismissal lead to the same finishing step, which
 * closes the sheet, schedules the widget's deletion and completes the future. Texts are picked in
 * Russian or English when the sheet is built.
 */
#include "client/src/features/home/location/pause_sheet.h"

#include <atk/atk.h>
#include <glibmm/main.h>

#include "packages/ui_kit/src/accessibility/widget_key.h"

namespace clientcore::home {

using base::async::Completer;
using base::async::Future;

namespace {

// Values other than 5 and 15 get the one-hour label, so a new entry in the duration list needs its
// own case here.
std::string durationLabel(int minutes, bool ru) {
  switch (minutes) {
    case 5:
      return ru ? "5 минут" : "5 minutes";
    case 15:
      return ru ? "15 минут" : "15 minutes";
    default:
      return ru ? "1 час" : "1 hour";
  }
}

}  // namespace

PauseSheet::PauseSheet(const HomeLocationLook& look, std::function<void(int minutes)> onChosen)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12) {
  const bool ru = look.russian();
  title_.set_text(ru ? "Пауза защиты" : "Pause protection");
  title_.set_xalign(0);
  title_.get_style_context()->add_class(brisel::BriselTheme::roleClass("title-medium"));
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(title_.gobj())), ATK_ROLE_HEADING);
  body_.set_text(ru ? "Через выбранное время Vantorell включит защиту сам."
                    : "Vantorell turns protection back on after the time you pick.");
  body_.set_xalign(0);
  body_.set_line_wrap(true);
  body_.get_style_context()->add_class(brisel::BriselTheme::roleClass("body-medium"));
  pack_start(title_, false, false);
  pack_start(body_, false, false);
  for (int minutes : kPauseDurationsMinutes) {
    auto button = std::make_unique<brisel::BriselSecondaryButton>(
        look.prefs, durationLabel(minutes, ru), [onChosen, minutes] {
          // An empty callback is accepted; calling it unchecked would throw
          // std::bad_function_call.
          if (onChosen) onChosen(minutes);
        });
    brisel::setWidgetKey(*button, "home.pause." + std::to_string(minutes));
    pack_start(*button, false, false);
    // The vector owns the button; packing it into the box only places it.
    buttons_.push_back(std::move(button));
  }
  show_all();
}

namespace {

struct PauseSheetShown {
  std::unique_ptr<PauseSheet> sheet;
  std::shared_ptr<shell::ModalPresenter::Presentation> presentation;
  Completer<std::optional<int>> result;

  // The first answer wins: a press on 15 completes the result with 15, and a dismissal arriving
  // later returns at the first check.
  void finish(std::optional<int> minutes) {
    if (result.isCompleted()) return;
    if (presentation) presentation->close();
    presentation.reset();
    // Taken down on a later turn: a button of the sheet is still in its handler.
    if (sheet) {
      auto* widget = sheet.release();
      Glib::signal_idle().connect_once([widget] { delete widget; });
    }
    result.complete(minutes);
  }
};

}  // namespace

Future<std::optional<int>> showPauseSheet(shell::ModalPresenter& modal,
                                          const HomeLocationLook& look) {
  auto shown = std::make_shared<PauseSheetShown>();
  std::weak_ptr<PauseSheetShown> weak = shown;
  // Weak, because the state owns the sheet and the sheet's buttons hold this callback; a shared
  // pointer here would form a cycle.
  shown->sheet = std::make_unique<PauseSheet>(look, [weak](int minutes) {
    if (auto s = weak.lock()) s->finish(minutes);
  });
  // The presentation keeps the shared state alive until the sheet closes either way.
  shown->presentation =
      modal.presentSheet(*shown->sheet, look.russian() ? "Пауза защиты" : "Pause protection",
                         [shown] { shown->finish(std::nullopt); });
  return shown->result.future();
}

}  // namespace clientcore::home

// The update notice in a window, for the accessibility check: every button the dialog runs is
// written to the record file, one line each ("primary", "retry", "remind", "manual", "close").
//
//   vantorell_notice_a11y --record PATH --state available|downloading_delta

#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "client/src/features/shell/modal_presenter.h"
#include "client/src/features/updates/presentation/desktop_updater_notice_dialog.h"
#include "client/src/features/updates/presentation/testing/notice_test_support.h"
#include "packages/ui_kit/testing/a11y_program.h"

namespace {

constexpr char kProgramName[] = "vantorell_notice_a11y";

}  // namespace

// Checks the arguments first, then builds the state, the window and the dialog, and stays in the
// window's loop until it ends. Exit code 2 means wrong arguments, 1 a failed start and 0 a normal
// end.
int main(int argc, char** argv) {
  using namespace clientcore;
  // The flags are accepted in this order only; swapping --record and --state prints the usage
  // line.
  if (argc != 5 || std::string(argv[1]) != "--record" || std::string(argv[3]) != "--state") {
    std::fprintf(stderr, "usage: %s --record PATH --state available|downloading_delta\n",
                 kProgramName);
    return 2;
  }
  const std::string record = argv[2];
  const std::string state = argv[4];
  settings::DesktopUpdaterUxState ux;
  if (state == "downloading_delta") {
    ux.phase = settings::DesktopUpdaterPhase::downloading;
    // 1 MiB of 4 MiB, which is a quarter of the download. The state "available" leaves ux
    // untouched, with its default phase.
    ux.downloadedBytes = 1048576;
    ux.totalBytes = 4194304;
    ux.isDeltaUpdate = true;
  } else if (state != "available") {
    std::fprintf(stderr, "%s: unknown state %s\n", kProgramName, state.c_str());
    return 2;
  }
  if (!brisel::testing::startA11yProgram(kProgramName)) return 1;

  const brisel::BriselTheme theme = brisel::testing::showProgramTheme();
  Gtk::Window window;
  window.set_title("Update");
  window.set_default_size(560, 760);
  Gtk::Overlay overlay;
  Gtk::Label page("home");
  overlay.add(page);
  window.add(overlay);
  shell::ModalPresenter modal(overlay, theme);
  // Opens the file anew for each action and closes it at the end of the statement, so the line can
  // be read from outside at once. Append mode keeps earlier lines, which makes a repeated call
  // visible. record is held by reference and was declared before the dialog, so it outlives these
  // callbacks.
  auto note = [&record](const char* action) {
    return [&record, action] { std::ofstream(record, std::ios::app) << action << '\n'; };
  };
  updates::DesktopUpdaterNoticeDialog dialog(
      theme, {},
      updates::DesktopUpdaterNoticeDialogActions{note("primary"), note("retry"), note("remind"),
                                                 note("manual"), note("close")});
  const l10n::AppLocalizationsEn en;
  const auto model = updates::DesktopUpdaterNoticeModel::fromUpdateRequirement(
      updates::testing::linuxInstaller(), en, std::string("2.0.0"), "Version 2.0.0 is available.",
      false, ux);
  dialog.render(model, en);
  auto shown = modal.presentDialog(dialog, model.title, [] {});
  brisel::testing::runProgramWindow(window);
  // Closed by hand while the dialog, the presenter and the window still exist.
  shown->close();
  return 0;
}

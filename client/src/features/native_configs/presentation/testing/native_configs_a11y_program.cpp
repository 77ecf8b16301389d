// The config sheet of one router config in a window, for the accessibility check: the payload
// comes from an in-program repository, and every text put on the clipboard is written to the
// record file.
//
//   vantorell_native_configs_a11y --record PATH

#include <gtkmm.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/async/glib_event_loop.h"
#include "client/src/features/native_configs/presentation/native_configs_sheet.h"
#include "client/src/features/native_configs/presentation/testing/a11y_router_payload.h"
#include "packages/ui_kit/testing/a11y_program.h"

namespace {

using base::async::Future;
using namespace clientcore::native_configs;

constexpr char kProgramName[] = "vantorell_native_configs_a11y";

class PayloadRepository final : public NativeConfigRepository {
 public:
  // The base gets a null pointer, so the overrides below answer by themselves and never fall back
  // on it. Only download gives the sheet real content; issue and revoke fail as if there were no
  // network.
  PayloadRepository() : NativeConfigRepository(nullptr) {}
  Future<std::vector<NativeConfig>> list(std::string) override {
    return Future<std::vector<NativeConfig>>::ready({});
  }
  Future<NativeConfig> issue(std::string, std::string, std::string, NativeConfigProtocol) override {
    return Future<NativeConfig>::failed(std::make_exception_ptr(std::runtime_error("offline")));
  }
  Future<NativeConfig> revoke(std::string, std::string) override {
    return Future<NativeConfig>::failed(std::make_exception_ptr(std::runtime_error("offline")));
  }
  Future<std::string> download(std::string, std::string) override {
    return Future<std::string>::ready(testing_support::kA11yRouterPayload);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The exit code is 2 for wrong arguments, 1 when the start fails and 0 after a normal end, which
  // the test demands after its SIGTERM.
  if (argc != 3 || std::string(argv[1]) != "--record") {
    std::fprintf(stderr, "usage: %s --record PATH\n", kProgramName);
    return 2;
  }
  const std::string record = argv[2];
  if (!brisel::testing::startA11yProgram(kProgramName)) return 1;
  base::async::GlibEventLoop events;

  const brisel::BriselTheme theme = brisel::testing::showProgramTheme();
  Gtk::Window window;
  window.set_title("Router & TV");
  window.set_default_size(480, 820);
  Gtk::Overlay host;
  Gtk::Box page;
  host.add(page);
  window.add(host);
  // Both presenters are given host and theme, so they are declared after them and destroyed before
  // them.
  clientcore::shell::ModalPresenter modal(host, theme);
  clientcore::shell::SnackBarPresenter snacks(host, theme);

  auto clipboard = Gtk::Clipboard::get();
  // The text arrives in a later callback, so each lambda owns its copy of record. Truncating
  // leaves only the latest clipboard text in the file, which the test compares as a whole.
  clipboard->signal_owner_change().connect([clipboard, record](GdkEventOwnerChange*) {
    clipboard->request_text([record](const Glib::ustring& text) {
      std::ofstream(record, std::ios::trunc) << text.raw();
    });
  });

  NativeConfigsSheetContext context;
  context.modal = &modal;
  context.snacks = &snacks;
  context.theme = &theme;
  context.services = {std::make_shared<PayloadRepository>(),
                      [] { return std::optional<std::string>("a11y"); }};

  // The lambda holds context by reference, which is valid because context lives until main
  // returns.
  brisel::testing::runProgramWindow(window, [&context] {
    (void)showNativeConfigQrSheet(context,
                                  NativeConfig{"slot-1", "Home router", NativeConfigProtocol::awg,
                                               NativeConfigStatus::active});
  });
  while (modal.shownCount() > 0) modal.dismissTop();
  // Every sheet has been dismissed by now, while the presenters, the theme and the window they use
  // still existed.
  return 0;
}

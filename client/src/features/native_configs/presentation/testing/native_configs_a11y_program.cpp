// The config sheet of one router config in a window, for the accessibility check: the payload
// comes from an in-program repository, and every text put on the clipboard is written to the
// record file.
//
//   vantorell_native_configs_a11y --record PATH

#include <glib-unix.h>
#include <gtkmm.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/async/glib_event_loop.h"
#include "client/src/features/native_configs/presentation/native_configs_sheet.h"
#include "client/src/features/native_configs/presentation/testing/a11y_router_payload.h"

namespace {

using base::async::Future;
using namespace clientcore::native_configs;

constexpr char kProgramName[] = "vantorell_native_configs_a11y";

class PayloadRepository final : public NativeConfigRepository {
 public:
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
  if (argc != 3 || std::string(argv[1]) != "--record") {
    std::fprintf(stderr, "usage: %s --record PATH\n", kProgramName);
    return 2;
  }
  const std::string record = argv[2];
  g_set_prgname(kProgramName);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: no display\n", kProgramName);
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  base::async::GlibEventLoop events;

  const brisel::BriselTheme theme = brisel::BriselTheme::dark();
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  Gtk::Window window;
  window.set_title("Router & TV");
  window.set_default_size(480, 820);
  Gtk::Overlay host;
  Gtk::Box page;
  host.add(page);
  window.add(host);
  clientcore::shell::ModalPresenter modal(host, theme);
  clientcore::shell::SnackBarPresenter snacks(host, theme);

  auto clipboard = Gtk::Clipboard::get();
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

  auto loop = Glib::MainLoop::create();
  window.signal_hide().connect([&loop] { loop->quit(); });
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) {
        static_cast<Glib::MainLoop*>(data)->quit();
        return G_SOURCE_REMOVE;
      },
      loop.get());
  window.show_all();
  (void)showNativeConfigQrSheet(
      context,
      NativeConfig{"slot-1", "Home router", NativeConfigProtocol::awg, NativeConfigStatus::active});
  loop->run();
  while (modal.shownCount() > 0) modal.dismissTop();
  return 0;
}

// Fontconfig keeps its font caches for the life of the process, and GLib drops its first quark
// block, made while the library loads, once the table outgrows it; neither is ever freed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:_dl_init\n";
}

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

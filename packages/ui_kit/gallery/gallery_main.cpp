// The design kit's gallery: every component in each of the four theme variants. It shows one
// variant in a window, or writes a screenshot of each variant and ends.
//
//   vantorell_ui_kit_gallery [--variant NAME] [--activation-file PATH]
//   vantorell_ui_kit_gallery --screenshots DIR
//
// With --activation-file every press a primary button takes is appended to PATH as
// "activated <label>", so a test driving the window from outside can see what happened.

#include <glib-unix.h>
#include <glibmm/main.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "packages/ui_kit/gallery/gallery_page.h"

namespace {

using brisel::gallery::GalleryPage;
using brisel::gallery::GalleryVariant;

constexpr char kProgramName[] = "vantorell_ui_kit_gallery";

struct Options {
  std::optional<std::filesystem::path> screenshots;
  GalleryVariant variant = GalleryVariant::dark;
  std::optional<std::filesystem::path> activationFile;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (flag == "--screenshots") {
      options.screenshots = value;
    } else if (flag == "--activation-file") {
      options.activationFile = value;
    } else if (flag == "--variant") {
      auto variant = brisel::gallery::galleryVariantNamed(value);
      if (!variant) return std::nullopt;
      options.variant = *variant;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Lets GTK lay out and draw what is pending. A busy button's spinner keeps asking for frames,
// so the loop is bounded rather than run until idle.
void settle() {
  for (int i = 0; i < 1000 && Gtk::Main::events_pending(); ++i) Gtk::Main::iteration(false);
}

int writeScreenshots(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", kProgramName, dir.c_str(),
                 error.message().c_str());
    return 1;
  }
  for (GalleryVariant variant : brisel::gallery::kGalleryVariants) {
    Gtk::OffscreenWindow window;
    GalleryPage page(variant, [](const std::string&) {});
    window.add(page);
    window.show_all();
    settle();
    Glib::RefPtr<Gdk::Pixbuf> picture = window.get_pixbuf();
    if (!picture) {
      std::fprintf(stderr, "%s: nothing was drawn for %s\n", kProgramName,
                   brisel::gallery::galleryVariantName(variant).c_str());
      return 1;
    }
    const std::filesystem::path file =
        dir / (brisel::gallery::galleryVariantName(variant) + ".png");
    // Written aside and renamed, so a reader never sees half a file.
    const std::filesystem::path partial = file.string() + ".partial";
    try {
      picture->save(partial.string(), "png");
    } catch (const Glib::Error& e) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgramName, partial.c_str(),
                   e.what().c_str());
      return 1;
    }
    std::filesystem::rename(partial, file, error);
    if (error) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgramName, file.c_str(),
                   error.message().c_str());
      return 1;
    }
    std::printf("%s %dx%d\n", file.c_str(), picture->get_width(), picture->get_height());
  }
  return 0;
}

int showWindow(const Options& options) {
  auto loop = Glib::MainLoop::create();
  auto report = [&options](const std::string& label) {
    std::printf("activated %s\n", label.c_str());
    std::fflush(stdout);
    if (!options.activationFile) return;
    std::ofstream out(*options.activationFile, std::ios::app);
    out << "activated " << label << '\n';
  };
  Gtk::Window window;
  window.set_title("Design kit gallery");
  // The page keeps its full size and scrolls inside a window that fits a 1280x800 screen.
  window.set_default_size(1200, 720);
  Gtk::ScrolledWindow scroll;
  GalleryPage page(options.variant, report);
  scroll.add(page);
  window.add(scroll);
  window.signal_hide().connect([&loop] { loop->quit(); });
  // A test ends the gallery with SIGTERM; ending through the loop lets it exit cleanly.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) {
        static_cast<Glib::MainLoop*>(data)->quit();
        return G_SOURCE_REMOVE;
      },
      loop.get());
  window.show_all();
  loop->run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--variant dark|light|dark-high-contrast|light-high-contrast] "
                 "[--activation-file PATH] | --screenshots DIR\n",
                 kProgramName);
    return 2;
  }
  // The name assistive technology lists the application under.
  g_set_prgname(kProgramName);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: no display\n", kProgramName);
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  return options->screenshots ? writeScreenshots(*options->screenshots) : showWindow(*options);
}

// Fontconfig keeps its font caches for the life of the process, and GLib drops its first quark
// block, made while the library loads, once the table outgrows it; neither is ever freed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:_dl_init\n";
}

// The fast unwinder stops inside GLib, which has no frame pointers; the slow one reaches the
// library constructor that the suppression above names.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

#include "runner/testing/fake_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <stdexcept>

namespace runner_testing {

FakeWindowManager::FakeWindowManager(const std::string& name) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw std::runtime_error("no X display");
  display_ = display;
  Window root = DefaultRootWindow(display);
  Window check = XCreateSimpleWindow(display, root, -100, -100, 1, 1, 0, 0, 0);
  window_ = check;
  Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom wmName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, check, supporting, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&check), 1);
  XChangeProperty(display, check, wmName, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()),
                  static_cast<int>(name.size()));
  XChangeProperty(display, root, supporting, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&check), 1);
  XSync(display, False);
}

FakeWindowManager::~FakeWindowManager() {
  auto* display = static_cast<Display*>(display_);
  XDeleteProperty(display, DefaultRootWindow(display),
                  XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

}  // namespace runner_testing

/*
 * Puts two kinds of X client on the display, each object keeping its own connection from
 * constructor to destructor. One publishes the properties by which programs recognise a window
 * manager; the other raises a plain window and can later tell from the root's stacking order
 * whether another window lies above it. Both constructors sync before returning, so the server has
 * handled their requests by then.
 */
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
  // Never mapped: it only carries the properties.
  Window check = XCreateSimpleWindow(display, root, -100, -100, 1, 1, 0, 0, 0);
  window_ = check;
  Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom wmName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  // The check window must name itself too, so that readers can tell a live manager from a stale
  // root property.
  XChangeProperty(display, check, supporting, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&check), 1);
  XChangeProperty(display, check, wmName, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()),
                  static_cast<int>(name.size()));
  // Set last, so whoever finds the root property finds a finished check window.
  XChangeProperty(display, root, supporting, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&check), 1);
  XSync(display, False);
}

FakeWindowManager::~FakeWindowManager() {
  auto* display = static_cast<Display*>(display_);
  // The root window outlives this connection, and so would the property.
  XDeleteProperty(display, DefaultRootWindow(display),
                  XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

CoveringWindow::CoveringWindow() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw std::runtime_error("no X display");
  display_ = display;
  Window root = DefaultRootWindow(display);
  window_ = XCreateSimpleWindow(display, root, 0, 0, 1280, 1024, 0, 0, 0);
  XMapRaised(display, window_);
  XSync(display, False);
}

CoveringWindow::~CoveringWindow() {
  auto* display = static_cast<Display*>(display_);
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

bool CoveringWindow::isBelow(unsigned long other) const {
  auto* display = static_cast<Display*>(display_);
  Window root, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return false;
  }
  // Children come bottom first.
  int mine = -1, theirs = -1;
  for (unsigned int i = 0; i < count; ++i) {
    if (children[i] == window_) mine = static_cast<int>(i);
    if (children[i] == other) theirs = static_cast<int>(i);
  }
  XFree(children);
  // A window that is not a direct child of the root stays at -1, which gives false.
  return mine >= 0 && theirs > mine;
}

}  // namespace runner_testing

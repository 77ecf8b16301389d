#pragma once

// What every accessibility program does around its own screen: it starts the toolkit under the
// name assistive technology lists it under, puts the theme the app shows on the screen, and runs
// its window until the window is hidden or the test ends the program with SIGTERM (ending through
// the loop lets it exit cleanly). The program's sources include a11y_program.cpp, which also
// holds the sanitizer settings every such program runs under.

#include <gtkmm/window.h>

#include <functional>

#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace brisel::testing {

// Names the program and starts the toolkit; false, said on stderr, when there is no display.
bool startA11yProgram(const char* name);

// The dark theme, added to the default screen.
BriselTheme showProgramTheme();

// Shows `window`, calls `whenShown` (what must be presented over the shown window), and runs the
// main loop until the window is hidden or SIGTERM comes; then takes the window's child off.
// Returns the program's exit status.
int runProgramWindow(Gtk::Window& window, const std::function<void()>& whenShown = {});

}  // namespace brisel::testing

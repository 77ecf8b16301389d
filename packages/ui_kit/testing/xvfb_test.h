#pragma once

#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include "packages/ui_kit/testing/xvfb_session.h"

namespace brisel::testing {

// A test suite whose widgets draw on one private display, opened once for the whole suite.
class XvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new XvfbSession();
    ASSERT_TRUE(session_->ready()) << "no Xvfb display";
    Gtk::Main::init_gtkmm_internals();
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  // Lets GTK handle everything that is waiting: layout, drawing, signals.
  static void pump() {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
  }

 private:
  static inline XvfbSession* session_ = nullptr;
};

}  // namespace brisel::testing

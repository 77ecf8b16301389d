// The shell's modal host and page frame on a private Xvfb display: sheets that change height
// while open, dialogs and sheets in the narrowest window at large text, and the toolbar's tab
// group, each with a screenshot in the dark and the light theme.

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/overlay.h>
#include <gtkmm/settings.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/async/glib_event_loop.h"
#include "client/src/features/shell/desktop_shell_scaffold.h"
#include "client/src/features/shell/modal_presenter.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::shell {
namespace {

struct Variant {
  const char* name;
  brisel::BriselTheme theme;
};

std::vector<Variant> bothThemes() {
  return {{"dark", brisel::BriselTheme::dark()}, {"light", brisel::BriselTheme::light()}};
}

brisel::BriselColor pixelAt(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, int x, int y) {
  const guint8* p =
      pixbuf->get_pixels() + y * pixbuf->get_rowstride() + x * pixbuf->get_n_channels();
  return brisel::BriselColor{0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2]};
}

// A window of the given size covered by the modal host, as the shell lays it out.
struct HostedWindow {
  Gtk::OffscreenWindow window;
  Gtk::Overlay host;
  Gtk::Box page;
  ModalPresenter modal;
  HostedWindow(const brisel::BriselTheme& theme, int width, int height) : modal(host, theme) {
    host.add(page);
    host.set_size_request(width, height);
    window.add(host);
    window.show_all();
  }
};

// One window covered by the modal host, as the shell lays it out.
class ShellTest : public brisel::testing::XvfbTest {
 protected:
  ShellTest() { std::filesystem::create_directories(VANTORELL_SHELL_SCREENSHOTS); }
  ~ShellTest() override {
    if (sheet_) Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), sheet_);
  }

  void useTheme(const brisel::BriselTheme& theme) {
    auto screen = Gdk::Screen::get_default();
    if (sheet_) Gtk::StyleContext::remove_provider_for_screen(screen, sheet_);
    sheet_ = theme.provider();
    Gtk::StyleContext::add_provider_for_screen(screen, sheet_,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  // GTK until idle, then the layout the frame clock would do.
  void settle(Gtk::OffscreenWindow& window) {
    for (int i = 0; i < 3; ++i) {
      pump();
      window.check_resize();
    }
    pump();
  }

  void screenshot(Gtk::OffscreenWindow& window, const std::string& name) {
    settle(window);
    window.get_pixbuf()->save(std::string(VANTORELL_SHELL_SCREENSHOTS) + "/" + name + ".png",
                              "png");
  }

  // The widget's box in the coordinates of `root`.
  static Gdk::Rectangle boxIn(Gtk::Widget& widget, Gtk::Widget& root) {
    int x = 0, y = 0;
    widget.translate_coordinates(root, 0, 0, x, y);
    return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
  }

 private:
  Glib::RefPtr<Gtk::CssProvider> sheet_;
};

// The contents of a sheet with an error line under its buttons, as the import sheet has.
struct ErrorSheet {
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Label title{"Add a server"};
  brisel::BriselPrimaryButton paste{{}, "Paste configuration", [] {}, "edit-paste-symbolic"};
  Gtk::Label error;
  Gtk::Button cancel{"Cancel"};

  ErrorSheet() {
    title.get_style_context()->add_class(brisel::BriselTheme::roleClass("headline-small"));
    title.set_xalign(0);
    error.set_line_wrap(true);
    error.set_xalign(0);
    cancel.get_style_context()->add_class("flat");
    cancel.set_halign(Gtk::ALIGN_START);
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&title, &paste, &error, &cancel}) {
      column.pack_start(*w, Gtk::PACK_SHRINK);
    }
    column.show_all();
    // Shown only while there is an error, as the import sheet does.
    error.set_no_show_all(true);
    error.hide();
  }
};

TEST_F(ShellTest, SheetKeepsItsBottomPaddingWhenItsErrorLineGrows) {
  for (const Variant& v : bothThemes()) {
    SCOPED_TRACE(v.name);
    useTheme(v.theme);
    HostedWindow hosted(v.theme, 720, 900);
    auto& [window, host, page, modal] = hosted;
    ErrorSheet content;
    auto shown = modal.presentSheet(content.column, "Add a server", nullptr);
    settle(window);

    // The content ends 24 above the sheet's bottom, and the sheet on the window's bottom edge.
    auto expectPadded = [&](const char* when) {
      SCOPED_TRACE(when);
      Gtk::Widget* frame = modal.topFrame();
      ASSERT_NE(frame, nullptr);
      const Gdk::Rectangle sheet = boxIn(*frame, host);
      const Gdk::Rectangle cancel = boxIn(content.cancel, host);
      EXPECT_EQ(sheet.get_y() + sheet.get_height(), host.get_allocated_height());
      EXPECT_EQ(sheet.get_y() + sheet.get_height() - (cancel.get_y() + cancel.get_height()), 24);
    };
    expectPadded("opened");
    screenshot(window, std::string("sheet_error_") + v.name + "_opened");

    content.error.set_text(
        "This file is not a configuration the app can read. Check that it is the file your "
        "server's administrator sent, that it was not cut short, and that it holds one "
        "[Interface] and at least one [Peer] section, then choose it again.");
    content.error.show();
    settle(window);
    expectPadded("after the error line grew");
    screenshot(window, std::string("sheet_error_") + v.name + "_grown");

    content.error.hide();
    settle(window);
    expectPadded("after the error line went");
  }
}

// A dialog's parts as the screens pack them: a title, a wrapping body and a row of answers.
struct AnswerDialog {
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label title{"Remove “Office server in Frankfurt”?"};
  Gtk::Label body{
      "The server’s settings and keys are deleted from this device. You can add it again "
      "from its configuration file."};
  Gtk::Box actions{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button cancel{"Cancel"};
  Gtk::Button remove{"Remove server"};

  AnswerDialog() {
    for (Gtk::Label* l : {&title, &body}) {
      l->set_line_wrap(true);
      l->set_xalign(0);
    }
    title.get_style_context()->add_class(brisel::BriselTheme::roleClass("headline-small"));
    actions.set_halign(Gtk::ALIGN_END);
    actions.pack_start(cancel, Gtk::PACK_SHRINK);
    actions.pack_start(remove, Gtk::PACK_SHRINK);
    column.pack_start(title, Gtk::PACK_SHRINK);
    column.pack_start(body, Gtk::PACK_SHRINK);
    column.pack_start(actions, Gtk::PACK_SHRINK);
    column.show_all();
  }
};

// A confirmation whose two answers share the row equally, on margins of its own, as the home's
// update confirmation is built.
struct SideBySideDialog {
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Label title{"Установить обновление Vantorell?"};
  Gtk::Label body{"Приложение закроется, установит новую версию и откроется снова."};
  Gtk::Box buttons{Gtk::ORIENTATION_HORIZONTAL, 12};
  brisel::BriselSecondaryButton cancel{{}, "Не сейчас", [] {}};
  brisel::BriselPrimaryButton confirm{{}, "Установить", [] {}};

  SideBySideDialog() {
    brisel::applyPadding(column, {24, 24, 24, 24});
    column.set_size_request(360, -1);
    for (Gtk::Label* l : {&title, &body}) {
      l->set_line_wrap(true);
      l->set_xalign(0);
    }
    buttons.set_homogeneous(true);
    buttons.pack_start(cancel, Gtk::PACK_EXPAND_WIDGET);
    buttons.pack_start(confirm, Gtk::PACK_EXPAND_WIDGET);
    column.pack_start(title, Gtk::PACK_SHRINK);
    column.pack_start(body, Gtk::PACK_SHRINK);
    column.pack_start(buttons, Gtk::PACK_SHRINK);
    column.show_all();
  }
};

// Warnings are fatal here, so a part that GTK cannot fit into the window ends the test.
TEST_F(ShellTest, DialogsAndSheetsFitTheNarrowestWindowAtLargeText) {
  auto settings = Gtk::Settings::get_default();
  const int dpi = settings->property_gtk_xft_dpi().get_value();
  settings->property_gtk_xft_dpi().set_value(static_cast<int>(1.5 * 96 * 1024));
  for (const Variant& v : bothThemes()) {
    SCOPED_TRACE(v.name);
    useTheme(v.theme);
    struct Part {
      const char* name;
      bool sheet;
      Gtk::Widget& content;
      Gtk::Widget& last;  // the part's last answer
    };
    AnswerDialog answers;
    SideBySideDialog sideBySide;
    ErrorSheet sheetContent;
    const Part parts[] = {
        {"dialog", false, answers.column, answers.remove},
        {"side_by_side_dialog", false, sideBySide.column, sideBySide.confirm},
        {"sheet", true, sheetContent.column, sheetContent.cancel},
    };
    for (const Part& part : parts) {
      SCOPED_TRACE(part.name);
      HostedWindow hosted(v.theme, 420, 620);
      auto& [window, host, page, modal] = hosted;
      auto shown = part.sheet ? modal.presentSheet(part.content, part.name, nullptr)
                              : modal.presentDialog(part.content, part.name, nullptr);
      settle(window);
      Gtk::Widget* frame = modal.topFrame();
      ASSERT_NE(frame, nullptr);
      const Gdk::Rectangle box = boxIn(*frame, host);
      EXPECT_GE(box.get_x(), 0);
      EXPECT_LE(box.get_x() + box.get_width(), 420);
      EXPECT_LE(box.get_y() + box.get_height(), 620);
      // The last answer is whole and on the window, not cut off at its edge.
      const Gdk::Rectangle answer = boxIn(part.last, host);
      int minWidth = 0, naturalWidth = 0;
      part.last.get_preferred_width(minWidth, naturalWidth);
      EXPECT_GE(answer.get_width(), minWidth);
      EXPECT_LE(answer.get_x() + answer.get_width(), box.get_x() + box.get_width());
      screenshot(window, std::string("narrow_") + part.name + "_" + v.name);
      shown->close();
      pump();
    }
  }
  settings->property_gtk_xft_dpi().set_value(dpi);
}

TEST_F(ShellTest, ToolbarTabGroupDrawsItsFill) {
  for (const Variant& v : bothThemes()) {
    SCOPED_TRACE(v.name);
    useTheme(v.theme);
    Gtk::OffscreenWindow window;
    Gtk::Label body("Body");
    DesktopShellScaffoldInputs inputs;
    inputs.title = "Settings";
    inputs.selectedIndex = 2;
    inputs.actions.onHome = [] {};
    inputs.actions.onAccount = [] {};
    DesktopShellScaffold scaffold(v.theme, inputs, body);
    scaffold.set_size_request(1040, 300);
    window.add(scaffold);
    window.show_all();
    settle(window);
    screenshot(window, std::string("toolbar_") + v.name);
    auto picture = window.get_pixbuf();
    Gtk::Widget& group = scaffold.toolbar().tabGroup();
    const Gdk::Rectangle box = boxIn(group, window);
    ASSERT_GT(box.get_width(), 12);
    // The group's inner padding, between its edge and the first tab, in the middle of its
    // height; and the gap between the two unselected tabs.
    const int midY = box.get_y() + box.get_height() / 2;
    EXPECT_EQ(pixelAt(picture, box.get_x() + 1, midY), v.theme.tokens().highSurface);
    const Gdk::Rectangle home = boxIn(scaffold.toolbar().tab(0), window);
    EXPECT_EQ(pixelAt(picture, home.get_x() + 4, home.get_y() + 2), v.theme.tokens().highSurface);
  }
}

// The two-answer confirmation: each way of answering gives one answer, which a later press does
// not change, and the dialog goes on the next turn rather than inside the press.
TEST_F(ShellTest, ConfirmationAnswersOnceAndClosesOnTheNextTurn) {
  base::async::GlibEventLoop events;
  const brisel::BriselTheme theme = brisel::BriselTheme::dark();
  useTheme(theme);
  struct Case {
    const char* name;
    const char* pressed;  // the button's key; none for a dismissal
    bool answer;
  };
  const Case cases[] = {
      {"confirmed", "test.confirm", true},
      {"cancelled", "test.cancel", false},
      {"dismissed", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostedWindow hosted(theme, 420, 620);
    auto shown = hosted.modal.presentConfirmation({
        .title = "Delete your account?",
        .body = "We’ll open a secure page where you can confirm deleting your personal data.",
        .cancel = "Cancel",
        .confirm = "Continue",
        .cancelKey = "test.cancel",
        .confirmKey = "test.confirm",
        .confirmStyle = "destructive-action",
    });
    settle(hosted.window);
    ASSERT_EQ(hosted.modal.shownCount(), 1u);
    auto* confirm =
        dynamic_cast<Gtk::Button*>(brisel::testing::byKey(hosted.window, "test.confirm"));
    auto* cancel = dynamic_cast<Gtk::Button*>(brisel::testing::byKey(hosted.window, "test.cancel"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(brisel::testing::accessibleId(*confirm), "test.confirm");
    EXPECT_EQ(brisel::testing::accessibleId(*cancel), "test.cancel");
    EXPECT_TRUE(confirm->get_style_context()->has_class("destructive-action"));
    EXPECT_FALSE(shown.answer.isDone());
    if (c.pressed == nullptr) {
      hosted.modal.dismissTop();
    } else {
      Gtk::Button* first = std::string(c.pressed) == "test.confirm" ? confirm : cancel;
      first->clicked();
      EXPECT_EQ(hosted.modal.shownCount(), 1u) << "taken down inside its own press";
      (first == confirm ? cancel : confirm)->clicked();
    }
    ASSERT_TRUE(shown.answer.isDone());
    EXPECT_EQ(shown.answer.value(), c.answer);
    settle(hosted.window);
    EXPECT_EQ(hosted.modal.shownCount(), 0u);
  }
}

}  // namespace
}  // namespace clientcore::shell

/*
 * Runs the desktop application as one process per session with one window around the engine view.
 * Each start, the first or a later one, arrives in the first process as a command line: it is kept
 * as the client's arguments if none are kept yet, the application is activated, and the deep links
 * in it are delivered. Activation builds the window and view when there is no window and otherwise
 * only raises the one there is, so the view exists by the time links are sent.
 */
#include "runner/my_application.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "engine/engine_project.h"
#include "engine/engine_view.h"
#include "runner/generated_plugin_registrant.h"
#include "runner/linux_tunnel_control_api.h"

namespace {

constexpr char kApplicationId[] = "com.vantorell.client";
constexpr char kWindowTitle[] = "Vantorell";
constexpr char kDeepLinkPrefix[] = "vantorell://";

}  // namespace

struct MyApplication {
  GtkApplication parent_instance;
  char** entry_arguments;
  // Owned by the window; cleared by GLib when the view goes.
  GtkWidget* view;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static engine::EngineView* my_application_engine_view(MyApplication* self) {
  // Null before the first activation and again after the view is destroyed.
  if (self->view == nullptr) {
    return nullptr;
  }
  return static_cast<engine::EngineView*>(g_object_get_data(G_OBJECT(self->view), "engine-view"));
}

// Under GNOME Shell, or on any display system other than X11, the window draws its own header
// bar; other X11 window managers decorate it themselves.
static gboolean my_application_use_header_bar(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
    // The name must match exactly, and g_strcmp0 accepts a null name.
    return g_strcmp0(wm_name, "GNOME Shell") == 0;
  }
#else
  (void)window;
#endif
  return TRUE;
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);

  GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
  if (windows != nullptr) {
    gtk_window_present(GTK_WINDOW(windows->data));
    return;
  }

  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  if (my_application_use_header_bar(window)) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, kWindowTitle);
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, kWindowTitle);
  }

  gtk_window_set_default_size(window, 560, 760);
  gtk_widget_show(GTK_WIDGET(window));

  engine::EngineProject project;
  project.setEntryArguments(self->entry_arguments);
  engine::EngineView* view = engine::EngineView::create(project);
  self->view = view->widget();
  // GLib sets self->view to null when the widget goes, which keeps later command lines from using
  // a dead view.
  g_object_add_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
  gtk_widget_show(view->widget());
  gtk_container_add(GTK_CONTAINER(window), view->widget());

  register_plugins(view->pluginRegistry());
  vantorell_linux_register_tunnel_channels(&view->messenger());

  gtk_widget_grab_focus(view->widget());
}

static gint my_application_command_line(GApplication* application,
                                        GApplicationCommandLine* command_line) {
  MyApplication* self = MY_APPLICATION(application);
  gchar** arguments = g_application_command_line_get_arguments(command_line, nullptr);

  // The first entry is the program's own name. A start with "--flag" and one link keeps those two;
  // a start without arguments leaves the field null. The copy is needed because the list is freed
  // below.
  if (self->entry_arguments == nullptr && arguments[0] != nullptr && arguments[1] != nullptr) {
    self->entry_arguments = g_strdupv(arguments + 1);
  }

  // This runs the activate handler before it returns, so the view is there for the links below.
  g_application_activate(application);

  engine::EngineView* view = my_application_engine_view(self);
  if (view != nullptr && arguments[0] != nullptr) {
    for (gchar** argument = arguments + 1; *argument != nullptr; ++argument) {
      if (g_str_has_prefix(*argument, kDeepLinkPrefix)) {
        vantorell_linux_deliver_deep_link(&view->messenger(), *argument);
      }
    }
  }

  g_strfreev(arguments);
  return 0;
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  // Dispose can run more than once; both fields are cleared so that a second run finds nothing to
  // release.
  g_clear_pointer(&self->entry_arguments, g_strfreev);
  if (self->view != nullptr) {
    // GLib would otherwise write through this address after the application's memory is gone.
    g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
    self->view = nullptr;
  }
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->command_line = my_application_command_line;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) { self->view = nullptr; }

MyApplication* my_application_new() {
  g_set_prgname(kApplicationId);
  // With the command-line flag, GApplication sends a later start's arguments to the running
  // instance and hands the handler's return value back as the later one's exit status.
  return MY_APPLICATION(
      g_object_new(my_application_get_type(), "application-id", kApplicationId, "flags",
                   G_APPLICATION_HANDLES_OPEN | G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
}

// The floor of the whole-process measurement: a GTK hello window, one label in a window of the
// runner's size, in a program that links GTK alone.

#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 560, 760);
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Hello, world"));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

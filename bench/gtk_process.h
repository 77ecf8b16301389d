#pragma once

// What the benches that host GTK in processes of their own share: a widget found by its name
// (the kit's widget key), the process's resident memory, and a main loop run for a while.

#include <gtk/gtk.h>

#include "bench/smaps.h"

namespace bench {

inline GtkWidget* findByName(GtkWidget* widget, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  struct Search {
    const char* name;
    GtkWidget* found = nullptr;
  } search{name};
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (s->found == nullptr) s->found = findByName(child, s->name);
      },
      &search);
  return search.found;
}

// This process's resident memory, MiB.
inline double residentMib() { return smapsRollupMib()["Rss:"]; }

inline void runMainLoopFor(guint ms) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      ms,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

}  // namespace bench

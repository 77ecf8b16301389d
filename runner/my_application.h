#pragma once

#include <gtk/gtk.h>

// The application's GObject type, declared by hand: G_DECLARE_FINAL_TYPE would name the instance
// record with a leading underscore and a capital, a form C++ reserves.
struct MyApplication;
struct MyApplicationClass {
  GtkApplicationClass parent_class;
};
GType my_application_get_type();
#define MY_APPLICATION(object) \
  (G_TYPE_CHECK_INSTANCE_CAST((object), my_application_get_type(), MyApplication))
G_DEFINE_AUTOPTR_CLEANUP_FUNC(MyApplication, g_object_unref)

// The single-instance desktop application of the runner.
MyApplication* my_application_new();

/*
 * Runs the application's main loop, with the allocator set up before GTK objects exist.
 */
#include "base/process/allocator.h"
#include "runner/my_application.h"

int main(int argc, char** argv) {
  base::process::keepLargeBlocksMappedApart();
  g_autoptr(MyApplication) app = my_application_new();
  return g_application_run(G_APPLICATION(app), argc, argv);
}

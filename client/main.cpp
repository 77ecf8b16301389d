// The client library's entry, looked up by name by the engine after it loads the library.

#include <gtk/gtk.h>

#include <cstdio>

#include "engine/client_entry.h"

extern "C" __attribute__((visibility("default"))) void* vantorell_clientcore_main(
    const VantorellClientEntryArgs* args) {
  if (args == nullptr || args->abi_version != VANTORELL_CLIENT_ABI_VERSION) {
    std::fprintf(stderr, "clientcore: engine entry ABI %d, this library speaks %d\n",
                 args == nullptr ? -1 : args->abi_version, VANTORELL_CLIENT_ABI_VERSION);
    return nullptr;
  }
  // Start-up has not landed yet: the root view is empty.
  GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  return root;
}

// The engine calls the entry through this type; a mismatch fails the build here, not at dlsym.
[[maybe_unused]] static constexpr VantorellClientEntryFn kEntryMatchesContract =
    &vantorell_clientcore_main;

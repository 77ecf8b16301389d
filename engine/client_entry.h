#pragma once

// The contract between the engine, which loads libclientcore.so from lib/ beside the program,
// and the client library. Plain C so that neither side includes the other's C++ headers.

#ifdef __cplusplus
extern "C" {
#endif

#define VANTORELL_CLIENT_ABI_VERSION 1
// The one symbol the engine looks up in the client library.
#define VANTORELL_CLIENT_ENTRY_SYMBOL "vantorell_clientcore_main"

typedef struct VantorellClientEntryArgs {
  int abi_version;  // VANTORELL_CLIENT_ABI_VERSION of the engine
  int argc;         // the engine's entry arguments
  const char* const* argv;
  void* engine;  // the engine's context object (engine/engine_context.h)
} VantorellClientEntryArgs;

// Returns the client's root GtkWidget (as void*), or NULL after writing why to standard error.
typedef void* (*VantorellClientEntryFn)(const VantorellClientEntryArgs* args);

#ifdef __cplusplus
}
#endif

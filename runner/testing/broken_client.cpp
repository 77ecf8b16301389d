// Client libraries that cannot start, for the engine's failure messages: one without the entry
// (VANTORELL_BROKEN_NO_ENTRY), one whose entry refuses to start.

#include <cstdio>

#include "engine/client_entry.h"

#ifdef VANTORELL_BROKEN_NO_ENTRY
extern "C" __attribute__((visibility("default"))) int vantorell_clientcore_other() { return 0; }
#else
extern "C" __attribute__((visibility("default"))) void* vantorell_clientcore_main(
    const VantorellClientEntryArgs*) {
  std::fputs("broken client: refusing to start\n", stderr);
  return nullptr;
}
#endif

#include <malloc.h>

#include "runner/my_application.h"

int main(int argc, char** argv) {
  // Blocks of 128 KiB and more (images, tables) get mappings of their own that go back to the
  // system when freed. Left to itself the allocator raises that bound, and the one above which
  // it gives the heap's top back, after the first such block is freed; later large blocks then
  // leave free memory in the heap that stays resident.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  g_autoptr(MyApplication) app = my_application_new();
  return g_application_run(G_APPLICATION(app), argc, argv);
}

#pragma once

#include <malloc.h>

namespace base::process {

// Blocks of 128 KiB and more (images, tables) get mappings of their own that go back to the
// system when freed. Left to itself the allocator raises that bound, and the one above which it
// gives the heap's top back, after the first such block is freed; later large blocks then leave
// free memory in the heap that stays resident. Called once at the start of a long-lived process.
inline void keepLargeBlocksMappedApart() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

}  // namespace base::process

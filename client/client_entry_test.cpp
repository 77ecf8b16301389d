/*
 * Loads the built client library at run time, looks up its entry function by name and checks that
 * unsuitable arguments are refused with null.
 */
#include "engine/client_entry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Loaded as the engine does and kept loaded: GTK's one-time set-up stays reachable.
struct Library {
  void* handle = dlopen(CLIENTCORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
};

TEST(ClientEntryTest, LibraryExportsOnlyTheEntryAndRefusesAnotherAbi) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto entry =
      reinterpret_cast<VantorellClientEntryFn>(dlsym(lib.handle, VANTORELL_CLIENT_ENTRY_SYMBOL));
  ASSERT_NE(entry, nullptr) << "the engine looks the entry up by this name";
  EXPECT_EQ(dlsym(lib.handle,
                  "_ZN10clientcore8platform7diagLogESt17basic_string_viewIcSt11char_traitsIcEE"),
            nullptr)
      << "internal symbols stay hidden";
  // One version too high must be refused on the number alone; the null call below must be refused
  // before any field is read.
  VantorellClientEntryArgs wrong{VANTORELL_CLIENT_ABI_VERSION + 1, 0, nullptr, nullptr};
  EXPECT_EQ(entry(&wrong), nullptr);
  EXPECT_EQ(entry(nullptr), nullptr);
}

}  // namespace

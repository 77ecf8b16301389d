#include "base/net/http/curl_library.h"

#include <dlfcn.h>

namespace base::net::http {

namespace {

struct Loaded {
  CurlLibrary library{};
  bool ok = false;
  std::string why;
};

template <typename F>
bool bind(void* handle, const char* name, F& entry, std::string& why) {
  entry = reinterpret_cast<F>(dlsym(handle, name));
  if (entry == nullptr && why.empty()) why = std::string("libcurl lacks ") + name;
  return entry != nullptr;
}

Loaded load() {
  Loaded l;
  // The soname of the package's ABI, never the development link.
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    l.why = error != nullptr ? error : "libcurl.so.4 cannot be loaded";
    return l;
  }
  bool ok = true;
#define VANTORELL_CURL_BIND(name) ok = bind(handle, "curl_" #name, l.library.name, l.why) && ok;
  VANTORELL_CURL_ENTRY_POINTS(VANTORELL_CURL_BIND)
#undef VANTORELL_CURL_BIND
  l.ok = ok;
  // The library stays loaded: its global state and the TLS library's live as long as the process.
  return l;
}

}  // namespace

const CurlLibrary* curlLibrary(std::string* why) {
  static const Loaded loaded = load();
  if (!loaded.ok && why != nullptr) *why = loaded.why;
  return loaded.ok ? &loaded.library : nullptr;
}

}  // namespace base::net::http

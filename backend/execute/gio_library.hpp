// GIO, opened on first use and kept open for the life of the process, so
// that the program links no GLib for the desktop's settings and portals.
#pragma once

#include <dlfcn.h>

namespace vantrel {

// The handle of libgio-2.0, or null where it is not installed.
inline void* gioLibrary() {
  static void* const handle = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// Sets `function` to the symbol `name` of `library`; false when it has none.
template <class Function>
bool findSymbol(void* library, Function& function, const char* name) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

}  // namespace vantrel

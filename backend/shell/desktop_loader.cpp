/*
 * Opens the desktop module from the first of two folders with a loadable copy and returns the
 * function table its exported symbol hands back. A copy that opens but lacks the symbol ends the
 * search at once.
 */
#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "shell/desktop_module.hpp"

namespace vantrel {

Expected<const DesktopModule*> loadDesktop() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("Cannot find the program's own folder: " + error.message());
  std::string lastError;
  for (const std::filesystem::path& folder :
       {program.parent_path(), program.parent_path() / VANTREL_MODULE_DIR}) {
    std::filesystem::path module = folder / "vantrel-desktop.so";
    if (!std::filesystem::exists(module, error)) continue;
    // Kept open for the life of the process: its code runs until exit.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // Kept rather than returned, so the next folder still gets its turn; after the loop it takes
      // precedence over the message about a missing file.
      lastError = dlerror();
      continue;
    }
    auto entry =
        reinterpret_cast<const DesktopModule* (*)()>(dlsym(handle, "vantrel_desktop_module"));
    if (entry == nullptr) return fail(std::string("Cannot load the window: ") + dlerror());
    return entry();
  }
  if (!lastError.empty()) return fail("Cannot load the window: " + lastError);
  return fail("Cannot load the window: vantrel-desktop.so is missing beside " + program.string());
}

}  // namespace vantrel

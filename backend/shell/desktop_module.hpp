// The desktop shell lives in a module of its own (vantrel-desktop.so), so
// that the command line and browser mode without a display never load GTK
// or WebKit. The program loads it only on the paths that show a window or a
// GTK dialog; its functions are those of desktop.hpp.
#pragma once

#include "shell/desktop.hpp"

namespace vantrel {

struct DesktopModule {
  std::unique_ptr<Dialogs> (*gtkDialogs)();
  bool (*initGtk)();
  void (*runGtkUntilStopped)();
  Expected<void> (*runDesktop)(Bridge& bridge, const DesktopOptions& options);
};

// The module beside the program (a build folder) or in the program's
// library folder (an installed package). It stays loaded until exit.
Expected<const DesktopModule*> loadDesktop();

}  // namespace vantrel

// The one symbol the module exports for the program to look up.
extern "C" const vantrel::DesktopModule* vantrel_desktop_module();

/*
 * Exports, under an unmangled name that dlsym can find, a static table that outlives the call
 * returning it.
 */
#include "shell/desktop_module.hpp"

extern "C" __attribute__((visibility("default"))) const vantrel::DesktopModule*
vantrel_desktop_module() {
  static const vantrel::DesktopModule module{vantrel::gtkDialogs, vantrel::initGtk,
                                             vantrel::runGtkUntilStopped, vantrel::runDesktop};
  return &module;
}

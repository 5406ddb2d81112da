// The desktop shell: GTK 3 windows with WebKitGTK views that show the
// embedded page at vantrel://app/. Assets and bridge calls are answered on
// the same scheme, only for the program's own views; calls run on worker
// threads and the GTK main thread only routes and finishes them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "shell/bridge.hpp"
#include "shell/dialogs.hpp"
#include "shell/loopback_server.hpp"

namespace vantrel {

struct DesktopOptions {
  // The data folder; the web view keeps its local storage inside it.
  std::filesystem::path dataFolder;
  // For the smoke test: at the first bridge call, print one line; after it,
  // write a screenshot of the window here and quit.
  std::string smokeScreenshot;
  // Told of the shell's windows once they can be opened, and of nullptr
  // when they no longer can.
  std::function<void(Windows*)> windowsReady;
  // The page to show; the embedded page when empty (benchmarks show their own).
  std::vector<Asset> page;
};

// GTK's native file dialogs, shown on the main thread while the calling
// worker waits. For use while runDesktop runs.
std::unique_ptr<Dialogs> gtkDialogs();

// Initialises GTK for dialogs without a window; false without a display.
bool initGtk();
// Runs the GTK main loop until SIGINT or SIGTERM.
void runGtkUntilStopped();

// Opens the main window and runs the event loop until the last window
// closes.
Expected<void> runDesktop(Bridge& bridge, const DesktopOptions& options);

}  // namespace vantrel

// The pieces of the desktop shell, shared by its files: the state of the
// running shell, the app scheme that serves the page and its calls
// (desktop_scheme.cpp) and the GTK file dialogs (gtk_dialogs.cpp).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/desktop.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/worker_pool.hpp"

namespace vantrel {

inline constexpr const char* kPageAddress = "vantrel://app/";

struct Desktop {
  Bridge& bridge;
  DesktopOptions options;
  std::vector<Asset> assets = options.page.empty() ? embeddedAssets() : options.page;
  GObjectPtr<WebKitWebContext> context;
  std::set<WebKitWebView*> views;
  // Run once each, on the main thread, when set: at the first bridge call
  // and once its answer is out (the smoke test's hooks).
  struct {
    std::function<void()> called;
    std::function<void()> answered;
  } watch;
  // Set on the main thread once the loop has ended: answers that arrive
  // later are dropped with their requests.
  bool closing = false;
  // Last, so that it stops first: its calls use the bridge and the views.
  WorkerPool workers{WorkerPool::kDefaultThreads};
};

// Answers the app scheme: the page's files and its bridge calls, only for
// the shell's own views. `data` is the Desktop.
void onScheme(WebKitURISchemeRequest* request, gpointer data);

// Cancels the open dialogs and those still queued; later ones cancel at once.
void closeDialogs();

}  // namespace vantrel

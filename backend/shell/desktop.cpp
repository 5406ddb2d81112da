#include "shell/desktop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "core/memory.hpp"
#include "shell/desktop_parts.hpp"

namespace vantrel {
namespace {

// Links never navigate the view away from the page.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A frame given its document as srcdoc (the HTML view) loads about:srcdoc;
  // only such a frame can, never the window itself.
  if (uri != nullptr && std::string_view(uri) == "about:srcdoc") return FALSE;
  if (uri == nullptr || !std::string_view(uri).starts_with(kPageAddress)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void openWindow(Desktop& desktop, const char* title, const std::string& address) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 1150, 790);
  gtk_widget_set_size_request(window, 800, 560);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(desktop.context.get()));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  desktop.views.insert(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* owner = static_cast<Desktop*>(data);
                     // The view is gone with its window; the last window quits.
                     if (owner->views.size() <= 1) gtk_main_quit();
                   }),
                   &desktop);
  // The page may close its own window.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     static_cast<Desktop*>(data)->views.erase(WEBKIT_WEB_VIEW(widget));
                   }),
                   &desktop);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, address.c_str());
  gtk_widget_show_all(window);
}

// Temporary windows, opened on the main thread.
class GtkWindows final : public Windows {
 public:
  explicit GtkWindows(Desktop& desktop) : desktop_(desktop) {}
  Expected<void> open(std::string_view address) override {
    auto* job =
        new std::pair<Desktop*, std::string>(&desktop_, "vantrel://app" + std::string(address));
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* pending = static_cast<std::pair<Desktop*, std::string>*>(data);
          openWindow(*pending->first, "Vantrel \u00b7 Temporary window", pending->second);
          delete pending;
          return G_SOURCE_REMOVE;
        },
        job);
    return {};
  }

 private:
  Desktop& desktop_;
};

void saveSnapshot(GObject* view, GAsyncResult* result, gpointer data) {
  auto* desktop = static_cast<Desktop*>(data);
  if (cairo_surface_t* surface =
          webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    cairo_surface_write_to_png(surface, desktop->options.smokeScreenshot.c_str());
    cairo_surface_destroy(surface);
  }
  gtk_main_quit();
}

// The smoke test: the first bridge call prints a line (the start-up
// benchmark times the program to it); once its answer is out, a screenshot
// of the window is written and the program quits.
void watchForSmokeTest(Desktop& desktop) {
  desktop.watch.called = [] {
    std::puts("first bridge call");
    std::fflush(stdout);
  };
  desktop.watch.answered = [&desktop] {
    g_timeout_add(
        500,
        [](gpointer owner) -> gboolean {
          auto* shown = static_cast<Desktop*>(owner);
          webkit_web_view_get_snapshot(*shown->views.begin(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                       WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, saveSnapshot, shown);
          return G_SOURCE_REMOVE;
        },
        &desktop);
  };
}

}  // namespace

namespace {

// The launcher entry and the icon theme know the program by this ID; the
// window's class must match the entry's StartupWMClass to group under it.
constexpr const char* kApplicationID = "app.vantrel.Vantrel";

bool startGtk() {
  g_set_prgname(kApplicationID);
  g_set_application_name("Vantrel");
  if (!gtk_init_check(nullptr, nullptr)) return false;
  // Set after GTK's own start-up, which sets a class of its own.
  gdk_set_program_class(kApplicationID);
  gtk_window_set_default_icon_name(kApplicationID);
  return true;
}

}  // namespace

bool initGtk() { return startGtk(); }

namespace {

// SIGINT and SIGTERM end the main loop, as closing the last window does.
void quitOnSignals() {
  auto quit = [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, nullptr);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  // The signals may be blocked for the workers; GLib takes them here.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
}

}  // namespace

void runGtkUntilStopped() {
  quitOnSignals();
  gtk_main();
  closeDialogs();
}

Expected<void> runDesktop(Bridge& bridge, const DesktopOptions& options) {
  if (!startGtk()) return fail("Cannot open a window on this display");
  Desktop desktop{bridge, options};
  if (!options.smokeScreenshot.empty()) watchForSmokeTest(desktop);
  std::string data = (options.dataFolder / "web" / "data").string();
  std::string cache = (options.dataFolder / "web" / "cache").string();
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  desktop.context =
      GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager.get()));
  // One local page: memory caches meant for browsing would only keep copies
  // of assets and answers the page already holds.
  webkit_web_context_set_cache_model(desktop.context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(desktop.context.get(), "vantrel", onScheme, &desktop,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(desktop.context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "vantrel");
  openWindow(desktop, "Vantrel", kPageAddress);
  // Set before any call can run, and taken back only once none runs.
  GtkWindows windows(desktop);
  if (options.windowsReady) options.windowsReady(&windows);
  quitOnSignals();
  gtk_main();
  // The last window closed or a signal came: the calls still running are
  // cancelled, open dialogs answered, and the workers given a bounded time
  // to end before anything they use goes away.
  desktop.closing = true;
  bridge.cancelAll();
  closeDialogs();
  if (!desktop.workers.drain(std::chrono::seconds(3))) exitLeavingCallsRunning();
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  if (options.windowsReady) options.windowsReady(nullptr);
  return {};
}

}  // namespace vantrel

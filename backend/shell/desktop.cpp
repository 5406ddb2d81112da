#include "shell/desktop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/memory.hpp"
#include "shell/assets.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/worker_pool.hpp"

namespace vantrel {
namespace {

constexpr const char* kPageAddress = "vantrel://app/";

struct Desktop {
  Bridge& bridge;
  DesktopOptions options;
  std::vector<Asset> assets = options.page.empty() ? embeddedAssets() : options.page;
  GObjectPtr<WebKitWebContext> context;
  std::set<WebKitWebView*> views;
  std::atomic<bool> smokeDone = false;
  bool smokeCalled = false;
  // Set on the main thread once the loop has ended: answers that arrive
  // later are dropped with their requests.
  bool closing = false;
  // Last, so that it stops first: its calls use the bridge and the views.
  WorkerPool workers{WorkerPool::kDefaultThreads};
};

void finish(WebKitURISchemeRequest* request, int status, std::string body,
            const char* contentType) {
  // The response keeps the body without copying it.
  auto* kept = new std::string(std::move(body));
  auto* bytes = g_bytes_new_with_free_func(
      kept->data(), kept->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      kept);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GObjectPtr<WebKitURISchemeResponse> owned(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(kept->size())));
  WebKitURISchemeResponse* response = owned.get();
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // WebKit takes this as the bare MIME type; the charset goes in the header.
  std::string_view type(contentType);
  webkit_uri_scheme_response_set_content_type(response,
                                              std::string(type.substr(0, type.find(';'))).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", contentType);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (type.starts_with("text/html")) {
    soup_message_headers_append(headers, "Content-Security-Policy", kPagePolicy);
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_bytes_unref(bytes);
}

// The request body; bridge bodies are small and already in memory.
std::string readBody(WebKitURISchemeRequest* request) {
  GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  std::string text;
  if (!body) return text;
  char buffer[65536];
  gssize got;
  while ((got = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, nullptr)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

void saveSnapshot(GObject* view, GAsyncResult* result, gpointer data) {
  auto* desktop = static_cast<Desktop*>(data);
  if (cairo_surface_t* surface =
          webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    cairo_surface_write_to_png(surface, desktop->options.smokeScreenshot.c_str());
    cairo_surface_destroy(surface);
  }
  gtk_main_quit();
}

// Runs one bridge call on a worker and finishes it on the main thread.
void callBridge(Desktop& desktop, WebKitURISchemeRequest* request) {
  std::string text = readBody(request);
  if (!desktop.options.smokeScreenshot.empty() && !desktop.smokeCalled) {
    // The start-up benchmark times the program to this line.
    desktop.smokeCalled = true;
    std::puts("first bridge call");
    std::fflush(stdout);
  }
  struct Done {
    Desktop* desktop;
    GObjectPtr<WebKitURISchemeRequest> request;
    Bridge::Reply reply;
  };
  auto* done = new Done{&desktop, GObjectPtr<WebKitURISchemeRequest>::share(request), {}};
  desktop.workers.submit([done, text = std::move(text)] {
    done->reply = done->desktop->bridge.handleCall(text);
    bool large = done->reply.large;
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<Done> finished(static_cast<Done*>(data));
          Desktop& shell = *finished->desktop;
          if (shell.closing) return G_SOURCE_REMOVE;
          // No exception crosses into GLib: an answer that cannot be built is dropped.
          try {
            finish(finished->request.get(), finished->reply.status, std::move(finished->reply.body),
                   "application/json");
          } catch (...) {
            return G_SOURCE_REMOVE;
          }
          if (!shell.options.smokeScreenshot.empty() && !shell.smokeDone.exchange(true)) {
            g_timeout_add(
                500,
                [](gpointer owner) -> gboolean {
                  auto* snapshotOf = static_cast<Desktop*>(owner);
                  webkit_web_view_get_snapshot(
                      *snapshotOf->views.begin(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                      WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, saveSnapshot, snapshotOf);
                  return G_SOURCE_REMOVE;
                },
                &shell);
          }
          return G_SOURCE_REMOVE;
        },
        done);
    if (large) returnFreePages();
  });
}

// What GTK draws for the page (the lists of its selects) follows the page's
// appearance: "dark", "light", or "system" for the setting the program
// started with.
void followAppearance(std::string_view chosen) {
  GtkSettings* gtk = gtk_settings_get_default();
  static const gboolean system = [gtk] {
    gboolean dark = FALSE;
    g_object_get(gtk, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
  }();
  gboolean dark = chosen == "dark" ? TRUE : chosen == "light" ? FALSE : system;
  g_object_set(gtk, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void answerScheme(Desktop& desktop, WebKitURISchemeRequest* request);

// No exception crosses into GLib: a request that fails answers 500.
void onScheme(WebKitURISchemeRequest* request, gpointer data) {
  try {
    answerScheme(*static_cast<Desktop*>(data), request);
  } catch (...) {
    finish(request, 500, "", "text/plain");
  }
}

void answerScheme(Desktop& desktop, WebKitURISchemeRequest* request) {
  // Only the program's own views reach the scheme.
  if (!desktop.views.contains(webkit_uri_scheme_request_get_web_view(request))) {
    finish(request, 403, "", "text/plain");
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  bool post = method != nullptr && std::string_view(method) == "POST";
  if (post && path == "/bridge/call") {
    callBridge(desktop, request);
    return;
  }
  if (post && path == "/bridge/cancel") {
    Bridge::Reply reply = desktop.bridge.handleCancel(readBody(request));
    finish(request, reply.status, reply.body, "text/plain");
    return;
  }
  if (post && path == "/shell/appearance") {
    followAppearance(readBody(request));
    finish(request, 204, "", "text/plain");
    return;
  }
  if (path == "/" || path.empty()) path = "/index.html";
  for (const Asset& asset : desktop.assets) {
    if (asset.path == path) {
      finish(request, 200, std::string(asset.bytes), asset.contentType.c_str());
      return;
    }
  }
  finish(request, 404, "Not found", "text/plain");
}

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

// Dialogs are shown without a nested loop so that the program can stop
// while one is open: closeDialogs cancels every open or queued dialog once
// the main loop has ended.
struct DialogJob {
  GtkFileChooserAction action;
  std::string title;
  std::string name;
  std::promise<std::string> path;
  GtkFileChooserNative* chooser = nullptr;
};

struct OpenDialogs {
  std::mutex mutex;
  bool stopped = false;
  std::vector<std::shared_ptr<DialogJob>> live;
};

OpenDialogs& openDialogs() {
  static OpenDialogs dialogs;
  return dialogs;
}

void onDialogResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& job = *static_cast<DialogJob*>(data);
  std::string chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = filename;
      g_free(filename);
    }
  }
  auto& dialogs = openDialogs();
  std::shared_ptr<DialogJob> kept;
  {
    std::lock_guard lock(dialogs.mutex);
    auto found = std::ranges::find(dialogs.live, &job, &std::shared_ptr<DialogJob>::get);
    if (found == dialogs.live.end()) return;
    kept = std::move(*found);
    dialogs.live.erase(found);
  }
  g_object_unref(job.chooser);
  job.path.set_value(std::move(chosen));
}

gboolean showDialog(gpointer data) {
  std::unique_ptr<std::shared_ptr<DialogJob>> held(static_cast<std::shared_ptr<DialogJob>*>(data));
  DialogJob& job = **held;
  auto& dialogs = openDialogs();
  std::unique_lock lock(dialogs.mutex);
  if (dialogs.stopped) {
    job.path.set_value("");
    return G_SOURCE_REMOVE;
  }
  job.chooser = gtk_file_chooser_native_new(job.title.empty() ? nullptr : job.title.c_str(),
                                            nullptr, job.action, nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(job.chooser);
  gtk_file_chooser_set_create_folders(files, TRUE);
  gtk_file_chooser_set_select_multiple(files, FALSE);
  gtk_file_chooser_set_show_hidden(files, FALSE);
  if (!job.name.empty()) gtk_file_chooser_set_current_name(files, job.name.c_str());
  g_signal_connect(job.chooser, "response", G_CALLBACK(onDialogResponse), &job);
  dialogs.live.push_back(std::move(*held));
  lock.unlock();
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(job.chooser));
  return G_SOURCE_REMOVE;
}

// Cancels the open dialogs and those still queued; later ones cancel at once.
void closeDialogs() {
  auto& dialogs = openDialogs();
  std::vector<std::shared_ptr<DialogJob>> live;
  {
    std::lock_guard lock(dialogs.mutex);
    dialogs.stopped = true;
    live.swap(dialogs.live);
  }
  for (auto& job : live) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(job->chooser));
    g_object_unref(job->chooser);
    job->path.set_value("");
  }
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

class GtkDialogs final : public Dialogs {
 public:
  Expected<std::string> openFile(std::string_view title) override {
    return run(GTK_FILE_CHOOSER_ACTION_OPEN, std::string(title), "");
  }
  Expected<std::string> saveFile(std::string_view name) override {
    // Callers give no title; the window names what it saves rather than the program.
    return run(GTK_FILE_CHOOSER_ACTION_SAVE, name.empty() ? "Save" : "Save " + std::string(name),
               std::string(name));
  }

 private:
  static Expected<std::string> run(GtkFileChooserAction action, std::string title,
                                   std::string name) {
    auto job = std::make_shared<DialogJob>(action, std::move(title), std::move(name));
    auto path = job->path.get_future();
    {
      // g_idle_add always queues, so GTK is only ever touched on the main thread.
      auto& dialogs = openDialogs();
      std::lock_guard lock(dialogs.mutex);
      if (dialogs.stopped) return std::string();
      g_idle_add(showDialog, new std::shared_ptr<DialogJob>(job));
    }
    return path.get();
  }
};

}  // namespace

std::unique_ptr<Dialogs> gtkDialogs() { return std::make_unique<GtkDialogs>(); }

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

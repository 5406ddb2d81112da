// The app scheme: the page's files, its bridge calls (run on the workers,
// finished on the main thread) and the page's appearance for GTK.
#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "core/memory.hpp"
#include "shell/desktop_parts.hpp"

namespace vantrel {
namespace {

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

// Runs one bridge call on a worker and finishes it on the main thread.
void callBridge(Desktop& desktop, WebKitURISchemeRequest* request) {
  std::string text = readBody(request);
  if (desktop.watch.called) std::exchange(desktop.watch.called, nullptr)();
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
          if (shell.watch.answered) std::exchange(shell.watch.answered, nullptr)();
          return G_SOURCE_REMOVE;
        },
        done);
    if (large) returnFreePagesSoon();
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

}  // namespace

// No exception crosses into GLib: a request that fails answers 500.
void onScheme(WebKitURISchemeRequest* request, gpointer data) {
  try {
    answerScheme(*static_cast<Desktop*>(data), request);
  } catch (...) {
    finish(request, 500, "", "text/plain");
  }
}

}  // namespace vantrel

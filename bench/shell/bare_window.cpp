// The baseline for the shell benchmarks: a bare WebKitGTK window with
// nothing of ours but the page. `bare_window page` shows the embedded page
// on the same scheme and answers every bridge call with a fixed value,
// printing one line at the first; `bare_window empty` shows an empty page;
// `bare_window echo BYTES` shows a page that makes 1,000 calls of an
// Execute's size one after another over the same transport, each answered
// with BYTES of JSON, and prints their milliseconds.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace {

std::vector<vantrel::Asset> assets;
bool called = false;
bool echo = false;

constexpr std::string_view kEchoPage =
    R"(<!doctype html><meta charset=utf-8><title>echo</title><script>
(async () => {
  const start = performance.now();
  for (let n = 0; n < 1000; n++) {
    const args = [{Method: 'GET', URL: 'http://127.0.0.1:40000/text/2?n=' + n}, {}, {}];
    const answer = await fetch('/bridge/call', {method: 'POST',
      body: JSON.stringify({id: 'b' + n, method: 'Execute', args})});
    await answer.json();
  }
  await fetch('/bridge/done?ms=' + (performance.now() - start));
})();
</script>)";

// An answer of the size given, as the program's to such a call.
std::string echoAnswer;

void answer(WebKitURISchemeRequest* request, std::string_view body, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), body.size(), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type);
  g_object_unref(stream);
}

void onScheme(WebKitURISchemeRequest* request, gpointer) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path == "/bridge/done") {
    std::string_view query = webkit_uri_scheme_request_get_uri(request);
    std::printf("%s\n", std::string(query.substr(query.find("ms=") + 3)).c_str());
    std::fflush(stdout);
    gtk_main_quit();
    return answer(request, "", "text/plain");
  }
  if (path == "/bridge/call" && echo) return answer(request, echoAnswer, "application/json");
  if (path.starts_with("/bridge/")) {
    if (!called) {
      called = true;
      std::puts("first bridge call");
      std::fflush(stdout);
    }
    answer(request, R"({"value":{"":"Personal"}})", "application/json");
    return;
  }
  if (echo) return answer(request, kEchoPage, "text/html");
  if (path == "/") path = "/index.html";
  for (const auto& asset : assets) {
    if (asset.path == path) {
      std::string type = asset.contentType.substr(0, asset.contentType.find(';'));
      return answer(request, asset.bytes, type.c_str());
    }
  }
  answer(request, "", "text/plain");
}

}  // namespace

int main(int argc, char** argv) {
  bool page = argc > 1 && std::string_view(argv[1]) == "page";
  echo = argc > 2 && std::string_view(argv[1]) == "echo";
  if (echo) {
    std::string filler(std::max(0, std::atoi(argv[2]) - 16), 'x');
    echoAnswer = R"({"value":{"a":")" + filler + R"("}})";
  }
  gtk_init(&argc, &argv);
  assets = vantrel::embeddedAssets();
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "vantrel", onScheme, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "vantrel");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1150, 790);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page || echo ? "vantrel://app/" : "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

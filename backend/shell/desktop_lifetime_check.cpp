// Checks that the window ends cleanly while a bridge call is still running:
// the page starts a call to a server that never answers, then either
// closes its window ("close") or waits for the test to send SIGTERM
// ("signal"). Either way the call is cancelled, the program exits 0, and
// the sanitizers find nothing.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "prepare/keychain.hpp"
#include "shell/bridge.hpp"
#include "shell/client.hpp"
#include "shell/desktop.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

constexpr std::string_view kPage =
    "<!doctype html><meta charset=utf-8><title>lifetime</title>"
    "<script type=module src=/assets/main.js></script>";

int run(std::string_view mode, std::string_view silentUrl) {
  // As the program does: the signals go to the main loop, not to workers.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  testing::TemporaryFolder folder;
  MemoryKeychain keychain;
  auto client = openClient(folder.path(), keychain);
  if (!client) return std::puts(client.error().message().c_str()), 1;
  Bridge bridge(**client);
  std::string main =
      "fetch('/bridge/call', {method: 'POST', body: JSON.stringify({method: "
      "'Execute', args: [{Method: 'GET', URL: '" +
      std::string(silentUrl) + "'}, {}, {}]})});\n";
  if (mode == "close") main += "setTimeout(() => window.close(), 1500);\n";
  DesktopOptions options;
  options.dataFolder = folder.path();
  options.page.push_back({"/index.html", "text/html; charset=utf-8", kPage});
  options.page.push_back({"/assets/main.js", "text/javascript", main});
  if (auto ran = runDesktop(bridge, options); !ran) {
    return std::puts(ran.error().message().c_str()), 1;
  }
  bridge.cancelAll();
  shutdown(**client);
  std::puts("stopped");
  return 0;
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  if (argc != 3) return std::puts("usage: desktop_lifetime_check close|signal SILENT_URL"), 2;
  return vantrel::run(argv[1], argv[2]);
}

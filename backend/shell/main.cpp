// The program entry. With arguments it runs the command line and exits with
// its status. Without, it finds the data folder, opens the personal store
// and serves the page and the bridge; a start-up failure is then fatal: the
// error goes to standard error with a date-and-time prefix and the process
// exits with status 1.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "core/memory.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/client.hpp"
#include "shell/command_line.hpp"
#include "shell/desktop_module.hpp"
#include "shell/loopback_server.hpp"

namespace {

[[noreturn]] void fatal(std::string_view message) {
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "%s %.*s\n", stamp, static_cast<int>(message.size()), message.data());
  std::exit(1);
}

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    // A subcommand: no window, no server. A reader that goes away (a pipe
    // into head) makes writes fail, which the command reports, instead of
    // killing it halfway.
    signal(SIGPIPE, SIG_IGN);
    vantrel::returnLargeBlocks();
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::unique_ptr<vantrel::Keychain> keychain;
    vantrel::OpenLibrary open = [&]() -> vantrel::Expected<std::unique_ptr<vantrel::Client>> {
      auto config = TRY(vantrel::userConfigDirectory());
      keychain = vantrel::systemKeychain();
      return vantrel::openClient(config / "Vantrel", *keychain);
    };
    vantrel::Terminal terminal{stdout, stderr, isatty(STDERR_FILENO) == 1};
    int status = vantrel::runCommandLine(args, open, terminal);
    // The command's files and its store are closed by now. What the
    // libraries would still do at exit (OpenSSL frees every algorithm it
    // loaded) only makes the command slower: the system takes the rest back.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  // The server's threads inherit this mask; the main thread waits for the signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  vantrel::returnLargeBlocks();
  std::string_view shell = environment("VANTREL_SHELL");
  if (!shell.empty() && shell != "browser" && shell != "desktop") {
    fatal("Set VANTREL_SHELL to desktop or browser");
  }
  bool display = !environment("DISPLAY").empty() || !environment("WAYLAND_DISPLAY").empty();
  bool desktop = shell == "desktop" || (shell.empty() && display);

  auto config = vantrel::userConfigDirectory();
  if (!config) fatal(config.error().message());
  auto keychain = vantrel::systemKeychain();
  auto client = vantrel::openClient(*config / "Vantrel", *keychain);
  if (!client) fatal(client.error().message());

  std::string_view answers = environment("VANTREL_DIALOG_ANSWERS");
  // GTK and WebKit are loaded only where a window or a GTK dialog can show.
  const vantrel::DesktopModule* window = nullptr;
  if (desktop || (display && answers.empty())) {
    auto loaded = vantrel::loadDesktop();
    if (!loaded && desktop) fatal(loaded.error().message());
    window = loaded.value_or(nullptr);
  }

  std::unique_ptr<vantrel::Dialogs> dialogs;
  if (!answers.empty()) {
    auto scripted = vantrel::ScriptedDialogs::load(std::string(answers));
    if (!scripted) fatal(scripted.error().message());
    dialogs = std::move(*scripted);
  } else if (desktop) {
    dialogs = window->gtkDialogs();
  }
  (*client)->dialogs = dialogs.get();

  vantrel::Bridge bridge(**client);
  if (desktop) {
    vantrel::DesktopOptions options{
        (*client)->dir, std::string(environment("VANTREL_SMOKE_SCREENSHOT")),
        [&](vantrel::Windows* windows) { (*client)->windows = windows; }};
    if (auto ran = window->runDesktop(bridge, options); !ran) fatal(ran.error().message());
    bridge.cancelAll();
    vantrel::shutdown(**client);
    return 0;
  }
  // With a display, browser mode shows the same GTK dialogs as the window.
  bool gtkLoop = window != nullptr && dialogs == nullptr && window->initGtk();
  if (gtkLoop) {
    dialogs = window->gtkDialogs();
    (*client)->dialogs = dialogs.get();
  }
  std::string_view listen = environment("VANTREL_LISTEN");
  auto server = vantrel::LoopbackServer::start(bridge, vantrel::embeddedAssets(),
                                               listen.empty() ? "127.0.0.1:8737" : listen);
  if (!server) fatal(server.error().message());
  auto windows = vantrel::browserWindows(**server);
  (*client)->windows = windows.get();
  std::printf("Vantrel serving at %s\n", (*server)->pageAddress().c_str());
  std::fflush(stdout);

  if (gtkLoop) {
    window->runGtkUntilStopped();
  } else {
    int received = 0;
    sigwait(&stop, &received);
  }
  if (!(*server)->stop()) vantrel::exitLeavingCallsRunning();
  server->reset();
  vantrel::shutdown(**client);
  return 0;
}

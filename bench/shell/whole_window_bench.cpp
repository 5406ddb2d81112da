// The whole-body view in the desktop window: the real page, driven through
// its buttons and fields by bench/page/whole_driver.mjs (the same steps as
// the Chromium benchmark), against about 100 MB of JSON from the test
// server, in one line and pretty-printed. Prints the driver's times and what
// the web process's and this process's (the back end's) resident memory grew
// by from the answer on.
//   xvfb-run build/release/bench/whole_window_bench
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/memory.hpp"
#include "driven_page.hpp"
#include "execute/testing/test_server.hpp"
#include "prepare/keychain.hpp"
#include "shell/bridge.hpp"
#include "shell/client.hpp"
#include "shell/desktop.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

using testing::TemporaryFolder;
using testing::TestServer;

std::string readText(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Resident memory of a process, in MiB.
double residentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

// The web process: a child of this one.
pid_t webProcess() {
  std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
  for (pid_t child; children >> child;) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("WebKitWebProces")) return child;
  }
  return 0;
}

int measure(TestServer& server, const std::string& path, const char* name) {
  returnLargeBlocks();  // as the program's main does
  TemporaryFolder folder;
  MemoryKeychain keychain;
  auto client = openClient(folder.path(), keychain);
  if (!client) return std::puts(client.error().message().c_str()), 1;
  Bridge bridge(**client);

  std::string driver = readText(VANTREL_WHOLE_DRIVER);
  driver.replace(driver.find("export async function"), 6, "");
  driver += "\ndrive({url: '" + server.url(path) +
            "', word: 'needle-at-the-end', filter: '$..id', mark: true}).then("
            "(f) => JSON.stringify(f), (e) => 'error: ' + e).then((notes) =>"
            " fetch('/bridge/call', {method: 'POST', body: JSON.stringify({id: 'ready',"
            " method: 'Save', args: [{Name: 'ready', Method: 'GET', URL: 'http://x', Notes:"
            " notes}]})}));\n";
  DrivenPage page(std::move(driver));
  DesktopOptions& options = page.options;
  options.dataFolder = folder.path();

  std::string figures;
  double pageGrowth = 0;
  double programGrowth = 0;
  std::jthread watcher([&](std::stop_token stop) {
    auto started = std::chrono::steady_clock::now();
    double pageBase = 0, pagePeak = 0, programBase = 0, programPeak = 0;
    pid_t web = 0;
    while (!stop.stop_requested() &&
           std::chrono::steady_clock::now() - started < std::chrono::minutes(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (programBase > 0) {
        pagePeak = std::max(pagePeak, residentMiB(web));
        programPeak = std::max(programPeak, residentMiB(getpid()));
      }
      auto library = (*client)->Library();
      if (!library) continue;
      for (const Request& request : *library) {
        if (request.Name == "answered" && programBase == 0) {
          web = webProcess();
          pageBase = pagePeak = residentMiB(web);
          programBase = programPeak = residentMiB(getpid());
        }
        if (request.Name == "ready") figures = request.Notes;
      }
      if (!figures.empty()) break;
    }
    pageGrowth = pagePeak - pageBase;
    programGrowth = programPeak - programBase;
    kill(getpid(), SIGTERM);
  });
  if (auto ran = runDesktop(bridge, options); !ran)
    return std::puts(ran.error().message().c_str()), 1;
  watcher.join();
  std::printf("  %s: %s\n    web process grew by %.1f MiB (< 50 MB), the program by %.1f MiB\n",
              name, figures.empty() ? "did not finish" : figures.c_str(), pageGrowth,
              programGrowth);
  shutdown(**client);
  return figures.empty() || figures.starts_with("error") ? 1 : 0;
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  using namespace vantrel;
  std::string query = "?pad=1900&last=needle-at-the-end";
  // Each fixture in a process of its own: the window's program ends with it.
  if (argc > 1) {
    vantrel::testing::TestServer server;
    bool lines = std::string(argv[1]) == "lines";
    return measure(server, "/json/100000000" + query + (lines ? "&lines=1" : ""), argv[1]);
  }
  std::puts("About 100 MB of JSON, whole body in the desktop window (times in ms):");
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  int failed = 0;
  for (const char* fixture : {"one-line", "lines"}) {
    failed |= std::system((self + " " + fixture).c_str());
  }
  return failed == 0 ? 0 : 1;
}

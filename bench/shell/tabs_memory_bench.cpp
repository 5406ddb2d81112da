// Memory of the desktop window with many tabs: the real page opens 20 tabs
// and sends a GET in each for about 2 MiB of JSON, shown in Pretty, as a
// user would (through its buttons and fields). Then the PSS of the whole
// process tree (web processes included) is set against a bare WebKitGTK
// window with an empty page, measured in the same run. The JSON comes
// minified (one line) and with one record a line, each in a process of its
// own.
//   xvfb-run build/release/bench/tabs_memory_bench
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

constexpr int kTabs = 20;

// Runs in the page beside it; it saves a request named "ready" when done.
std::string driver(const std::string& url) {
  std::string text = R"(
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test) => { while (!test()) await sleep(50); };
const shown = (selector) =>
  [...document.querySelectorAll(selector)].find((node) => node.getClientRects().length > 0);
const typeInto = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', {bubbles: true}));
};
await until(() => shown('[role=tab]'));
for (let i = 0; i < TABS_HERE; i++) {
  if (i > 0) {
    shown('button[aria-label="New tab"]').click();
    await until(() => document.querySelectorAll('[role=tab]').length === i + 1 &&
                      shown('input[aria-label="Request URL"]')?.value === '');
  }
  typeInto(shown('input[aria-label="Request URL"]'), 'URL_HERE');
  await sleep(50);
  shown('.address-bar button.primary').click();
  await until(() => shown('.cm-content[aria-label="Response text"]'));
}
await sleep(3000);
await fetch('/bridge/call', {method: 'POST', body: JSON.stringify(
  {id: 'ready', method: 'Save', args: [{Name: 'ready', Method: 'GET', URL: 'http://ready'}]})});
)";
  text.replace(text.find("TABS_HERE"), 9, std::to_string(kTabs));
  text.replace(text.find("URL_HERE"), 8, url);
  return text;
}

std::string command(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

// The process and its children, the test server's python left out.
void addTree(pid_t pid, std::vector<pid_t>& found) {
  found.push_back(pid);
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  for (pid_t child; children >> child;) {
    if (!command(child).starts_with("python")) addTree(child, found);
  }
}

// The tree's PSS, and each process's share in `shares` when given.
double pssMiB(pid_t root, std::string* shares = nullptr) {
  std::vector<pid_t> tree;
  addTree(root, tree);
  long total = 0;
  for (pid_t pid : tree) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (!line.starts_with("Pss:")) continue;
      long kib = std::stol(line.substr(4));
      total += kib;
      if (shares) *shares += " " + command(pid) + " " + std::to_string(kib / 1024) + " MiB";
    }
  }
  return total / 1024.0;
}

// The baseline: bare_window beside this program, idle with an empty page.
double bareWindowMiB() {
  std::string bare = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bare_window";
  pid_t pid = fork();
  if (pid == 0) {
    execl(bare.c_str(), bare.c_str(), "empty", nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(8));
  double mib = pssMiB(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return mib;
}

// One fixture in this process: prints its figure in MiB.
int measure(bool lines) {
  returnLargeBlocks();  // as the program's main does
  TemporaryFolder folder;
  TestServer server;
  MemoryKeychain keychain;
  auto client = openClient(folder.path(), keychain);
  if (!client) return std::puts(client.error().message().c_str()), 1;
  Bridge bridge(**client);

  DrivenPage page(driver(server.url(lines ? "/json/2000000?lines=1" : "/json/2000000")));
  DesktopOptions& options = page.options;
  options.dataFolder = folder.path();

  double program = 0;
  std::string shares;
  std::jthread watcher([&](std::stop_token stop) {
    auto started = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      auto library = (*client)->Library();
      if (library && !library->empty()) {
        // The page's collector and allocator settle over some seconds.
        std::this_thread::sleep_for(std::chrono::seconds(20));
        program = pssMiB(getpid(), &shares);
        break;
      }
      if (std::chrono::steady_clock::now() - started > std::chrono::minutes(5)) {
        std::fputs("the page did not finish its tabs\n", stderr);
        break;
      }
    }
    kill(getpid(), SIGTERM);
  });
  if (auto ran = runDesktop(bridge, options); !ran)
    return std::puts(ran.error().message().c_str()), 1;
  watcher.join();
  if (program == 0) return 1;
  std::printf("%.1f\n%s\n", program, shares.c_str());
  shutdown(**client);
  return 0;
}

// The figure and the share of each process that a fixture's run printed.
std::pair<double, std::string> fixture(const char* name) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string command = self + " " + name;
  FILE* output = popen(command.c_str(), "r");
  char line[4096];
  double mib = 0;
  std::string shares;
  if (output && std::fgets(line, sizeof line, output)) mib = std::atof(line);
  if (output && std::fgets(line, sizeof line, output)) shares = line;
  if (output) pclose(output);
  if (!shares.empty() && shares.back() == '\n') shares.pop_back();
  return {mib, shares};
}

int run() {
  auto [minified, minifiedShares] = fixture("one-line");
  auto [lines, linesShares] = fixture("lines");
  double bare = bareWindowMiB();
  if (minified == 0 || lines == 0) return std::puts("a fixture did not finish"), 1;
  std::printf("%d tabs, each showing a 2 MiB JSON response in Pretty, PSS of the process tree:\n",
              kTabs);
  std::printf("  bare WebKitGTK window with an empty page   %6.1f MiB\n", bare);
  std::printf(
      "  minified JSON (one line)                   %6.1f MiB (%.1f MiB a tab above the bare "
      "window)\n",
      minified, (minified - bare) / kTabs);
  std::printf("    by process:%s\n", minifiedShares.c_str());
  std::printf(
      "  one record a line                          %6.1f MiB (%.1f MiB a tab above the bare "
      "window)\n",
      lines, (lines - bare) / kTabs);
  std::printf("    by process:%s\n", linesShares.c_str());
  return 0;
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  if (argc > 1) return vantrel::measure(std::string_view(argv[1]) == "lines");
  return vantrel::run();
}

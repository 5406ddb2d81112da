// Memory of the desktop window with many tabs: the real page opens 20 tabs
// and sends a GET in each for about 2 MiB of JSON, shown in Pretty, as a
// user would (through its buttons and fields). Then the PSS of the whole
// process tree (web processes included) is set against a bare WebKitGTK
// window with an empty page, measured in the same run.
//   xvfb-run build/release/bench/tabs_memory_bench
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "execute/testing/test_server.hpp"
#include "prepare/keychain.hpp"
#include "shell/assets.hpp"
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

double pssMiB(pid_t root) {
  std::vector<pid_t> tree;
  addTree(root, tree);
  long kib = 0;
  for (pid_t pid : tree) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) kib += std::stol(line.substr(4));
    }
  }
  return kib / 1024.0;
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

int run() {
  TemporaryFolder folder;
  TestServer server;
  MemoryKeychain keychain;
  auto client = openClient(folder.path(), keychain);
  if (!client) return std::puts(client.error().message().c_str()), 1;
  Bridge bridge(**client);

  // The embedded page, with the driver after the page's own script.
  std::string script = driver(server.url("/json/2000000"));
  std::string index;
  DesktopOptions options;
  options.dataFolder = folder.path();
  for (const Asset& asset : embeddedAssets()) {
    if (asset.path == "/index.html") {
      index = std::string(asset.bytes);
      index.insert(index.find("</head>"), "<script type=module src=/assets/driver.js></script>");
      options.page.push_back({asset.path, asset.contentType, index});
    } else {
      options.page.push_back(asset);
    }
  }
  options.page.push_back({"/assets/driver.js", "text/javascript", script});

  double program = 0;
  std::jthread watcher([&](std::stop_token stop) {
    auto started = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      auto library = (*client)->Library();
      if (library && !library->empty()) break;
      if (std::chrono::steady_clock::now() - started > std::chrono::minutes(5)) {
        std::puts("the page did not finish its tabs");
        break;
      }
    }
    program = pssMiB(getpid());
    kill(getpid(), SIGTERM);
  });
  if (auto ran = runDesktop(bridge, options); !ran)
    return std::puts(ran.error().message().c_str()), 1;
  watcher.join();
  if (program == 0) return 1;
  double bare = bareWindowMiB();
  std::printf(
      "%d tabs with a 2 MiB JSON response each in Pretty: program %.1f MiB PSS, bare window "
      "with an empty page %.1f MiB, difference %.1f MiB (%.1f MiB a tab above the bare window)\n",
      kTabs, program, bare, program - bare, (program - bare) / kTabs);
  shutdown(**client);
  return 0;
}

}  // namespace
}  // namespace vantrel

int main() { return vantrel::run(); }

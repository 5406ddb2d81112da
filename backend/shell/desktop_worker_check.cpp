// Checks that a page on the app scheme can start a module worker from its
// own assets and hear from it, as the response filter does. The page saves
// what it heard as a request and closes the window.
#include <cstdio>

#include "prepare/keychain.hpp"
#include "shell/bridge.hpp"
#include "shell/client.hpp"
#include "shell/desktop.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

constexpr std::string_view kPage =
    "<!doctype html><meta charset=utf-8><title>worker</title>"
    "<script type=module src=/assets/main.js></script>";

constexpr std::string_view kMain = R"(
const save = (text) => fetch('/bridge/call', {method: 'POST',
  body: JSON.stringify({id: 'save', method: 'Save', args: [{Name: 'heard', Method: 'GET', URL: text}]})});
const timer = setTimeout(() => save('silence').then(() => window.close()), 10000);
try {
  const worker = new Worker(new URL('/assets/worker.js', location.href), {type: 'module'});
  worker.onmessage = (event) => { clearTimeout(timer); save(event.data).then(() => window.close()); };
  worker.onerror = () => { clearTimeout(timer); save('error').then(() => window.close()); };
  worker.postMessage(20);
} catch (error) {
  clearTimeout(timer);
  save('throw ' + error).then(() => window.close());
}
)";

constexpr std::string_view kWorker =
    "self.onmessage = (e) => self.postMessage(String(e.data + 22));";

int run() {
  testing::TemporaryFolder folder;
  MemoryKeychain keychain;
  auto client = openClient(folder.path(), keychain);
  if (!client) return std::puts(client.error().message().c_str()), 1;
  Bridge bridge(**client);
  DesktopOptions options;
  options.dataFolder = folder.path();
  options.page.push_back({"/index.html", "text/html; charset=utf-8", kPage});
  options.page.push_back({"/assets/main.js", "text/javascript", kMain});
  options.page.push_back({"/assets/worker.js", "text/javascript", kWorker});
  if (auto ran = runDesktop(bridge, options); !ran)
    return std::puts(ran.error().message().c_str()), 1;
  auto library = (*client)->Library();
  std::string heard = library && !library->empty() ? library->front().URL : "nothing";
  shutdown(**client);
  if (heard != "42") return std::printf("the worker answered %s\n", heard.c_str()), 1;
  return 0;
}

}  // namespace
}  // namespace vantrel

int main() { return vantrel::run(); }

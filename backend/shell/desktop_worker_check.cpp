// Checks that a page on the app scheme can load a module of its own assets
// on first use, with the module that one imports, as the page loads its
// code editor; start a module worker from its own assets and hear from it,
// as the response filter does; and show a document in a frame of its own,
// as the HTML view does. The page saves
// what it heard and what the frame showed as a request and closes the window.
#include <cstdio>

#include "prepare/keychain.hpp"
#include "shell/bridge.hpp"
#include "shell/client.hpp"
#include "shell/desktop.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

constexpr std::string_view kPage =
    "<!doctype html><meta charset=utf-8><title>worker</title><body>"
    "<script type=module src=/assets/main.js></script>";

constexpr std::string_view kMain = R"(
const save = (text) => fetch('/bridge/call', {method: 'POST',
  body: JSON.stringify({id: 'save', method: 'Save', args: [{Name: 'heard', Method: 'GET', URL: text}]})});
const timer = setTimeout(() => save('silence').then(() => window.close()), 10000);
try {
  const { value } = await import('./chunk.js');
  const worker = new Worker(new URL('/assets/worker.js', location.href), {type: 'module'});
  worker.onmessage = (event) => {
    clearTimeout(timer);
    // The HTML view's frame: its document is given as srcdoc.
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-same-origin';
    frame.srcdoc = '<p>shown</p>';
    let done = false;
    const report = (shown) => {
      if (done) return;
      done = true;
      save(event.data + ' ' + shown + ' ' + value).then(() => window.close());
    };
    frame.onload = () => report(frame.contentDocument?.body?.textContent || 'blank');
    setTimeout(() => report('nothing'), 10000);
    document.body.append(frame);
  };
  worker.onerror = () => { clearTimeout(timer); save('error').then(() => window.close()); };
  worker.postMessage(20);
} catch (error) {
  clearTimeout(timer);
  save('throw ' + error).then(() => window.close());
}
)";

constexpr std::string_view kChunk =
    "import { seven } from './shared.js'; export const value = seven;";
constexpr std::string_view kShared = "export const seven = 7;";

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
  options.page.push_back({"/assets/chunk.js", "text/javascript", kChunk});
  options.page.push_back({"/assets/shared.js", "text/javascript", kShared});
  if (auto ran = runDesktop(bridge, options); !ran)
    return std::puts(ran.error().message().c_str()), 1;
  auto library = (*client)->Library();
  std::string heard = library && !library->empty() ? library->front().URL : "nothing";
  shutdown(**client);
  if (heard != "42 shown 7") {
    return std::printf("the module, the worker and the frame answered %s\n", heard.c_str()), 1;
  }
  return 0;
}

}  // namespace
}  // namespace vantrel

int main() { return vantrel::run(); }

// The bridge round trip of a Result with a 2 MiB body in the desktop shell:
// a page of its own executes a GET of 2 MiB from a local server 20 times
// and times each call in the page; the bridge's share is the round trip
// less the exchange's own duration (Result.Millis). Then 1,000 small GETs
// one after another, held against their floor. The page saves its figures
// as requests and closes the window.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

constexpr std::string_view kPage =
    "<!doctype html><meta charset=utf-8><title>bench</title>"
    "<script type=module src=/assets/bench.js></script>";

std::string script(const std::string& url, const std::string& small) {
  std::string text = R"(
const call = async (method, args) => {
  const answer = await fetch('/bridge/call', {method: 'POST',
    body: JSON.stringify({id: crypto.randomUUID(), method, args})});
  return answer.json();
};
const figures = [];
for (let i = 0; i < 21; i++) {
  const start = performance.now();
  const answer = await call('Execute', [{Method: 'GET', URL: 'URL_HERE'}, {}, {}]);
  const total = performance.now() - start;
  if (answer.error) throw new Error(answer.error);
  if (answer.value.Body.length !== 2097152) throw new Error('short body');
  if (i > 0) figures.push([total, answer.value.Millis]);
}
// 1,000 small GETs one after another, as a page sends them.
let length = 0;
const begun = performance.now();
for (let i = 0; i < 1000; i++) {
  const answer = await fetch('/bridge/call', {method: 'POST', body: JSON.stringify({id: 's' + i,
    method: 'Execute', args: [{Method: 'GET', URL: 'SMALL_HERE?n=' + i}, {}, {}]})});
  const text = await answer.text();
  if (JSON.parse(text).value?.Status !== '200 OK') throw new Error(text);
  length += text.length;
}
const sequential = performance.now() - begun;
await call('Save', [{Name: 'sequential', Method: 'GET', URL: sequential + ' ' + Math.round(length / 1000)}]);
await call('Save', [{Name: 'figures', Method: 'GET', URL: JSON.stringify(figures)}]);
window.close();
)";
  text.replace(text.find("URL_HERE"), 8, url);
  text.replace(text.find("SMALL_HERE"), 10, small);
  return text;
}

int run() {
  TemporaryFolder folder;
  TestServer server;
  MemoryKeychain keychain;
  auto client = openClient(folder.path(), keychain);
  if (!client) return std::puts(client.error().message().c_str()), 1;
  Bridge bridge(**client);
  std::string code = script(server.url("/text/2097152"), server.url("/text/2"));
  DesktopOptions options;
  options.dataFolder = folder.path();
  options.page.push_back({"/index.html", "text/html; charset=utf-8", kPage});
  options.page.push_back({"/assets/bench.js", "text/javascript", code});
  if (auto ran = runDesktop(bridge, options); !ran)
    return std::puts(ran.error().message().c_str()), 1;
  auto library = (*client)->Library();
  if (!library || library->empty()) return std::puts("the page saved no figures"), 1;
  std::string list = library->front().URL;
  std::vector<double> totals, bridges;
  for (std::size_t at = 0; (at = list.find('[', at + 1)) != std::string::npos;) {
    double total = 0, millis = 0;
    std::sscanf(list.c_str() + at, "[%lf,%lf]", &total, &millis);
    totals.push_back(total);
    bridges.push_back(total - millis);
  }
  std::ranges::sort(totals);
  std::ranges::sort(bridges);
  std::printf(
      "2 MiB Result, %zu calls: round trip median %.1f ms (max %.1f), bridge share median %.1f ms "
      "(max %.1f)\n",
      totals.size(), totals[totals.size() / 2], totals.back(), bridges[bridges.size() / 2],
      bridges.back());

  // The sequential GETs against their floor: the same loop in a bare
  // WebKitGTK window answered at once over the same transport, and curl's
  // 1,000 requests to the same server over one connection.
  double sequential = 0;
  int answerBytes = 0;
  std::sscanf(library->back().URL.c_str(), "%lf %d", &sequential, &answerBytes);
  std::string bare = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bare_window";
  double echo = 0;
  if (FILE* window = popen((bare + " echo " + std::to_string(answerBytes)).c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, window)) echo = std::atof(line);
    pclose(window);
  }
  std::string urls = (folder.path() / "urls").string();
  {
    std::ofstream config(urls);
    for (int i = 0; i < 1000; ++i) {
      config << "url = \"" << server.url("/text/2") << "?n=" << i << "\"\noutput = /dev/null\n";
    }
  }
  auto begun = std::chrono::steady_clock::now();
  if (std::system(("curl -s -K " + urls).c_str()) != 0) return std::puts("curl failed"), 1;
  double curl =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
  std::printf(
      "1,000 sequential small GETs from a page: %.0f ms; floor %.0f ms (a bare window's 1,000 "
      "calls answered at once, %.0f ms, + curl's 1,000, %.0f ms): %.2fx (goal <= 1.25x)\n",
      sequential, echo + curl, echo, curl, sequential / (echo + curl));
  shutdown(**client);
  return 0;
}

}  // namespace
}  // namespace vantrel

int main() { return vantrel::run(); }

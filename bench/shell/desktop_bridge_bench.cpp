// The bridge round trip of a Result with a 2 MiB body in the desktop shell:
// a page of its own executes a GET of 2 MiB from a local server 20 times
// and times each call in the page; the bridge's share is the round trip
// less the exchange's own duration (Result.Millis). The page saves its
// figures as a request and closes the window.
#include <algorithm>
#include <cstdio>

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

std::string script(const std::string& url) {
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
await call('Save', [{Name: 'figures', Method: 'GET', URL: JSON.stringify(figures)}]);
window.close();
)";
  text.replace(text.find("URL_HERE"), 8, url);
  return text;
}

int run() {
  TemporaryFolder folder;
  TestServer server;
  MemoryKeychain keychain;
  auto client = openClient(folder.path(), keychain);
  if (!client) return std::puts(client.error().message().c_str()), 1;
  Bridge bridge(**client);
  std::string code = script(server.url("/text/2097152"));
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
  shutdown(**client);
  return 0;
}

}  // namespace
}  // namespace vantrel

int main() { return vantrel::run(); }

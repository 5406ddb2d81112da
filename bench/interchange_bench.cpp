// Import speed: the preview of a Postman collection of 10,000 requests
// (about 20 MB) into a plan, against an empty store.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "interchange/import.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

std::string largeCollection() {
  std::string text =
      R"({"info":{"name":"Large"},"variable":[{"key":"base","value":"https://h"}],"item":[)";
  for (int folder = 0; folder < 100; ++folder) {
    if (folder > 0) text += ",";
    text += R"({"name":"Folder )" + std::to_string(folder) + R"(","item":[)";
    for (int i = 0; i < 100; ++i) {
      if (i > 0) text += ",";
      text +=
          R"({"name":"Request )" + std::to_string(i) +
          R"(","request":{"method":"POST","url":{"raw":"{{base}}/items/:id?page=1",)"
          R"("query":[{"key":"page","value":"1"},{"key":"size","value":"50"}],)"
          R"("variable":[{"key":"id","value":"42"}]},"header":[{"key":"Accept","value":"*/*"},)"
          R"({"key":"X-Trace","value":"{{trace}}"},{"key":"Authorization","value":"Bearer x"}],)"
          R"("body":{"mode":"raw","raw":")" +
          std::string(1700, 'b') + R"("}}})";
    }
    text += "]}";
  }
  return text + "]}";
}

// Previews `text` against an empty store, once per iteration.
void previewEach(benchmark::State& state, const std::string& text, std::size_t requests) {
  testing::TemporaryFolder folder;
  auto store = std::move(Store::open(folder.path()).value());
  for (auto _ : state) {
    auto plan = previewImport(*store, text, "Postman", "Postman");
    if (!plan || plan->Requests.size() != requests) state.SkipWithError("preview failed");
    benchmark::DoNotOptimize(plan);
  }
  state.counters["document_MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_PreviewLargePostmanCollection(benchmark::State& state) {
  previewEach(state, largeCollection(), 10000);
}
BENCHMARK(BM_PreviewLargePostmanCollection)->Unit(benchmark::kMillisecond);

// The same preview of the file VANTREL_BENCH_COLLECTION names, which
// bench/page/bridge.mjs also previews through the bridge.
void BM_PreviewPostmanFile(benchmark::State& state) {
  const char* path = std::getenv("VANTREL_BENCH_COLLECTION");
  if (path == nullptr) return state.SkipWithError("set VANTREL_BENCH_COLLECTION");
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  previewEach(state, text, 10000);
}
BENCHMARK(BM_PreviewPostmanFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();

// A bridge call made in-process, as both shells hand it on once its bytes
// have arrived: the PreviewImport of the Postman collection that
// VANTREL_BENCH_COLLECTION names, its arguments read from the call's JSON
// and the plan written as its answer, freed pages given back as the shells
// do. bench/page/bridge.mjs holds the same call through the bridge against
// this plus a bare transport of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/json_writer.hpp"
#include "core/memory.hpp"
#include "prepare/keychain.hpp"
#include "shell/bridge.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

void BM_PreviewImportCall(benchmark::State& state) {
  const char* path = std::getenv("VANTREL_BENCH_COLLECTION");
  if (path == nullptr) return state.SkipWithError("set VANTREL_BENCH_COLLECTION");
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string body = R"({"id":"p","method":"PreviewImport","args":[)";
  appendJsonString(body, text);
  body += R"(,"Postman","Postman"]})";
  testing::TemporaryFolder folder;
  MemoryKeychain keychain;
  auto client = openClient(folder.path(), keychain);
  if (!client) return state.SkipWithError("cannot open a client");
  {
    Bridge bridge(**client);
    for (auto _ : state) {
      Bridge::Reply reply = bridge.handleCall(body);
      if (!reply.body.starts_with(R"({"value")")) state.SkipWithError("the call failed");
      if (reply.large) returnFreePagesSoon();
      benchmark::DoNotOptimize(reply);
    }
  }
  shutdown(**client);
}
BENCHMARK(BM_PreviewImportCall)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

// The heap as the program's main sets it.
int main(int argc, char** argv) {
  vantrel::returnLargeBlocks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

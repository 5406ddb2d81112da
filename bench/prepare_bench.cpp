// Preparation speed: expanding a 1 MiB body with 10,000 references, and
// streaming a 1 GiB file through the upload body next to `cat FILE >
// /dev/null` over the same file, with the growth of resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "prepare/payload.hpp"
#include "prepare/prepare.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

void BM_ExpandLargeBody(benchmark::State& state) {
  TextMap values;
  for (int i = 0; i < 100; ++i)
    values["var" + std::to_string(i)] = "value number " + std::to_string(i);
  std::string body;
  for (int i = 0; i < 10000; ++i) {
    body += "{{var" + std::to_string(i % 100) + "}}";
    body.append(90, 'x');
  }
  body.resize(1 << 20, 'y');
  Values environment = values;
  for (auto _ : state) {
    auto expanded = expand(body, environment);
    if (!expanded) state.SkipWithError(expanded.error().message().c_str());
    benchmark::DoNotOptimize(expanded);
  }
  state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ExpandLargeBody)->Unit(benchmark::kMillisecond);

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads a 1 GiB binary payload through the upload body as the HTTP client
// would, in 64 KiB reads. Reports MB/s, the same for cat, and the growth of
// resident memory.
void BM_StreamGibibyteUpload(benchmark::State& state) {
  testing::TemporaryFolder folder;
  auto path = folder.path() / "large.bin";
  {
    std::ofstream file(path, std::ios::binary);
    std::string block(1 << 20, 'z');
    for (int i = 0; i < 1024; ++i) file.write(block.data(), block.size());
  }
  Uploads uploads;
  Attachment attachment = selectFile(uploads, path).value();
  std::string cat = "cat '" + path.string() + "' > /dev/null";
  if (std::system(cat.c_str()) != 0) state.SkipWithError("cat failed");  // warms the page cache
  double ourSeconds = 0, catSeconds = 0;
  long growth = 0;
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(cat.c_str()) != 0) state.SkipWithError("cat failed");
    catSeconds += secondsSince(start);

    long before = testing::residentKib();
    start = std::chrono::steady_clock::now();
    HttpRequest request;
    auto attached =
        attach(request, Payload{.Mode = "binary", .Binary = attachment}, Preview::No, uploads);
    if (!attached) state.SkipWithError(attached.error().message().c_str());
    auto& body = std::get<UploadBody>(request.body);
    std::int64_t total = 0;
    while (auto got = body.read(buffer)) {
      if (*got == 0) break;
      total += *got;
    }
    ourSeconds += secondsSince(start);
    growth = std::max(growth, testing::residentKib() - before);
    if (total != attachment.Size) state.SkipWithError("short read");
  }
  double mebibytes = 1024.0 * state.iterations();
  state.counters["upload_MiB/s"] = mebibytes / ourSeconds;
  state.counters["cat_MiB/s"] = mebibytes / catSeconds;
  state.counters["rate_vs_cat"] = catSeconds / ourSeconds;
  state.counters["rss_growth_KiB"] = static_cast<double>(growth);
}
BENCHMARK(BM_StreamGibibyteUpload)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();

// Execution speed against a local server, each next to curl on the same
// URLs in the same run: a 200 MB body (and the growth of resident memory),
// 1,000 sequential small GETs over a kept-alive connection, and 100
// concurrent calls to a server that answers after one second; a 2 MiB JSON
// answer, whose strings are scanned for links, next to 2 MiB of text; and
// saving a held 1 GB answer next to curl writing it to a file, with the
// bytes each writes. Then the whole of a held 100 MB JSON body: its pretty
// form with the rows index, the raw rows index, a search and a JSONPath
// query, each reading the body from its file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "execute/body_filter.hpp"
#include "execute/download.hpp"
#include "execute/execute.hpp"
#include "execute/inspect.hpp"
#include "execute/testing/test_server.hpp"
#include "execute/whole_body.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The time includes starting the shell and the program. A command that fails ends the whole run,
// since a figure without its counterpart would mean nothing.
double timeCommand(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return seconds(start);
}

// What execute needs besides the request. It is kept in one object so that the answer a call
// leaves in downloads can be found there afterwards.
struct Sources {
  Uploads uploads;
  MemoryKeychain keychain;
  Credentials credentials;
  Downloads downloads;
  ExecutionSources get() { return {uploads, keychain, credentials, downloads, {}, {}}; }
};

Expected<Result> executeGet(Sources& sources, const std::string& url) {
  Request request;
  request.Method = "GET";
  request.URL = url;
  CallContext call;
  auto result = execute(call, {"Bench", TextMap{}}, VaultVariables::Refused, Sessions::Off, request,
                        {}, sources.get());
  // Drops the held body at once; otherwise the answers of a thousand calls would pile up. Callers
  // that time this function time the dropping too.
  if (result) sources.downloads.loadAndDelete(result->DownloadID);
  return result;
}

// Started on first use and shared by the benchmarks, which ask for their URLs before their timed
// loops begin.
testing::TestServer& server() {
  static testing::TestServer instance;
  return instance;
}

void BM_CaptureLargeBody(benchmark::State& state) {
  Sources sources;
  std::string url = server().url("/bytes/200000000");
  double ours = 0, curl = 0;
  long growth = 0;
  (void)executeGet(sources, url);  // warms the server and the connection
  for (auto _ : state) {
    // curl and execute take turns within each iteration, so a change in the machine's load affects
    // both.
    curl += timeCommand("curl -s -o /dev/null '" + url + "'");
    long before = testing::residentKib();
    auto start = Clock::now();
    auto result = executeGet(sources, url);
    ours += seconds(start);
    // Keeps the largest growth of any iteration. Memory is read after the call has returned, so
    // what was given back by then doesn't show.
    growth = std::max(growth, testing::residentKib() - before);
    if (!result || result->Bytes != 200000000) state.SkipWithError("capture failed");
  }
  // 200 MB an iteration: three iterations in 1.5 seconds give 400 MB/s.
  state.counters["execute_MB/s"] = 200.0 * state.iterations() / ours;
  state.counters["curl_MB/s"] = 200.0 * state.iterations() / curl;
  // Above 1 execute is the faster one; in the counters that divide our time by curl's, that is
  // below 1.
  state.counters["throughput_vs_curl"] = curl / ours;
  state.counters["rss_growth_KiB"] = static_cast<double>(growth);
}
BENCHMARK(BM_CaptureLargeBody)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ThousandSmallGets(benchmark::State& state) {
  Sources sources;
  std::string url = server().url("/text/64");
  double ours = 0, curl = 0;
  for (auto _ : state) {
    // curl expands the bracketed range to 1,000 URLs within one process and can reuse its
    // connection. The quotes keep the shell from reading the brackets as a file pattern.
    curl += timeCommand("curl -s '" + url + "?i=[1-1000]' > /dev/null");
    auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) {
      if (!executeGet(sources, url + "?i=" + std::to_string(i))) state.SkipWithError("get failed");
    }
    ours += seconds(start);
  }
  state.counters["execute_s"] = ours / state.iterations();
  state.counters["curl_s"] = curl / state.iterations();
  state.counters["time_vs_curl"] = ours / curl;
}
BENCHMARK(BM_ThousandSmallGets)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HundredConcurrentSlowCalls(benchmark::State& state) {
  Sources sources;
  std::string url = server().url("/sleep/1000");
  for (auto _ : state) {
    std::vector<std::jthread> calls;
    std::atomic<int> failures = 0;
    for (int i = 0; i < 100; ++i) {
      calls.emplace_back([&] {
        if (!executeGet(sources, url)) ++failures;
      });
    }
    // Joins all the threads, so failures is final when it is read and no call refers to it after
    // it has gone.
    calls.clear();
    if (failures > 0) state.SkipWithError("a call failed");
  }
}
// The measuring thread mostly waits, so its CPU time would say little. In real time, an iteration
// takes about one second if the calls overlap fully and 100 if they run one by one.
BENCHMARK(BM_HundredConcurrentSlowCalls)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Bytes this process has caused to be written to storage, from /proc.
double writtenBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0;
  // Each line is a key and a number. If the file can't be read or lacks the key, the result is 0.
  while (io >> key >> value) {
    if (key == "write_bytes:") return value;
  }
  return 0;
}

void BM_SaveLargeBody(benchmark::State& state) {
  Sources sources;
  testing::TemporaryFolder folder;
  std::string url = server().url("/bytes/1000000000");
  double ours = 0, curl = 0, written = 0;
  for (auto _ : state) {
    std::string theirs = (folder.path() / "curl.bin").string();
    // Both sides include a sync, so neither gains by leaving data in the page cache.
    curl += timeCommand("curl -s -o '" + theirs + "' '" + url + "' && sync '" + theirs + "'");
    Request request;
    request.Method = "GET";
    request.URL = url;
    CallContext call;
    // Calls execute directly, because executeGet would delete the held body that is to be saved.
    auto result = execute(call, {"Bench", TextMap{}}, VaultVariables::Refused, Sessions::Off,
                          request, {}, sources.get());
    if (!result) {
      state.SkipWithError("get failed");
      // SkipWithError doesn't leave the loop by itself, and the code below reads the result.
      break;
    }
    auto held = sources.downloads.load(result->DownloadID).value_or(nullptr);
    // The clock starts once the transfer is over, so this side measures only the save and its
    // sync, while curl's time includes its transfer.
    auto start = Clock::now();
    double before = writtenBytes();
    auto destination = folder.path() / "ours.bin";
    if (!held || !save(*held, call, destination)) state.SkipWithError("save failed");
    timeCommand("sync '" + destination.string() + "'");
    ours += seconds(start);
    written += writtenBytes() - before;
    // Lets go of the 1 GB answer before the next iteration fetches another.
    releaseResponse(sources.downloads, result->DownloadID);
  }
  state.counters["save_s"] = ours / state.iterations();
  state.counters["curl_to_file_s"] = curl / state.iterations();
  state.counters["save_vs_curl"] = ours / curl;
  // A value of 1 means that the whole body was written once.
  state.counters["save_written_GB"] = written / state.iterations() / 1e9;
}
BENCHMARK(BM_SaveLargeBody)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_JsonAgainstText(benchmark::State& state) {
  Sources sources;
  std::string json = server().url("/json/2097152");
  std::string text = server().url("/text/2097152");
  double jsonSeconds = 0, textSeconds = 0;
  (void)executeGet(sources, json);
  (void)executeGet(sources, text);
  for (auto _ : state) {
    auto start = Clock::now();
    if (!executeGet(sources, json)) state.SkipWithError("json failed");
    jsonSeconds += seconds(start);
    start = Clock::now();
    if (!executeGet(sources, text)) state.SkipWithError("text failed");
    textSeconds += seconds(start);
  }
  state.counters["json_ms"] = 1000 * jsonSeconds / state.iterations();
  state.counters["text_ms"] = 1000 * textSeconds / state.iterations();
  state.counters["json_vs_text"] = jsonSeconds / textSeconds;
}
BENCHMARK(BM_JsonAgainstText)->Unit(benchmark::kMillisecond)->Iterations(20);

// Looking for links in 2 MiB of JSON that has none: every string is read.
void BM_InspectJsonWithoutLinks(benchmark::State& state) {
  std::string json = "[";
  while (json.size() < 2 * 1048576) {
    json += R"({"id": 12345, "name": "Item \"quoted\" name", "tags": ["alpha", "beta"]},)";
  }
  json.back() = ']';
  HttpHeaders headers;
  headers.add("Content-Type", "application/json");
  for (auto _ : state) {
    Result result;
    result.Body = json;
    inspect(result, headers, "https://api.example/items", CallContext());
    benchmark::DoNotOptimize(result.Links);
  }
}
BENCHMARK(BM_InspectJsonWithoutLinks)->Unit(benchmark::kMillisecond);

// About 100 MB of JSON in one line, held as a capture holds it.
std::shared_ptr<HeldResponse> heldJson(Downloads& downloads) {
  // Sized so that an element with a five-digit number takes 1,986 bytes; 50,000 of them with their
  // commas come to about 99 MB.
  std::string text(1944, 'x');
  std::string body = "[";
  for (int i = 0; i < 50'000; ++i) {
    if (i > 0) body += ',';
    body += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) +
            R"(","text":")" + text + "\"}";
  }
  body += ']';
  // Goes the way of a received body: the sink takes the bytes, finish files them in downloads, and
  // the ID it puts in the result finds them again.
  BodySink sink;
  if (!sink.write(body)) std::abort();
  Result result;
  if (!sink.finish(HttpHeaders{}, result, downloads)) std::abort();
  return *downloads.load(result.DownloadID);
}

void prepareWhole(benchmark::State& state, bool pretty) {
  Downloads downloads;
  auto held = heldJson(downloads);
  for (auto _ : state) {
    // Made anew in each iteration, because a body that is already prepared would leave nothing to
    // measure.
    WholeBody body(held, pretty);
    CallContext call;
    // One call may do only part of the work, so it is repeated until the body reports that it is
    // ready.
    while (!body.prepare(call).value().Ready) {
    }
  }
  // Counts the bytes of the held body in both modes, not those of the longer pretty form.
  state.SetBytesProcessed(state.iterations() * held->size());
}

void BM_WholeBodyPretty(benchmark::State& state) { prepareWhole(state, true); }
BENCHMARK(BM_WholeBodyPretty)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WholeBodyRows(benchmark::State& state) { prepareWhole(state, false); }
BENCHMARK(BM_WholeBodyRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WholeBodySearch(benchmark::State& state) {
  Downloads downloads;
  auto held = heldJson(downloads);
  WholeBody body(held, false);
  CallContext call;
  // The rows index is finished before the timed loop, which then measures the search alone.
  while (!body.prepare(call).value().Ready) {
  }
  for (auto _ : state) {
    std::int64_t from = 0;
    while (true) {
      // This text stands only in the last element, so the search has to go through the whole body.
      // Each call covers a part and says where the next one starts.
      auto found = body.search(call, {"item 49999\"", false, false}, from, 100).value();
      if (found.Done) break;
      from = found.Next;
    }
  }
  state.SetBytesProcessed(state.iterations() * held->size());
}
BENCHMARK(BM_WholeBodySearch)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WholeBodyJsonPath(benchmark::State& state) {
  Downloads downloads;
  auto held = heldJson(downloads);
  CallContext call;
  for (auto _ : state) {
    // Every element has exactly one id, so any other count means that the query missed part of the
    // body.
    if (filterBody(call, *held, "$..id").value().Count != 50'000) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * held->size());
}
BENCHMARK(BM_WholeBodyJsonPath)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();

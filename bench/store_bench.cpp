// Store and record speed: Library over 10,000 stored requests next to the
// bare query it runs, the save of one request, and the stored JSON form of a
// request with a 2 MiB body in each direction.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/ids.hpp"
#include "core/json_reader.hpp"
#include "store/store.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

// A request of about 1 KB, like one a user keeps.
Request sampleRequest(int index) {
  Request request;
  request.Name =
      "Collection " + std::to_string(index % 20) + "/Folder/Request " + std::to_string(index);
  request.ID = newId();
  request.Method = "POST";
  request.URL = "https://api.example.com/v1/orders/:id/items?page={{page}}&limit=50";
  request.Headers = "Content-Type: application/json\nAccept: application/json\nX-Trace: {{trace}}";
  request.Notes = "Creates an item in the order; see the API guide for the fields.";
  request.Payload.emplace();
  request.Payload->Mode = "text";
  request.Payload->Format = "json";
  request.Fields.emplace();
  request.Fields->Path = TextMap{{"id", "{{order}}"}};
  request.Fields->Query = std::vector<DisabledRow>{{2, "debug=true"}};
  request.Body = R"({"sku":"A-100","quantity":2,"note":")" + std::string(560, 'n') + R"("})";
  return request;
}

class LibraryFile {
 public:
  // `collections` collections share the 10,000 requests evenly; 50
  // environments define the variables they use.
  explicit LibraryFile(int collections, int requests = 10000) {
    store_ = std::move(Store::open(folder_.path()).value());
    auto filled = store_->withConnection([=](SqliteDb& db) -> Expected<void> {
      TRY(db.execute("BEGIN"));
      SqliteStatement insert = TRY(db.prepare("INSERT INTO requests VALUES(?,?)"));
      for (int i = 0; i < requests; ++i) {
        Request request = sampleRequest(i);
        request.Name = "Collection " + std::to_string(i % collections) + "/Folder/Request " +
                       std::to_string(i);
        TRY(insert.bind(1, request.Name));
        TRY(insert.bind(2, toJson(request)));
        TRY(insert.run());
        TRY(insert.reset());
      }
      SqliteStatement environment = TRY(db.prepare("INSERT INTO environments VALUES(?,?)"));
      for (int i = 0; i < 50; ++i) {
        TRY(environment.bind(1, "Environment " + std::to_string(i)));
        TRY(environment.bind(2, toJson(TextMap{{"page", "1"}, {"trace", "{{page}}-t"}})));
        TRY(environment.run());
        TRY(environment.reset());
      }
      return db.execute("COMMIT");
    });
    if (!filled) std::abort();
  }
  Store& store() { return *store_; }
  std::filesystem::path file() const { return folder_.path() / "library.db"; }

 private:
  testing::TemporaryFolder folder_;
  std::unique_ptr<Store> store_;
};

LibraryFile& libraryFile() {
  static LibraryFile file(20);
  return file;
}

void BM_Library(benchmark::State& state) {
  Store& store = libraryFile().store();
  for (auto _ : state) {
    auto requests = store.library();
    if (!requests || requests->size() != 10000) state.SkipWithError("library failed");
    benchmark::DoNotOptimize(requests);
  }
}
BENCHMARK(BM_Library)->Unit(benchmark::kMillisecond);

// The same list as the JSON the bridge answers with.
void BM_LibraryJson(benchmark::State& state) {
  Store& store = libraryFile().store();
  for (auto _ : state) {
    auto json = store.libraryJson();
    if (!json) state.SkipWithError("library failed");
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_LibraryJson)->Unit(benchmark::kMillisecond);

LibraryFile& largeFile() {
  static LibraryFile file(20, 100000);
  return file;
}

// The check of every open, on a file of 100,000 requests (about 100 MB).
void BM_OpenCheck(benchmark::State& state) {
  LibraryFile& file = largeFile();
  for (auto _ : state) {
    auto db = SqliteDb::open(file.file());
    if (!db || !checkLibraryFile(*db, file.file())) state.SkipWithError("check failed");
    // The check's own connection closes in the background; one open at a
    // time, as the program opens its stores.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenCheck)->Unit(benchmark::kMillisecond);

// A whole open of the same file, as every start and command makes it: the
// check, the schema and the ID back-fill, which finds its rows by an index.
void BM_OpenStore(benchmark::State& state) {
  std::filesystem::path folder = largeFile().file().parent_path();
  for (auto _ : state) {
    auto store = Store::open(folder);
    if (!store) state.SkipWithError("open failed");
    state.PauseTiming();
    store->reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond);

void BM_BareSelect(benchmark::State& state) {
  Store& store = libraryFile().store();
  for (auto _ : state) {
    auto bytes = store.withConnection([](SqliteDb& db) -> Expected<std::size_t> {
      SqliteStatement select =
          TRY(db.prepare("SELECT data FROM requests ORDER BY name COLLATE NOCASE"));
      std::size_t total = 0;
      while (TRY(select.step())) total += select.text(0).size();
      return total;
    });
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BareSelect)->Unit(benchmark::kMillisecond);

void BM_RenameVariable(benchmark::State& state) {
  Store& store = libraryFile().store();
  bool renamed = false;
  for (auto _ : state) {
    auto done = renamed ? store.renameVariable("pageNumber", "page")
                        : store.renameVariable("page", "pageNumber");
    if (!done) state.SkipWithError(done.error().message().c_str());
    renamed = !renamed;
  }
  if (renamed) (void)store.renameVariable("pageNumber", "page");
}
BENCHMARK(BM_RenameVariable)->Unit(benchmark::kMillisecond);

void BM_DuplicateFolder(benchmark::State& state) {
  // Two collections of 5,000 requests each.
  static LibraryFile file(2);
  Store& store = file.store();
  for (auto _ : state) {
    auto done = store.duplicateFolder("Collection 0");
    if (!done) state.SkipWithError(done.error().message().c_str());
    state.PauseTiming();
    (void)store.withConnection([](SqliteDb& db) {
      return db.execute("DELETE FROM requests WHERE instr(name,'Collection 0 copy/')=1");
    });
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DuplicateFolder)->Unit(benchmark::kMillisecond);

// One request saved under a new name each time, into a store on disk.
void BM_SaveOne(benchmark::State& state) {
  testing::TemporaryFolder folder;
  auto store = Store::open(folder.path()).value();
  int index = 0;
  for (auto _ : state) {
    Request request = sampleRequest(index++);
    request.ID.clear();
    if (!store->save(request)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveOne)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

Request largeRequest() {
  Request request = sampleRequest(0);
  request.Body.assign(2 << 20, 'x');
  // Markup and non-ASCII text take the escaping paths now and then.
  for (std::size_t i = 0; i + 8 < request.Body.size(); i += 997)
    request.Body.replace(i, 8, "<\u00e9&>\n\"");
  return request;
}

void BM_WriteLargeRequest(benchmark::State& state) {
  Request request = largeRequest();
  for (auto _ : state) benchmark::DoNotOptimize(toJson(request));
  state.SetBytesProcessed(state.iterations() * request.Body.size());
}
BENCHMARK(BM_WriteLargeRequest);

void BM_ReadLargeRequest(benchmark::State& state) {
  Request request = largeRequest();
  std::string text = toJson(request);
  JsonReader reader;
  for (auto _ : state) {
    auto read = reader.read<Request>(text);
    if (!read || read->Body != request.Body) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(state.iterations() * request.Body.size());
}
BENCHMARK(BM_ReadLargeRequest);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();

// Import speed: the preview of a Postman collection of 10,000 requests
// (about 20 MB), also as a whole bridge call, and of an OpenAPI description
// of 2,000 operations (about 10 MB, as JSON and as YAML), into a plan,
// against an empty store.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/json_writer.hpp"
#include "core/memory.hpp"
#include "interchange/import.hpp"
#include "prepare/keychain.hpp"
#include "shell/bridge.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

// Builds 100 folders of 100 requests, the 10,000 that the benchmark passes to previewEach. A
// request takes roughly 2 KB, 1,700 bytes of it body, which makes about 20 MB in all.
std::string largeCollection() {
  std::string text =
      R"({"info":{"name":"Large"},"variable":[{"key":"base","value":"https://h"}],"item":[)";
  for (int folder = 0; folder < 100; ++folder) {
    // JSON allows no trailing comma, so the separator goes before each folder but the first; the
    // requests below do the same.
    if (folder > 0) text += ",";
    text += R"({"name":"Folder )" + std::to_string(folder) + R"(","item":[)";
    for (int i = 0; i < 100; ++i) {
      if (i > 0) text += ",";
      // Names repeat across folders: "Request 0" occurs once in each of the 100. The query list
      // also holds a size parameter that the raw URL lacks.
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

// 2,000 operations on 1,000 paths, each with parameters, a described body
// schema shared through $ref, and a long description; `yaml` writes it in
// block YAML instead of JSON.
std::string openApiDescription(bool yaml) {
  // Written into each of the 2,000 operations, this comes to 8.4 MB, the bulk of the document.
  std::string description(4200, 'd');
  std::string text;
  // Appends one of the two spellings of the same element. Only YAML gets the indent and newline,
  // since its nesting depends on them; the JSON pieces must bring their own commas and brackets,
  // so they only form a valid document in this order.
  auto line = [&](int indent, const std::string& yamlText, const std::string& jsonText) {
    text += yaml ? std::string(static_cast<std::size_t>(indent), ' ') + yamlText + "\n" : jsonText;
  };
  line(0, "openapi: 3.0.3", R"({"openapi":"3.0.3",)");
  line(0, "info: {title: Large}", R"("info":{"title":"Large"},)");
  line(0, "servers: [{url: 'https://large.example'}]",
       R"("servers":[{"url":"https://large.example"}],)");
  line(0, "paths:", R"("paths":{)");
  for (int path = 0; path < 1000; ++path) {
    std::string name = "/items" + std::to_string(path) + "/{id}";
    // Path 0 gives "/items0/{id}":{ and path 1 the same form with a comma in front.
    line(2, name + ":", (path ? "," : "") + std::string("\"") + name + "\":{");
    for (const char* method : {"get", "post"}) {
      // True for the second method of the pair, so it also decides the JSON comma between the two
      // operations.
      bool post = method[0] == 'p';
      line(4, std::string(method) + ":", std::string(post ? "," : "") + "\"" + method + "\":{");
      line(6, "tags: [items]", R"("tags":["items"],)");
      line(6, "summary: " + std::string(method) + " item " + std::to_string(path),
           R"("summary":")" + std::string(method) + " item " + std::to_string(path) + "\",");
      line(6, "description: " + description, R"("description":")" + description + "\",");
      line(6, "parameters:", R"("parameters":[)");
      line(8, "- {name: id, in: path, required: true, schema: {type: integer, example: 7}}",
           R"({"name":"id","in":"path","required":true,"schema":{"type":"integer","example":7}},)");
      line(8, "- {name: page, in: query, schema: {type: integer, default: 1}}",
           R"({"name":"page","in":"query","schema":{"type":"integer","default":1}}],)");
      // The body goes before the responses, so the comma ending its JSON piece always has a member
      // after it.
      if (post) {
        line(
            6,
            "requestBody: {content: {application/json: {schema: {$ref: "
            "'#/components/schemas/Item'}}}}",
            R"("requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/Item"}}}},)");
      }
      // The last member of an operation: no comma follows, and the third closing brace ends the
      // operation itself.
      line(6, "responses: {'200': {description: ok}}",
           R"("responses":{"200":{"description":"ok"}}})");
    }
    line(2, "", "}");
  }
  line(0, "components:", R"(},"components":{)");
  line(2, "schemas:", R"("schemas":{)");
  // The closing braces at the end of the JSON also end schemas, components and the root object.
  line(4,
       "Item: {type: object, properties: {name: {type: string, example: box}, "
       "size: {type: integer}, tags: {type: array, items: {type: string}}}}",
       R"("Item":{"type":"object","properties":{"name":{"type":"string","example":"box"},)"
       R"("size":{"type":"integer"},"tags":{"type":"array","items":{"type":"string"}}}}}}})");
  return text;
}

// Previews `text` from `source` beside an empty library, once per iteration.
void previewEach(benchmark::State& state, const std::string& text, std::size_t requests,
                 std::string_view source = "Postman") {
  const TakenNames taken;
  for (auto _ : state) {
    auto plan = previewImport(taken, text, source, source);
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
// bench/page/bridge.mjs also previews through the bridge; it holds
// VANTREL_BENCH_REQUESTS requests (10,000 unless given).
void BM_PreviewPostmanFile(benchmark::State& state) {
  const char* path = std::getenv("VANTREL_BENCH_COLLECTION");
  if (path == nullptr) return state.SkipWithError("set VANTREL_BENCH_COLLECTION");
  const char* requests = std::getenv("VANTREL_BENCH_REQUESTS");
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  previewEach(state, text, requests ? std::strtoul(requests, nullptr, 10) : 10000);
}
BENCHMARK(BM_PreviewPostmanFile)->Unit(benchmark::kMillisecond);

// The same preview as a bridge call made in-process, as both shells hand
// it on once its bytes have arrived: its arguments read from the call's
// JSON and the plan written as its answer, freed pages given back as the
// shells do. bench/page/bridge.mjs holds the call through the bridge
// against this.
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

void BM_PreviewOpenApiJson(benchmark::State& state) {
  previewEach(state, openApiDescription(false), 2000, "OpenAPI");
}
BENCHMARK(BM_PreviewOpenApiJson)->Unit(benchmark::kMillisecond);

void BM_PreviewOpenApiYaml(benchmark::State& state) {
  previewEach(state, openApiDescription(true), 2000, "OpenAPI");
}
BENCHMARK(BM_PreviewOpenApiYaml)->Unit(benchmark::kMillisecond);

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

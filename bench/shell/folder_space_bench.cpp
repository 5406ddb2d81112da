// A space of 10,000 requests kept in a folder, through the Client the
// window and the command line call: opening it with no index and with a
// current one, Library beside the same space in SQLite, a save, and an
// outside change of one file reaching Library. Prints one table.
//   build/release/bench/folder_space_bench [REQUESTS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/ids.hpp"
#include "interchange/folder_space.hpp"
#include "prepare/keychain.hpp"
#include "shell/client.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

double timed(int rounds, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    Clock::time_point start = Clock::now();
    work();
    times.push_back(msSince(start));
  }
  return median(times);
}

// About 1 KB each, 20 collections of two folders.
std::vector<Request> sampleLibrary(int count) {
  std::vector<Request> requests;
  for (int i = 0; i < count; ++i) {
    Request request;
    request.Name = "Collection " + std::to_string(i % 20) + "/Folder " + std::to_string(i % 2) +
                   "/Request " + std::to_string(i);
    request.ID = newId();
    request.Method = "POST";
    request.URL = "https://api.example.com/v1/orders/:id/items?page={{page}}&limit=50";
    request.Headers = "Content-Type: application/json\nAccept: application/json";
    request.Notes = "Creates an item in the order; see the API guide for the fields.";
    request.Body = R"({"sku":"A-100","quantity":2,"note":")" + std::string(560, 'n') + R"("})";
    requests.push_back(std::move(request));
  }
  return requests;
}

template <class T>
T must(Expected<T> value, const char* what) {
  if (!value) {
    std::fprintf(stderr, "%s: %s\n", what, value.error().message().c_str());
    std::exit(1);
  }
  return std::move(*value);
}

void must(Expected<void> done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "%s: %s\n", what, done.error().message().c_str());
    std::exit(1);
  }
}

void row(const char* measure, double value, const char* unit, const std::string& goal) {
  std::printf("| %-46s | %10.2f %-3s | %-38s |\n", measure, value, unit, goal.c_str());
}

int run(int count) {
  testing::TemporaryFolder data;
  testing::TemporaryFolder repository;
  MemoryKeychain keychain;
  std::vector<Request> library = sampleLibrary(count);
  must(writeFolder(repository.path(), library, {}), "write the folder");

  // No index: the folder read whole into a new one.
  auto client = must(openClient(data.path(), keychain), "open");
  Clock::time_point start = Clock::now();
  std::string id = must(client->openFolderSpace(repository.path(), "Team"), "open folder");
  Client* team = must(client->space(id), "space");
  must(team->Library(), "library");
  double noIndex = msSince(start);

  // A current index, in a new process's Client.
  shutdown(*client);
  client.reset();
  client = must(openClient(data.path(), keychain), "reopen");
  start = Clock::now();
  team = must(client->space(id), "space");
  must(team->Library(), "library");
  double current = msSince(start);

  std::string plainID = must(client->NameSpace("", "Plain"), "name");
  Client* plain = must(client->space(plainID), "plain");
  must(plain->ImportHTTPie({.Requests = library}), "import");
  double plainLibrary = timed(9, [&] { must(plain->Library(), "library"); });
  double folderLibrary = timed(9, [&] { must(team->Library(), "library"); });

  Request edited = library[count / 2];
  int round = 0;
  double save = timed(25, [&] {
    edited.URL = "https://api.example.com/v2/" + std::to_string(round++);
    must(team->Save(edited), "save");
  });
  double saveNew = timed(9, [&] {
    must(team->Save({.Name = "Collection 3/Folder 1/New " + std::to_string(round++),
                     .Method = "GET",
                     .URL = "https://a.example/"}),
         "save new");
  });
  // The program's own writes are no change from outside.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bool ownSeen = must(team->fresh(), "changed");
  must(team->Library(), "library");

  // One file changed as git would: a new file renamed over the old.
  std::filesystem::path file =
      repository.path() / "Collection 7" / "Folder 1" / ("Request " + std::to_string(7) + ".yaml");
  std::vector<double> outside;
  for (int i = 0; i < 5; ++i) {
    std::string url = "https://pulled.example/" + std::to_string(i);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::size_t at = text.find("URL: ");
    text.replace(at, text.find('\n', at) - at, "URL: \"" + url + "\"");
    std::filesystem::path temporary = file.string() + ".pull";
    std::ofstream(temporary) << text;
    start = Clock::now();
    std::filesystem::rename(temporary, file);
    for (;;) {
      if (must(team->fresh(), "changed")) {
        auto read = must(team->Library(), "library");
        auto found = std::ranges::find(read, "Collection 7/Folder 1/Request 7", &Request::Name);
        if (found != read.end() && found->URL == url) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    outside.push_back(msSince(start));
  }

  // The command line's whole process on the same folder, first with no
  // index, then with the one it made; beside it, a process that lists an
  // empty space.
  std::filesystem::path program =
      std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "backend" /
      "shell" / "vantrel";
  testing::TemporaryFolder commandData;
  auto command = [&](const std::string& operands) {
    std::string line = "XDG_CONFIG_HOME='" + commandData.path().string() +
                       "' VANTREL_KEYCHAIN=memory '" + program.string() + "' " + operands +
                       " >/dev/null";
    Clock::time_point began = Clock::now();
    if (std::system(line.c_str()) != 0) {
      std::fprintf(stderr, "failed: %s\n", line.c_str());
      std::exit(1);
    }
    return msSince(began);
  };
  std::string listFolder = "list --space '" + repository.path().string() + "'";
  double commandNoIndex = command(listFolder);
  double commandCurrent = timed(5, [&] { command(listFolder); });
  double commandEmpty = timed(5, [&] { command("list"); });

  std::printf("Folder space of %d requests (medians)\n", count);
  std::printf("| %-46s | %14s | %-38s |\n", "measure", "here", "goal");
  std::printf("|%s|%s|%s|\n", std::string(48, '-').c_str(), std::string(16, '-').c_str(),
              std::string(40, '-').c_str());
  row("open, no index", noIndex, "ms", "<= 1000 ms");
  row("open, current index", current, "ms", "<= 100 ms");
  row("Library, folder space", folderLibrary, "ms",
      "<= 1.5x SQLite: " + std::to_string(plainLibrary * 1.5).substr(0, 6) + " ms");
  row("Library, the same space in SQLite", plainLibrary, "ms", "(floor)");
  row("Save of a kept request", save, "ms", "<= 2 ms");
  row("Save of a new request", saveNew, "ms", "<= 2 ms");
  row("outside change of one file, in Library", median(outside), "ms",
      "<= 500 ms (+ the page's 500 ms poll)");
  row("vantrel list --space DIR, no index", commandNoIndex, "ms", "<= 1000 ms");
  row("vantrel list --space DIR, current index", commandCurrent, "ms",
      "<= 100 ms + " + std::to_string(commandEmpty).substr(0, 5) + " ms");
  row("vantrel list, an empty space", commandEmpty, "ms", "(floor)");
  std::printf("| %-46s | %14s | %-38s |\n", "own saves seen as outside changes",
              ownSeen ? "yes" : "no", "no");
  shutdown(*client);
  return 0;
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) { return vantrel::run(argc > 1 ? std::atoi(argv[1]) : 10000); }

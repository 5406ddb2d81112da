// The least a command can do to send a saved request with the program's
// libraries loaded: read the request's row from the library with one indexed
// query, make the same transfer with libcurl, and exit. Without a library it
// only makes the transfer. bench/cli/cli.mjs runs it beside the program.
//   send_floor URL [LIBRARY_FILE]
#include <curl/curl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>

namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

bool readRow(const char* file) {
  sqlite3* db = nullptr;
  bool found = false;
  if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data FROM requests WHERE name=?", -1, &statement, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(statement, 1, "bench/one", -1, SQLITE_STATIC);
      found = sqlite3_step(statement) == SQLITE_ROW;
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: send_floor URL [LIBRARY_FILE]\n", stderr);
    return 2;
  }
  if (argc > 2 && !readRow(argv[2])) {
    std::fputs("send_floor: no request named bench/one in the library\n", stderr);
    return 1;
  }
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, argv[1]);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  // As the program's commands end: without the libraries' clean-up at exit.
  std::fflush(nullptr);
  _exit(code == CURLE_OK ? 0 : 1);
}

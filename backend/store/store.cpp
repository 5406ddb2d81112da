#include "store/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/files.hpp"
#include "core/ids.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace vantrel {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS spaces(id TEXT PRIMARY KEY,name TEXT UNIQUE COLLATE NOCASE); "
    "CREATE TABLE IF NOT EXISTS environments(name TEXT PRIMARY KEY, data TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS requests(name TEXT PRIMARY KEY, data TEXT NOT NULL)";

// The rows that the back-fill below would change, kept by SQLite as rows are
// written, so that opening a store finds them without reading every row. The
// condition is the back-fill's own, which lets the planner use the index.
constexpr const char* kRowsWithoutIdIndex =
    "CREATE INDEX IF NOT EXISTS requests_without_id ON requests(name) "
    "WHERE coalesce(json_extract(data,'$.ID'),'')=''";

// The library's order, kept as rows are written, so that listing it walks
// the index instead of sorting every row.
constexpr const char* kLibraryOrderIndex =
    "CREATE INDEX IF NOT EXISTS requests_in_library_order ON requests(name COLLATE NOCASE)";

constexpr std::string_view kAnyRowWithoutId =
    "SELECT 1 FROM requests WHERE coalesce(json_extract(data,'$.ID'),'')='' LIMIT 1";
constexpr const char* kBackfillIds =
    "UPDATE requests SET data=json_set(data,'$.ID',lower(hex(randomblob(16)))) "
    "WHERE coalesce(json_extract(data,'$.ID'),'')=''";

// A request saved again under its name keeps its ID. The ID is read before
// the write, so that SQLite never parses the new document, which may be
// tens of megabytes.
constexpr std::string_view kSavedID = "SELECT json_extract(data,'$.ID') FROM requests WHERE name=?";
constexpr std::string_view kUpsertRequest =
    "INSERT INTO requests(name,data) VALUES(?,?) ON CONFLICT(name) DO UPDATE SET "
    "data=excluded.data";

// The columns the store reads from each of its tables. The last two are
// made by their first write (settings.cpp): a store that never used them
// keeps the three tables it was made with.
constexpr std::pair<std::string_view, std::array<std::string_view, 2>> kTables[] = {
    {"spaces", {"id", "name"}},     {"environments", {"name", "data"}},
    {"requests", {"name", "data"}}, {"client_certificates", {"origin", "data"}},
    {"settings", {"name", "data"}},
};

constexpr std::string_view kSchemaObjects =
    "SELECT name, type='table' FROM sqlite_schema WHERE type IN ('table','index')";

// Refuses a database of another program before anything is written to it:
// one that has tables but none of ours, or ours without the columns read.
// Gives the names of the file's tables and indexes. `objects` is the
// statement above; the columns are looked up in the schema SQLite has
// already read, which costs no statement.
Expected<std::vector<std::string>> checkOwnTables(SqliteDb& db, SqliteStatement& objects) {
  std::vector<std::string> names;
  bool anyTable = false, anyOwn = false;
  while (TRY(objects.step())) {
    std::string_view name = objects.text(0);
    names.emplace_back(name);
    if (objects.integer(1) == 0) continue;
    anyTable = true;
    for (const auto& [table, columns] : kTables) {
      if (name != table) continue;
      for (std::string_view column : columns) {
        if (!db.hasColumn(table, column)) return fail("it is a database of another program");
      }
      anyOwn = true;
    }
  }
  if (anyTable && !anyOwn) return fail("it is a database of another program");
  return names;
}

// Reads every page of each table's tree: damage to any of them shows here
// rather than in the middle of later work. No row is decoded. One statement
// counts each table once through its own tree and once through its smallest
// index.
Expected<void> countPages(SqliteDb& db, const std::vector<std::string>& names) {
  std::string sql = "SELECT 0";
  for (const auto& [table, columns] : kTables) {
    if (std::ranges::find(names, table) == names.end()) continue;
    std::string name(table);
    sql += ",(SELECT count(*) FROM " + name + " NOT INDEXED),(SELECT count(*) FROM " + name + ")";
  }
  if (sql == "SELECT 0") return {};
  SqliteStatement count = TRY(db.prepare(sql));
  return count.run();
}

// A small file is read on the store's own connection. A large one is read
// mapped, on a connection of the check's own: unmapping a large file costs
// as much as reading it, so that connection closes in the background.
constexpr std::uintmax_t kMappedCheckBytes = 4 << 20;
Expected<void> checkPages(SqliteDb& db, const std::filesystem::path& file,
                          const std::vector<std::string>& names) {
  std::error_code error;
  if (std::filesystem::file_size(file, error) <= kMappedCheckBytes && !error)
    return countPages(db, names);
  SqliteDb check = TRY(SqliteDb::open(file));
  auto checked = [&]() -> Expected<void> {
    TRY(check.execute("PRAGMA mmap_size=1073741824"));
    return countPages(check, names);
  }();
  std::thread([closing = std::move(check)]() mutable { closing.close(); }).detach();
  return checked;
}

// The stamps of the library file and of its log. A log that holds nothing
// (missing or empty, as every other SQLite program leaves it when it
// closes) counts as one; the log's time of change is left out, since SQLite
// run as root gives the log its owner again at every open.
std::string checkStamp(const std::filesystem::path& file) {
  std::string stamp = fileStamp(file.string(), true).value_or("-");
  auto log = fileStamp(file.string() + "-wal");
  return stamp + '\n' + (log && !log->starts_with("0 ") ? *log : "-");
}

Error cannotOpen(const std::filesystem::path& file, std::string_view why, Error cause) {
  return Error::wrap("Cannot open " + file.string() + std::string(why), std::move(cause));
}

Error systemError(std::string_view operation, const std::filesystem::path& path, int code) {
  return Error(std::string(operation) + " " + path.string() + ": " + std::strerror(code));
}

}  // namespace

Expected<void> makeFolders(const std::filesystem::path& folder) {
  std::filesystem::path path;
  for (const auto& part : folder) {
    path /= part;
    if (::mkdir(path.c_str(), 0700) == 0) continue;
    int code = errno;
    struct stat info;
    if (code == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return fail(systemError("mkdir", path, code == EEXIST ? ENOTDIR : code));
  }
  return {};
}

Expected<std::unique_ptr<Store>> Store::open(const std::filesystem::path& folder) {
  TRY(makeFolders(folder));
  std::filesystem::path file = folder / "library.db";
  auto opened = SqliteDb::open(file);
  if (!opened) return fail(cannotOpen(file, ": ", opened.error()));
  SqliteDb db = std::move(*opened);
  // A file and log as the last whole check found them are not read through
  // again: a copy, a restore or any other write from outside moves their
  // time of change. Taken before the check, so that a change during it
  // leaves a stamp that no longer matches.
  std::string stamp = checkStamp(file);
  std::string checkedFile = file.string() + "-checked";
  bool unchanged = readCappedFile(checkedFile, 1024, "").value_or("") == stamp;
  std::vector<std::string> names = TRY(checkLibraryFile(db, file, !unchanged));
  if (!unchanged) (void)replaceFile(checkedFile, stamp);
  // A write-ahead log synced only at checkpoints: a save that has answered
  // is in the log, which the system keeps when the program dies, and each
  // save costs one write instead of four syncs. Only a power loss can take
  // back the last saves, and never damages the file.
  TRY(db.execute("PRAGMA journal_mode=WAL"));
  TRY(db.execute("PRAGMA synchronous=NORMAL"));
  // A kept log is emptied to this size at each checkpoint.
  TRY(db.execute("PRAGMA journal_size_limit=0"));
  db.keepLogFiles();
  // Each statement of the schema costs a parse: a command that opens a
  // made library runs none of them.
  auto has = [&](std::string_view name) { return std::ranges::find(names, name) != names.end(); };
  if (!has("spaces") || !has("environments") || !has("requests")) TRY(db.execute(kSchema));
  if (!has("requests_without_id")) TRY(db.execute(kRowsWithoutIdIndex));
  if (!has("requests_in_library_order")) TRY(db.execute(kLibraryOrderIndex));
  // Rows read in the library's order lie all over the file: read where
  // they are mapped rather than copied in a call for each page.
  TRY(db.execute("PRAGMA mmap_size=268435456"));
  // Read first: an UPDATE that changes nothing still takes the write lock.
  SqliteStatement withoutId = TRY(db.prepare(kAnyRowWithoutId));
  if (TRY(withoutId.step())) TRY(db.execute(kBackfillIds));
  withoutId = {};
  return std::unique_ptr<Store>(new Store(std::move(db)));
}

Expected<std::vector<std::string>> checkLibraryFile(SqliteDb& db, const std::filesystem::path& file,
                                                    bool pages) {
  // The first read of a file that is no database at all fails here, and
  // keeps SQLite's own words.
  SqliteStatement objects = TRY(db.prepare(kSchemaObjects));
  auto names = checkOwnTables(db, objects);
  if (!names) return fail(cannotOpen(file, ": ", names.error()));
  if (!pages) return names;
  if (auto read = checkPages(db, file, *names); !read) {
    return fail(
        cannotOpen(file, ". The file is damaged; restore it from a backup: ", read.error()));
  }
  return names;
}

void Store::close() {
  std::lock_guard lock(mutex_);
  db_.close();
}

Expected<Request> Store::save(Request request) {
  request.Name = std::string(trimSpace(request.Name));
  if (request.Name.empty()) return fail("Enter a request name");
  TRY(transaction([&](SqliteDb& db) -> Expected<void> {
    {
      SqliteStatement saved = TRY(db.prepare(kSavedID));
      TRY(saved.bind(1, request.Name));
      request.ID = TRY(saved.step()) ? std::string(saved.text(0)) : "";
    }
    if (request.ID.empty()) request.ID = newId();
    std::string json = toJson(request);
    SqliteStatement statement = TRY(db.prepare(kUpsertRequest));
    TRY(statement.bind(1, request.Name));
    TRY(statement.bindKept(2, json));
    return statement.run();
  }));
  return request;
}

Expected<std::vector<Request>> Store::library() {
  return withConnection([&](SqliteDb& db) -> Expected<std::vector<Request>> {
    SqliteStatement statement =
        TRY(db.prepare("SELECT data FROM requests ORDER BY name COLLATE NOCASE"));
    JsonReader reader;
    std::vector<Request> requests;
    while (TRY(statement.step())) requests.push_back(TRY(reader.read<Request>(statement.text(0))));
    return requests;
  });
}

Expected<std::optional<Request>> Store::request(std::string_view name) {
  return withConnection([&](SqliteDb& db) -> Expected<std::optional<Request>> {
    SqliteStatement statement = TRY(db.prepare("SELECT data FROM requests WHERE name=?"));
    TRY(statement.bind(1, name));
    if (!TRY(statement.step())) return std::nullopt;
    return TRY(JsonReader().read<Request>(statement.text(0)));
  });
}

Expected<std::set<std::string, std::less<>>> Store::takenNames() {
  return withConnection([&](SqliteDb& db) -> Expected<std::set<std::string, std::less<>>> {
    SqliteStatement statement =
        TRY(db.prepare("SELECT name FROM requests UNION SELECT name FROM environments"));
    std::set<std::string, std::less<>> names;
    while (TRY(statement.step())) names.emplace(statement.text(0));
    return names;
  });
}

Expected<std::vector<std::string>> Store::namesUnder(std::string_view folder) {
  return withConnection([&](SqliteDb& db) -> Expected<std::vector<std::string>> {
    SqliteStatement statement =
        TRY(db.prepare(folder.empty() ? "SELECT name FROM requests ORDER BY name COLLATE NOCASE"
                                      : "SELECT name FROM requests WHERE name>=?1||'/' AND "
                                        "name<?1||'0' ORDER BY name COLLATE NOCASE"));
    if (!folder.empty()) TRY(statement.bind(1, folder));
    std::vector<std::string> names;
    while (TRY(statement.step())) names.emplace_back(statement.text(0));
    return names;
  });
}

Expected<std::vector<std::pair<std::string, std::string>>> Store::requestIDs() {
  return withConnection(
      [&](SqliteDb& db) -> Expected<std::vector<std::pair<std::string, std::string>>> {
        SqliteStatement statement = TRY(db.prepare(
            "SELECT name,json_extract(data,'$.ID') FROM requests ORDER BY name COLLATE NOCASE"));
        std::vector<std::pair<std::string, std::string>> ids;
        while (TRY(statement.step())) ids.emplace_back(statement.text(0), statement.text(1));
        return ids;
      });
}

Expected<std::vector<Request>> Store::requestsUnder(std::string_view folder) {
  return withConnection([&](SqliteDb& db) -> Expected<std::vector<Request>> {
    // Names from "folder/" up to "folder0", "0" following "/": a range of
    // the name index, in byte order, as names compare.
    SqliteStatement statement =
        TRY(db.prepare("SELECT data FROM requests WHERE name>=?1||'/' AND name<?1||'0' "
                       "ORDER BY name COLLATE NOCASE"));
    TRY(statement.bind(1, folder));
    JsonReader reader;
    std::vector<Request> requests;
    while (TRY(statement.step())) requests.push_back(TRY(reader.read<Request>(statement.text(0))));
    return requests;
  });
}

Expected<JsonText> Store::libraryJson() {
  return withConnection([&](SqliteDb& db) -> Expected<JsonText> {
    SqliteStatement statement =
        TRY(db.prepare("SELECT data FROM requests ORDER BY name COLLATE NOCASE"));
    StoredFormCheck check;
    JsonReader reader;
    JsonText json{"["};
    while (TRY(statement.step())) {
      std::string_view row = statement.text(0);
      if (json.text.size() > 1) json.text += ',';
      if (check.matches<Request>(row)) {
        json.text += row;
      } else {
        json.text += toJson(TRY(reader.read<Request>(row)));
      }
    }
    json.text += ']';
    return json;
  });
}

Expected<void> Store::moveRequest(std::string_view id, std::string_view name) {
  name = trimSpace(name);
  if (id.empty() || name.empty()) return fail("Select a saved request and enter its new path");
  return withConnection([&](SqliteDb& db) -> Expected<void> {
    SqliteStatement statement =
        TRY(db.prepare("UPDATE requests SET name=?,data=json_set(data,'$.Name',?) "
                       "WHERE json_extract(data,'$.ID')=?"));
    TRY(statement.bind(1, name));
    TRY(statement.bind(2, name));
    TRY(statement.bind(3, id));
    if (auto done = statement.run(); !done) {
      return fail(Error::wrap("Cannot move request. Check the destination name: ", done.error()));
    }
    if (db.changes() != 1) return fail("Request no longer exists");
    return {};
  });
}

Expected<void> Store::deleteRequest(std::string_view name) {
  return withConnection([&](SqliteDb& db) -> Expected<void> {
    SqliteStatement statement = TRY(db.prepare("DELETE FROM requests WHERE name=?"));
    TRY(statement.bind(1, name));
    return statement.run();
  });
}

}  // namespace vantrel

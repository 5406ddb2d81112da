// One store: the SQLite file "library.db" of the personal store or of a
// space, holding saved requests and environments as JSON documents keyed by
// name. Nothing is cached; every call reads the database. The store has one
// connection, and its lock makes statements (and transactions) run one after
// another.
//
//   auto store = TRY(Store::open(dataFolder));
//   Request saved = TRY(store->save(draft));
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "store/sqlite.hpp"

namespace vantrel {

class Store {
 public:
  // Creates `folder` (0700, with missing parents), opens "library.db" in it,
  // creates missing tables and gives every stored request without an ID a
  // 32-digit hexadecimal one. On failure nothing stays open.
  static Expected<std::unique_ptr<Store>> open(const std::filesystem::path& folder);

  // Stores `request` under its trimmed name with a fresh ID, or replaces the
  // request of that name keeping its ID; returns what was stored.
  Expected<Request> save(Request request);
  // Every saved request, by name without regard to ASCII letter case.
  Expected<std::vector<Request>> library();
  // The names of every saved request and environment: what an import
  // beside them must not take.
  Expected<std::set<std::string, std::less<>>> takenNames();
  // The saved request named exactly `name`, if there is one.
  Expected<std::optional<Request>> request(std::string_view name);
  // The saved requests inside `folder` (a collection or folder path), in
  // the order of library().
  Expected<std::vector<Request>> requestsUnder(std::string_view folder);
  // The names of those requests ("" for every one), in the same order.
  Expected<std::vector<std::string>> namesUnder(std::string_view folder);
  // Every request's name and ID, in the order of library().
  Expected<std::vector<std::pair<std::string, std::string>>> requestIDs();
  // The same list as JSON, with rows already in the stored form handed on
  // without being read and written again.
  Expected<JsonText> libraryJson();
  // Renames the saved request with `id` to `name` (trimmed).
  Expected<void> moveRequest(std::string_view id, std::string_view name);
  // Removes the saved request named exactly `name`; a missing name is no error.
  Expected<void> deleteRequest(std::string_view name);

  // Folders (folders.cpp): a folder is the shared prefix of request names.
  // Moves every request inside `from` to `to`, all or none.
  Expected<void> moveFolder(std::string_view from, std::string_view to);
  // Copies the folder beside itself as "<folder> copy".
  Expected<void> duplicateFolder(std::string_view folder);

  // Environments (environments.cpp), in byte order of their names.
  Expected<std::vector<Environment>> environments();
  Expected<void> saveEnvironment(const Environment& environment);
  Expected<void> deleteEnvironment(std::string_view name);
  // Renames a variable in every environment and every reference to it, in
  // one transaction. The names are checked first with checkVariableRename.
  Expected<void> renameVariable(std::string_view from, std::string_view to);

  // Stores the plan's requests (with fresh IDs) and environments in one
  // transaction; a name that exists already fails it whole (import.cpp).
  Expected<void> importPlan(const ImportPlan& plan);
  // Makes the store hold exactly these requests (keeping their IDs; an
  // empty one gets a fresh ID) and environments, in one transaction: the
  // store as the index of a folder read again.
  Expected<void> replaceAll(const std::vector<Request>& requests,
                            const std::vector<Environment>& environments);
  // The same for a few: these requests and environments stored as given
  // (by name, keeping their IDs), and those named in `gone` removed.
  Expected<void> replaceSome(const std::vector<Request>& requests,
                             const std::vector<std::string>& goneRequests,
                             const std::vector<Environment>& environments,
                             const std::vector<std::string>& goneEnvironments);

  // The backup archive of this store (backup.cpp).
  Expected<std::string> backupBytes();

  // Spaces (spaces.cpp): rows of the personal store only.
  // Space ID to name, without the personal space.
  Expected<std::map<std::string, std::string>> spaces();
  // Creates a space (empty ID) or renames one; returns its ID.
  Expected<std::string> nameSpace(std::string_view id, std::string_view name);
  Expected<bool> hasSpace(std::string_view id);

  // Client certificates by origin ("https://" and host with port), kept
  // across runs (settings.cpp).
  Expected<std::optional<ClientCertificate>> clientCertificate(std::string_view origin);
  Expected<void> setClientCertificate(std::string_view origin, const ClientCertificate& chosen);
  Expected<void> forgetClientCertificate(std::string_view origin);
  // The OAuth 2.0 settings of a collection (its top folder), if it has any;
  // none forgets them.
  Expected<std::optional<OAuthSettings>> collectionOAuth(std::string_view collection);
  Expected<void> setCollectionOAuth(std::string_view collection,
                                    const std::optional<OAuthSettings>& settings);
  // A setting's JSON by name, and a new one (none removes it); the table
  // is made by the first write.
  Expected<std::optional<std::string>> setting(std::string_view name);
  Expected<void> setSetting(std::string_view name, const std::optional<std::string>& json);
  // The folder whose files this store indexes, for a space kept in a
  // folder; empty for any other. The personal store keeps each such
  // space's folder too, under its ID, so that a lost index is made again
  // (settings.cpp).
  Expected<std::string> folder(std::string_view space = "");
  Expected<void> setFolder(std::string_view folder, std::string_view space = "");
  // The space's proxy; the system's when none was chosen.
  Expected<ProxySettings> proxy();
  Expected<void> setProxy(const ProxySettings& settings);

  // Runs `work(SqliteDb&)` alone on the connection.
  template <class Work>
  auto withConnection(Work&& work) -> decltype(work(std::declval<SqliteDb&>())) {
    std::lock_guard lock(mutex_);
    if (!db_.isOpen()) return fail(kClosed);
    return work(db_);
  }

  // Runs `work(SqliteDb&)` in one transaction on the connection: committed
  // when it succeeds, rolled back when it or the commit fails. It takes the
  // write lock first (waiting for another writer as a save does), since a
  // read that must then become a write fails at once once another
  // connection has written.
  template <class Work>
  Expected<void> transaction(Work&& work) {
    return withConnection([&](SqliteDb& db) -> Expected<void> {
      TRY(db.execute("BEGIN IMMEDIATE"));
      Expected<void> done = work(db);
      if (done) done = db.execute("COMMIT");
      if (!done) (void)db.execute("ROLLBACK");
      return done;
    });
  }

  // Closes the connection; later calls fail.
  void close();

  static constexpr const char* kClosed = "The store is closed";

 private:
  explicit Store(SqliteDb db) : db_(std::move(db)) {}

  std::mutex mutex_;
  SqliteDb db_;
};

// Whether the store has made the table `name` (some are made by their first write).
Expected<bool> hasTable(SqliteDb& db, std::string_view name);

// Fails unless `to` is a name that a variable `from` may be renamed to.
Expected<void> checkVariableRename(std::string_view from, std::string_view to);

// What Store::open checks before it writes to `file`: that the database is
// no other program's, and (with `pages`) that every page of its tables'
// trees can be read. Gives the names of the file's tables and indexes.
Expected<std::vector<std::string>> checkLibraryFile(SqliteDb& db, const std::filesystem::path& file,
                                                    bool pages = true);

// Creates `folder` and its missing parents with the permission bits 0700;
// folders that exist keep their bits.
Expected<void> makeFolders(const std::filesystem::path& folder);

}  // namespace vantrel

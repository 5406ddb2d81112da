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
#include <memory>
#include <mutex>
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
  // Renames the saved request with `id` to `name` (trimmed).
  Expected<void> moveRequest(std::string_view id, std::string_view name);
  // Removes the saved request named exactly `name`; a missing name is no error.
  Expected<void> deleteRequest(std::string_view name);

  // Runs `work(SqliteDb&)` alone on the connection.
  template <class Work>
  auto withConnection(Work&& work) -> decltype(work(std::declval<SqliteDb&>())) {
    std::lock_guard lock(mutex_);
    if (!db_.isOpen()) return fail(kClosed);
    return work(db_);
  }

  // Closes the connection; later calls fail.
  void close();

  static constexpr const char* kClosed = "The store is closed";

 private:
  explicit Store(SqliteDb db) : db_(std::move(db)) {}

  std::mutex mutex_;
  SqliteDb db_;
};

// Creates `folder` and its missing parents with the permission bits 0700;
// folders that exist keep their bits.
Expected<void> makeFolders(const std::filesystem::path& folder);

}  // namespace vantrel

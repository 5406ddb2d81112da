// Move-only owners of SQLite handles. Errors carry SQLite's own message, so
// the page shows the database's words unchanged.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace vantrel {

class SqliteStatement {
 public:
  SqliteStatement() = default;
  SqliteStatement(SqliteStatement&& other) noexcept
      : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  ~SqliteStatement();

  // Binds text to the 1-based parameter `index`; SQLite copies it.
  Expected<void> bind(int index, std::string_view text);
  // Binds text that outlives the statement, which reads it in place: no
  // copy of a large document.
  Expected<void> bindKept(int index, std::string_view text);
  // Runs one step: true when a row is ready, false when the statement is done.
  Expected<bool> step();
  // Runs the statement to its end, ignoring any rows.
  Expected<void> run();
  Expected<void> reset();
  // Text of a column of the current row; valid until the next step.
  std::string_view text(int column) const;
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  friend class SqliteDb;
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteDb {
 public:
  static Expected<SqliteDb> open(const std::filesystem::path& file);

  SqliteDb() = default;
  SqliteDb(SqliteDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  SqliteDb& operator=(SqliteDb&& other) noexcept;
  ~SqliteDb() { close(); }

  bool isOpen() const { return db_ != nullptr; }
  void close();

  // Runs one or more statements separated by semicolons.
  Expected<void> execute(const char* sql);
  Expected<SqliteStatement> prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  // Whether `table` of the main database has `column`, read from the
  // schema the connection has loaded.
  bool hasColumn(std::string_view table, std::string_view column) const;
  // The write-ahead log and its index stay when the last connection
  // closes (checkpointed and emptied), so that the next one, often a
  // command that only reads, neither makes nor removes them.
  void keepLogFiles();

 private:
  explicit SqliteDb(sqlite3* db) : db_(db) {}

  sqlite3* db_ = nullptr;
};

// The last error of a connection as an Error with SQLite's message.
Error sqliteError(sqlite3* db);

}  // namespace vantrel

#include "store/sqlite.hpp"

namespace vantrel {

Error sqliteError(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

namespace {

Expected<void> bindText(sqlite3* db, sqlite3_stmt* statement, int index, std::string_view text,
                        sqlite3_destructor_type keeping) {
  if (sqlite3_bind_text64(statement, index, text.data(), text.size(), keeping, SQLITE_UTF8) !=
      SQLITE_OK) {
    return fail(sqliteError(db));
  }
  return {};
}

}  // namespace

Expected<void> SqliteStatement::bind(int index, std::string_view text) {
  return bindText(db_, statement_, index, text, SQLITE_TRANSIENT);
}

Expected<void> SqliteStatement::bindKept(int index, std::string_view text) {
  return bindText(db_, statement_, index, text, SQLITE_STATIC);
}

Expected<bool> SqliteStatement::step() {
  switch (sqlite3_step(statement_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return fail(sqliteError(db_));
  }
}

Expected<void> SqliteStatement::run() {
  // A write with RETURNING yields rows before it is done, so one step is not enough.
  while (TRY(step())) {
  }
  return {};
}

Expected<void> SqliteStatement::reset() {
  if (sqlite3_reset(statement_) != SQLITE_OK) return fail(sqliteError(db_));
  return {};
}

std::string_view SqliteStatement::text(int column) const {
  // Asked for before the byte count, since this call may convert the value to UTF-8 and change its
  // length. SQL NULL gives a null pointer and so an empty view.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

Expected<SqliteDb> SqliteDb::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // The store serialises its statements with its own lock.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int status = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  // Taken over before the status is tested, because a failed open usually still gives a handle
  // that must be closed.
  SqliteDb owner(db);
  if (status != SQLITE_OK) {
    // Without a handle there is no connection to ask, so the message comes from the status code.
    if (db == nullptr) return fail(sqlite3_errstr(status));
    return fail(sqliteError(db));
  }
  // Another running copy of the program may hold a write lock for a moment.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_extended_result_codes(db, 1);
  return owner;
}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

bool SqliteDb::hasColumn(std::string_view table, std::string_view column) const {
  std::string name(table), field(column);
  return sqlite3_table_column_metadata(db_, "main", name.c_str(), field.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr) == SQLITE_OK;
}

void SqliteDb::keepLogFiles() {
  int keep = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
}

void SqliteDb::close() {
  // Statements are owned by their callers and finalised before this runs.
  sqlite3_close_v2(std::exchange(db_, nullptr));
}

Expected<void> SqliteDb::execute(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqliteError(db_));
  return {};
}

Expected<SqliteStatement> SqliteDb::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The length is passed because a view need not end in a null byte. Only the first statement in
  // the text is compiled, unlike in execute.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    return fail(sqliteError(db_));
  }
  return SqliteStatement(db_, statement);
}

}  // namespace vantrel

// Folders have no rows: a request is inside folder F when its name begins
// with F followed by "/", tested with instr(...)=1, a literal prefix test.
#include "store/store.hpp"

namespace vantrel {
namespace {

// EXISTS yields one row, 0 or 1, so pathTaken needs only a single step.
constexpr std::string_view kPathTaken =
    "SELECT EXISTS(SELECT 1 FROM requests WHERE name=?1 OR instr(name,?1||'/')=1)";

// Whether a request is named `path` or lies inside it.
Expected<bool> pathTaken(SqliteDb& db, std::string_view path) {
  SqliteStatement statement = TRY(db.prepare(kPathTaken));
  TRY(statement.bind(1, path));
  TRY(statement.step());
  return statement.text(0) == "1";
}

// A name equal to the folder is not inside it. The size test comes first so that reading
// name[folder.size()] stays in range.
bool startsWithFolder(std::string_view name, std::string_view folder) {
  return name.size() > folder.size() && name.starts_with(folder) && name[folder.size()] == '/';
}

}  // namespace

Expected<void> Store::moveFolder(std::string_view from, std::string_view to) {
  if (from.empty() || to.empty() || from == to || startsWithFolder(to, from)) {
    return fail("Choose a different parent folder");
  }
  return transaction([&](SqliteDb& db) -> Expected<void> {
    if (TRY(pathTaken(db, to))) return fail("A collection or request already uses this path");
    SqliteStatement move =
        TRY(db.prepare("UPDATE requests SET name=?1||substr(name,length(?2)+1), "
                       "data=json_set(data,'$.Name',?1||substr(name,length(?2)+1)) "
                       "WHERE instr(name,?2||'/')=1"));
    TRY(move.bind(1, to));
    TRY(move.bind(2, from));
    TRY(move.run());
    if (db.changes() == 0) return fail("Folder no longer exists");
    // A collection's sign-in settings move with it.
    if (from.find('/') == std::string_view::npos) {
      if (TRY(hasTable(db, "settings"))) {
        SqliteStatement rename = TRY(db.prepare(
            "UPDATE OR REPLACE settings SET name='oauth2 '||?1 WHERE name='oauth2 '||?2"));
        TRY(rename.bind(1, to));
        TRY(rename.bind(2, from));
        TRY(rename.run());
      }
    }
    return {};
  });
}

Expected<void> Store::duplicateFolder(std::string_view folder) {
  std::string copyPath = std::string(folder) + " copy";
  ImportPlan plan;
  for (Request& request : TRY(library())) {
    if (!startsWithFolder(request.Name, folder)) continue;
    // The cut keeps the leading slash: "Billing/List" becomes "Billing copy/List". The old ID
    // stays here, as importPlan replaces it.
    request.Name = copyPath + request.Name.substr(folder.size());
    plan.Requests.push_back(std::move(request));
  }
  if (plan.Requests.empty()) return fail("Folder no longer exists");
  bool taken = TRY(withConnection([&](SqliteDb& db) { return pathTaken(db, copyPath); }));
  if (taken) return fail("Rename the previous copy first");
  return importPlan(plan);
}

}  // namespace vantrel

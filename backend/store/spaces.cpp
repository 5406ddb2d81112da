/*
 * Lists, creates, renames and looks up spaces, each stored as a row of ID and name. nameSpace does
 * both writes: an empty id creates a space under a new ID, a filled one renames that space, and
 * both return the ID.
 */
#include "core/ids.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "store/store.hpp"

namespace vantrel {

Expected<std::map<std::string, std::string>> Store::spaces() {
  return withConnection([&](SqliteDb& db) -> Expected<std::map<std::string, std::string>> {
    SqliteStatement select = TRY(db.prepare("SELECT id,name FROM spaces ORDER BY name"));
    std::map<std::string, std::string> spaces;
    while (TRY(select.step())) spaces.emplace(select.text(0), select.text(1));
    return spaces;
  });
}

Expected<std::string> Store::nameSpace(std::string_view id, std::string_view name) {
  // Trimming comes first, so a name of blanks counts as empty and " personal " is refused like
  // "Personal".
  name = trimSpace(name);
  if (name.empty() || name.size() > 100 || equalsIgnoringAsciiCase(name, "Personal")) {
    return fail("Choose a unique name of up to 100 bytes");
  }
  return withConnection([&](SqliteDb& db) -> Expected<std::string> {
    if (!id.empty()) {
      SqliteStatement rename = TRY(db.prepare("UPDATE spaces SET name=? WHERE id=?"));
      TRY(rename.bind(1, name));
      TRY(rename.bind(2, id));
      TRY(rename.run());
      // An UPDATE that matches no ID still succeeds, so the row count is what reveals an unknown
      // space.
      if (db.changes() != 1) return fail("Space not found");
      return std::string(id);
    }
    std::string created = newId();
    // The lambda gathers a failure at any step of the insert, so that one message can replace
    // SQLite's.
    auto inserted = [&]() -> Expected<void> {
      SqliteStatement insert = TRY(db.prepare("INSERT INTO spaces VALUES(?,?)"));
      TRY(insert.bind(1, created));
      TRY(insert.bind(2, name));
      return insert.run();
    }();
    // The name column ignores ASCII case, so "work" clashes with a stored "Work".
    if (!inserted) return fail("Could not create space. Check for a duplicate name");
    return created;
  });
}

Expected<bool> Store::hasSpace(std::string_view id) {
  return withConnection([&](SqliteDb& db) -> Expected<bool> {
    SqliteStatement select = TRY(db.prepare("SELECT id FROM spaces WHERE id=?"));
    TRY(select.bind(1, id));
    return select.step();
  });
}

}  // namespace vantrel

/*
 * Keeps environments as rows of a name and JSON data, and renames a variable across the whole
 * store. A rename runs in one transaction: the environments come first, where the key is moved and
 * references in values are rewritten, then the text fields of saved requests. Both passes use
 * rewriteRecords, which hands each row's JSON to a callback and stores the rows that differ.
 */
#include <functional>

#include "core/json_reader.hpp"
#include "core/patterns.hpp"
#include "core/text.hpp"
#include "store/store.hpp"

namespace vantrel {
namespace {

// Names the place in read errors, as in "Cannot read Environment.Values: ...".
constexpr FieldName kValues{"Environment", "Values"};

// Replaces each reference to `from` in `text` by "{{to}}"; escaped
// references (a backslash before the braces) and other names stay. Returns
// whether anything changed.
bool rewriteReferences(std::string& text, std::string_view from, std::string_view to) {
  if (!referencesMayStart(text)) return false;
  const RE2& reference = patterns().escapableReference;
  std::string out;
  // `copied` is how far `text` has been taken into `out`; `position` is where the next search
  // starts. They part after a skipped match, whose text is copied later with what follows.
  // Renaming x to y in "a{{x}}b": the match starts at 1, `out` gets "a" and "{{y}}", both marks
  // become 6, and the tail "b" is appended after the loop.
  std::size_t copied = 0;
  std::size_t position = 0;
  re2::StringPiece match[2];
  bool changed = false;
  while (position < text.size() &&
         reference.Match(text, position, text.size(), RE2::UNANCHORED, match, 2)) {
    // The match points into `text`, so subtracting pointers gives its offset. This holds because
    // `text` is not modified until the loop has ended.
    std::size_t start = match[0].data() - text.data();
    position = start + match[0].size();
    // The name is trimmed before it is compared, so "{{ base }}" counts as a reference to base;
    // its replacement is written without the spaces.
    if (match[0][0] == '\\' ||
        trimSpace(std::string_view(match[1].data(), match[1].size())) != from)
      continue;
    out.append(text, copied, start - copied);
    out.append("{{").append(to).append("}}");
    copied = position;
    changed = true;
  }
  if (!changed) return false;
  out.append(text, copied);
  text = std::move(out);
  return true;
}

bool rewriteRequest(Request& request, std::string_view from, std::string_view to) {
  bool changed = false;
  // `changed |=` still calls rewriteReferences once something has changed; a short-circuiting `||`
  // would skip the remaining fields.
  auto rewrite = [&](std::string& text) { changed |= rewriteReferences(text, from, to); };
  rewrite(request.Body);
  rewrite(request.URL);
  rewrite(request.Headers);
  if (request.Fields) {
    if (request.Fields->Path) {
      for (auto& [name, value] : *request.Fields->Path) rewrite(value);
    }
    for (auto* rows : {&request.Fields->Query, &request.Fields->Headers}) {
      if (*rows) {
        for (DisabledRow& row : **rows) rewrite(row.Raw);
      }
    }
  }
  if (request.Payload) {
    rewrite(request.Payload->Query);
    rewrite(request.Payload->Variables);
    rewrite(request.Payload->Operation);
    for (auto* fields : {&request.Payload->Form, &request.Payload->Multipart}) {
      if (*fields) {
        for (FormField& field : **fields) {
          rewrite(field.Name);
          rewrite(field.Value);
        }
      }
    }
  }
  return changed;
}

// Calls `rewrite` on the data of every row of `table` (a fixed internal
// name), then writes back the rows whose text changed. The first error ends
// the whole operation; the caller's transaction undoes what was written.
Expected<void> rewriteRecords(
    SqliteDb& db, std::string_view table,
    const std::function<Expected<std::string>(std::string_view)>& rewrite) {
  // Changes are collected first and written after the inner scope has closed the SELECT, so the
  // table is not updated while a cursor is reading it.
  std::vector<std::pair<std::string, std::string>> changed;
  {
    SqliteStatement select = TRY(db.prepare("SELECT name,data FROM " + std::string(table)));
    while (TRY(select.step())) {
      std::string_view data = select.text(1);
      std::string rewritten = TRY(rewrite(data));
      if (rewritten != data) changed.emplace_back(select.text(0), std::move(rewritten));
    }
  }
  SqliteStatement update =
      TRY(db.prepare("UPDATE " + std::string(table) + " SET data=? WHERE name=?"));
  for (const auto& [name, data] : changed) {
    TRY(update.bind(1, data));
    TRY(update.bind(2, name));
    TRY(update.run());
    // SQLite refuses new bindings on a statement that has run until it is reset.
    TRY(update.reset());
  }
  return {};
}

}  // namespace

Expected<std::vector<Environment>> Store::environments() {
  return withConnection([&](SqliteDb& db) -> Expected<std::vector<Environment>> {
    SqliteStatement select = TRY(db.prepare("SELECT name,data FROM environments ORDER BY name"));
    JsonReader reader;
    std::vector<Environment> environments;
    while (TRY(select.step())) {
      environments.push_back({std::string(select.text(0)),
                              TRY(reader.read<std::optional<TextMap>>(select.text(1), kValues))});
    }
    return environments;
  });
}

Expected<void> Store::saveEnvironment(const Environment& environment) {
  // An empty map is accepted; absent Values are refused, as is a name of nothing but whitespace.
  if (trimSpace(environment.Name).empty() || !environment.Values) {
    return fail("Provide a name and a JSON object of string variables");
  }
  std::string values = toJson(*environment.Values);
  return withConnection([&](SqliteDb& db) -> Expected<void> {
    SqliteStatement insert = TRY(db.prepare("INSERT OR REPLACE INTO environments VALUES(?,?)"));
    TRY(insert.bind(1, environment.Name));
    TRY(insert.bind(2, values));
    return insert.run();
  });
}

Expected<void> Store::deleteEnvironment(std::string_view name) {
  return withConnection([&](SqliteDb& db) -> Expected<void> {
    SqliteStatement remove = TRY(db.prepare("DELETE FROM environments WHERE name=?"));
    TRY(remove.bind(1, name));
    return remove.run();
  });
}

// The old name only has to be non-blank and outside vault.*, so a name that does not fit the
// pattern can still be renamed to one that does.
Expected<void> checkVariableRename(std::string_view from, std::string_view to) {
  if (from == to || trimSpace(from).empty() || !RE2::FullMatch(to, patterns().variableName) ||
      to.starts_with("vault.") || from.starts_with("vault.")) {
    return fail("Choose a different valid variable name outside vault.*");
  }
  return {};
}

Expected<void> Store::renameVariable(std::string_view from, std::string_view to) {
  TRY(checkVariableRename(from, to));
  return transaction([&](SqliteDb& db) -> Expected<void> {
    JsonReader reader;
    bool found = false;
    TRY(rewriteRecords(db, "environments", [&](std::string_view data) -> Expected<std::string> {
      auto values = TRY(reader.read<std::optional<TextMap>>(data, kValues));
      if (!values) return std::string(data);
      // This applies to an environment that lacks the old name too: the new name would otherwise
      // merge with an unrelated variable there.
      if (values->contains(std::string(to))) {
        return fail("The new name already exists in an environment");
      }
      // Moves the map node under its new key without copying the value. The insert cannot collide,
      // since the new name was just found to be absent.
      if (auto entry = values->extract(std::string(from))) {
        entry.key() = to;
        values->insert(std::move(entry));
        found = true;
      }
      // Runs even where the variable is not defined, because a value may refer to a name that
      // another environment defines.
      for (auto& [name, value] : *values) rewriteReferences(value, from, to);
      return toJson(*values);
    }));
    // Definitions count here, not references: a name that is merely referred to gives this error.
    if (!found) return fail("Variable no longer exists");
    return rewriteRecords(db, "requests", [&](std::string_view data) -> Expected<std::string> {
      Request request = TRY(reader.read<Request>(data));
      // Returning the original text makes rewriteRecords see no difference, so an unaffected
      // request keeps its exact stored bytes.
      if (!rewriteRequest(request, from, to)) return std::string(data);
      return toJson(request);
    });
  });
}

}  // namespace vantrel

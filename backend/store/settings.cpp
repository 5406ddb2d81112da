#include "core/json_reader.hpp"
#include "store/store.hpp"

namespace vantrel {
namespace {

// Made by their first write, so that a store that never used them keeps
// the three tables it was made with.
constexpr const char* kCertificates =
    "CREATE TABLE IF NOT EXISTS client_certificates(origin TEXT PRIMARY KEY, data TEXT NOT NULL)";
constexpr const char* kSettings =
    "CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, data TEXT NOT NULL)";

}  // namespace

Expected<bool> hasTable(SqliteDb& db, std::string_view name) {
  SqliteStatement select =
      TRY(db.prepare("SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?"));
  TRY(select.bind(1, name));
  // A row means the table exists; an error from the step is passed on and not taken for "no".
  return select.step();
}

Expected<std::optional<ClientCertificate>> Store::clientCertificate(std::string_view origin) {
  return withConnection([&](SqliteDb& db) -> Expected<std::optional<ClientCertificate>> {
    if (!TRY(hasTable(db, "client_certificates"))) return std::nullopt;
    SqliteStatement select = TRY(db.prepare("SELECT data FROM client_certificates WHERE origin=?"));
    TRY(select.bind(1, origin));
    // No row is an ordinary answer, while stored JSON that cannot be read is an error.
    if (!TRY(select.step())) return std::nullopt;
    return TRY(JsonReader().read<ClientCertificate>(select.text(0)));
  });
}

Expected<void> Store::setClientCertificate(std::string_view origin,
                                           const ClientCertificate& chosen) {
  return withConnection([&](SqliteDb& db) -> Expected<void> {
    TRY(db.execute(kCertificates));
    // The conflict clause makes a second choice for the same origin replace the data, leaving one
    // row per origin.
    SqliteStatement upsert =
        TRY(db.prepare("INSERT INTO client_certificates(origin,data) VALUES(?,?) "
                       "ON CONFLICT(origin) DO UPDATE SET data=excluded.data"));
    TRY(upsert.bind(1, origin));
    TRY(upsert.bind(2, toJson(chosen)));
    return upsert.run();
  });
}

Expected<void> Store::forgetClientCertificate(std::string_view origin) {
  return withConnection([&](SqliteDb& db) -> Expected<void> {
    // Forgetting succeeds when there is nothing to forget: no table here, or no matching row in
    // the DELETE.
    if (!TRY(hasTable(db, "client_certificates"))) return {};
    SqliteStatement remove = TRY(db.prepare("DELETE FROM client_certificates WHERE origin=?"));
    TRY(remove.bind(1, origin));
    return remove.run();
  });
}

Expected<std::optional<std::string>> Store::setting(std::string_view name) {
  return withConnection([&](SqliteDb& db) -> Expected<std::optional<std::string>> {
    if (!TRY(hasTable(db, "settings"))) return std::nullopt;
    SqliteStatement select = TRY(db.prepare("SELECT data FROM settings WHERE name=?"));
    TRY(select.bind(1, name));
    if (!TRY(select.step())) return std::nullopt;
    return std::string(select.text(0));
  });
}

Expected<void> Store::setSetting(std::string_view name, const std::optional<std::string>& json) {
  return withConnection([&](SqliteDb& db) -> Expected<void> {
    TRY(db.execute(kSettings));
    if (!json) {
      SqliteStatement remove = TRY(db.prepare("DELETE FROM settings WHERE name=?"));
      TRY(remove.bind(1, name));
      return remove.run();
    }
    SqliteStatement upsert =
        TRY(db.prepare("INSERT INTO settings(name,data) VALUES(?,?) "
                       "ON CONFLICT(name) DO UPDATE SET data=excluded.data"));
    TRY(upsert.bind(1, name));
    TRY(upsert.bind(2, *json));
    return upsert.run();
  });
}

namespace {

std::string folderKey(std::string_view space) {
  return space.empty() ? "folder" : "folder " + std::string(space);
}

}  // namespace

Expected<std::string> Store::folder(std::string_view space) {
  auto kept = TRY(setting(folderKey(space)));
  if (!kept) return std::string();
  return TRY(JsonReader().read<std::string>(*kept));
}

Expected<void> Store::setFolder(std::string_view folder, std::string_view space) {
  return setSetting(folderKey(space), toJson(std::string(folder)));
}

Expected<ProxySettings> Store::proxy() {
  auto kept = TRY(setting("proxy"));
  if (!kept) return ProxySettings{};
  return TRY(JsonReader().read<ProxySettings>(*kept));
}

Expected<void> Store::setProxy(const ProxySettings& settings) {
  return setSetting("proxy", toJson(settings));
}

Expected<std::optional<OAuthSettings>> Store::collectionOAuth(std::string_view collection) {
  auto kept = TRY(setting("oauth2 " + std::string(collection)));
  if (!kept) return std::nullopt;
  return TRY(JsonReader().read<OAuthSettings>(*kept));
}

Expected<void> Store::setCollectionOAuth(std::string_view collection,
                                         const std::optional<OAuthSettings>& settings) {
  return setSetting("oauth2 " + std::string(collection),
                    settings ? std::optional(toJson(*settings)) : std::nullopt);
}

}  // namespace vantrel

#include "core/json_reader.hpp"
#include "store/store.hpp"

namespace vantrel {

Expected<std::optional<ClientCertificate>> Store::clientCertificate(std::string_view origin) {
  return withConnection([&](SqliteDb& db) -> Expected<std::optional<ClientCertificate>> {
    SqliteStatement select = TRY(db.prepare("SELECT data FROM client_certificates WHERE origin=?"));
    TRY(select.bind(1, origin));
    if (!TRY(select.step())) return std::nullopt;
    return TRY(JsonReader().read<ClientCertificate>(select.text(0)));
  });
}

Expected<void> Store::setClientCertificate(std::string_view origin,
                                           const ClientCertificate& chosen) {
  return withConnection([&](SqliteDb& db) -> Expected<void> {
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
    SqliteStatement remove = TRY(db.prepare("DELETE FROM client_certificates WHERE origin=?"));
    TRY(remove.bind(1, origin));
    return remove.run();
  });
}

Expected<ProxySettings> Store::proxy() {
  return withConnection([&](SqliteDb& db) -> Expected<ProxySettings> {
    SqliteStatement select = TRY(db.prepare("SELECT data FROM settings WHERE name='proxy'"));
    if (!TRY(select.step())) return ProxySettings{};
    return TRY(JsonReader().read<ProxySettings>(select.text(0)));
  });
}

Expected<void> Store::setProxy(const ProxySettings& settings) {
  return withConnection([&](SqliteDb& db) -> Expected<void> {
    SqliteStatement upsert =
        TRY(db.prepare("INSERT INTO settings(name,data) VALUES('proxy',?) "
                       "ON CONFLICT(name) DO UPDATE SET data=excluded.data"));
    TRY(upsert.bind(1, toJson(settings)));
    return upsert.run();
  });
}

}  // namespace vantrel

#include "core/ids.hpp"
#include "store/store.hpp"

namespace vantrel {

Expected<void> Store::importPlan(const ImportPlan& plan) {
  return transaction([&](SqliteDb& db) -> Expected<void> {
    SqliteStatement insertRequest = TRY(db.prepare("INSERT INTO requests VALUES(?,?)"));
    for (const Request& planned : plan.Requests) {
      Request request = planned;
      // Set before toJson, so the stored JSON carries the new ID and not the plan's.
      request.ID = newId();
      TRY(insertRequest.bind(1, request.Name));
      TRY(insertRequest.bind(2, toJson(request)));
      TRY(insertRequest.run());
      // SQLite refuses new bindings on a statement that has run until it is reset.
      TRY(insertRequest.reset());
    }
    SqliteStatement insertEnvironment = TRY(db.prepare("INSERT INTO environments VALUES(?,?)"));
    for (const Environment& environment : plan.Environments) {
      TRY(insertEnvironment.bind(1, environment.Name));
      TRY(insertEnvironment.bind(2, toJson(environment.Values)));
      TRY(insertEnvironment.run());
      TRY(insertEnvironment.reset());
    }
    return {};
  });
}

namespace {

Expected<void> putAll(SqliteDb& db, const std::vector<Request>& requests,
                      const std::vector<Environment>& environments) {
  SqliteStatement putRequest = TRY(db.prepare("INSERT OR REPLACE INTO requests VALUES(?,?)"));
  for (Request request : requests) {
    if (request.ID.empty()) request.ID = newId();
    TRY(putRequest.bind(1, request.Name));
    TRY(putRequest.bind(2, toJson(request)));
    TRY(putRequest.run());
    TRY(putRequest.reset());
  }
  SqliteStatement putEnvironment =
      TRY(db.prepare("INSERT OR REPLACE INTO environments VALUES(?,?)"));
  for (const Environment& environment : environments) {
    TRY(putEnvironment.bind(1, environment.Name));
    TRY(putEnvironment.bind(2, toJson(environment.Values.value_or(TextMap{}))));
    TRY(putEnvironment.run());
    TRY(putEnvironment.reset());
  }
  return {};
}

}  // namespace

Expected<void> Store::replaceAll(const std::vector<Request>& requests,
                                 const std::vector<Environment>& environments) {
  return transaction([&](SqliteDb& db) -> Expected<void> {
    TRY(db.execute("DELETE FROM requests"));
    TRY(db.execute("DELETE FROM environments"));
    return putAll(db, requests, environments);
  });
}

Expected<void> Store::replaceSome(const std::vector<Request>& requests,
                                  const std::vector<std::string>& goneRequests,
                                  const std::vector<Environment>& environments,
                                  const std::vector<std::string>& goneEnvironments) {
  return transaction([&](SqliteDb& db) -> Expected<void> {
    for (auto [table, names] :
         {std::pair{"requests", &goneRequests}, std::pair{"environments", &goneEnvironments}}) {
      SqliteStatement remove =
          TRY(db.prepare("DELETE FROM " + std::string(table) + " WHERE name=?"));
      for (const std::string& name : *names) {
        TRY(remove.bind(1, name));
        TRY(remove.run());
        TRY(remove.reset());
      }
    }
    return putAll(db, requests, environments);
  });
}

}  // namespace vantrel

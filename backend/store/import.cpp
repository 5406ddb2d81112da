#include "core/ids.hpp"
#include "store/store.hpp"

namespace vantrel {

Expected<void> Store::importPlan(const ImportPlan& plan) {
  return transaction([&](SqliteDb& db) -> Expected<void> {
    SqliteStatement insertRequest = TRY(db.prepare("INSERT INTO requests VALUES(?,?)"));
    for (const Request& planned : plan.Requests) {
      Request request = planned;
      request.ID = newId();
      TRY(insertRequest.bind(1, request.Name));
      TRY(insertRequest.bind(2, toJson(request)));
      TRY(insertRequest.run());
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

Expected<void> Store::replaceAll(const std::vector<Request>& requests,
                                 const std::vector<Environment>& environments) {
  return transaction([&](SqliteDb& db) -> Expected<void> {
    TRY(db.execute("DELETE FROM requests"));
    TRY(db.execute("DELETE FROM environments"));
    SqliteStatement insertRequest = TRY(db.prepare("INSERT INTO requests VALUES(?,?)"));
    for (Request request : requests) {
      if (request.ID.empty()) request.ID = newId();
      TRY(insertRequest.bind(1, request.Name));
      TRY(insertRequest.bind(2, toJson(request)));
      TRY(insertRequest.run());
      TRY(insertRequest.reset());
    }
    SqliteStatement insertEnvironment = TRY(db.prepare("INSERT INTO environments VALUES(?,?)"));
    for (const Environment& environment : environments) {
      TRY(insertEnvironment.bind(1, environment.Name));
      TRY(insertEnvironment.bind(2, toJson(environment.Values.value_or(TextMap{}))));
      TRY(insertEnvironment.run());
      TRY(insertEnvironment.reset());
    }
    return {};
  });
}

}  // namespace vantrel

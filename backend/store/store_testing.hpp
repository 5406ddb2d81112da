// Helpers for the store's tests: a store in a temporary folder, and a look
// at its file through a connection of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel::testing {

// Rows of `sql` run on the store file in `folder`, the first two columns of each.
inline std::vector<std::vector<std::string>> query(const std::filesystem::path& folder,
                                                   std::string_view sql) {
  auto db = SqliteDb::open(folder / "library.db");
  EXPECT_TRUE(db);
  auto statement = db->prepare(sql);
  EXPECT_TRUE(statement) << statement.error().message();
  std::vector<std::vector<std::string>> rows;
  while (statement && statement->step().value_or(false)) {
    rows.push_back({std::string(statement->text(0)), std::string(statement->text(1))});
  }
  return rows;
}

// Runs statements on the store file in `folder` behind the store's back.
inline void execute(const std::filesystem::path& folder, const char* sql) {
  auto db = SqliteDb::open(folder / "library.db");
  ASSERT_TRUE(db);
  auto done = db->execute(sql);
  ASSERT_TRUE(done) << done.error().message();
}

inline Request named(std::string name, std::string body = "") {
  Request request;
  request.Name = std::move(name);
  request.Method = "GET";
  request.Body = std::move(body);
  return request;
}

inline std::vector<std::string> names(const std::vector<Request>& requests) {
  std::vector<std::string> out;
  for (const auto& request : requests) out.push_back(request.Name);
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  void reopen() {
    store.reset();
    auto opened = Store::open(folder.path());
    ASSERT_TRUE(opened) << opened.error().message();
    store = std::move(*opened);
  }
  std::vector<Request> library() {
    auto requests = store->library();
    EXPECT_TRUE(requests) << requests.error().message();
    return requests.value_or(std::vector<Request>{});
  }

  TemporaryFolder folder;
  std::unique_ptr<Store> store;
};

}  // namespace vantrel::testing

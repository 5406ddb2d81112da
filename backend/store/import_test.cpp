/*
 * Checks that importPlan gives requests new IDs, keeps the IDs of attachments, and leaves nothing
 * behind when a name clashes in either table. The plans mostly come from planOf, and the result is
 * read back through library() and environments().
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/store_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using namespace testing;

// importPlan reads only the requests and environments, so the warning added here must have no
// effect.
ImportPlan planOf(std::vector<std::string> requestNames,
                  std::vector<Environment> environments = {}) {
  ImportPlan plan;
  for (auto& name : requestNames) plan.Requests.push_back(named(std::move(name)));
  plan.Environments = std::move(environments);
  plan.Warnings = {"ignored"};
  return plan;
}

TEST_F(StoreTest, an_import_stores_requests_under_fresh_ids_and_keeps_attachment_ids) {
  ImportPlan plan = planOf({"c/one", "c/two"}, {{"dev", TextMap{{"host", "h"}}}});
  plan.Requests[0].ID = "FROMTHEPLAN";
  plan.Requests[0].Payload = Payload{.Mode = "binary", .Binary = Attachment{"ATT1", "a.bin", 3}};
  ASSERT_TRUE(store->importPlan(plan));
  auto requests = library();
  ASSERT_THAT(names(requests), ElementsAre("c/one", "c/two"));
  // "FROMTHEPLAN" has 11 characters, so it cannot pass for a new ID of 26.
  EXPECT_THAT(requests[0].ID, MatchesRegex("[A-Z2-7]{26}"));
  EXPECT_NE(requests[0].ID, requests[1].ID);
  EXPECT_EQ(requests[0].Payload->Binary->ID, "ATT1");
  auto environments = store->environments().value();
  ASSERT_EQ(environments.size(), 1u);
  EXPECT_EQ(environments[0].Values->at("host"), "h");
}

TEST_F(StoreTest, an_import_is_written_whole_or_not_at_all) {
  ASSERT_TRUE(store->save(named("c/taken")));
  ASSERT_TRUE(store->saveEnvironment({"prod", TextMap{}}));
  struct Case {
    ImportPlan plan;
    std::string message;
  };
  // Each case writes a valid "c/new" before the clash, and the second also "dev" before "prod", so
  // the unchanged library and count show that earlier rows are undone. In the third the plan
  // clashes with itself.
  const Case cases[] = {
      {planOf({"c/new", "c/taken"}), "UNIQUE constraint failed: requests.name"},
      {planOf({"c/new"}, {{"dev", TextMap{}}, {"prod", TextMap{}}}),
       "UNIQUE constraint failed: environments.name"},
      {planOf({"c/new", "c/new"}), "UNIQUE constraint failed: requests.name"},
  };
  for (const auto& c : cases) {
    auto imported = store->importPlan(c.plan);
    ASSERT_FALSE(imported);
    EXPECT_EQ(errorMessage(imported), c.message);
    EXPECT_THAT(names(library()), ElementsAre("c/taken"));
    EXPECT_EQ(store->environments().value().size(), 1u);
  }
}

TEST_F(StoreTest, applying_a_plan_twice_fails_the_second_time_and_an_empty_plan_succeeds) {
  ImportPlan plan = planOf({"c/one", "c/two"});
  ASSERT_TRUE(store->importPlan(plan));
  // New IDs do not help here, since the name is the primary key and both names are now stored.
  auto twice = store->importPlan(plan);
  ASSERT_FALSE(twice);
  EXPECT_EQ(errorMessage(twice), "UNIQUE constraint failed: requests.name");
  EXPECT_EQ(library().size(), 2u);
  EXPECT_TRUE(store->importPlan(ImportPlan{}));
}

}  // namespace
}  // namespace vantrel

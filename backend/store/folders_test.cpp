/*
 * Checks that moving and duplicating a folder touch only the requests inside it, and that a
 * refused call leaves the library as it was. Each test starts from the four requests saved in
 * SetUp, calls the store and looks at what library() gives afterwards. Names are expected in
 * sorted order, so an index into the result depends on how they sort.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "store/store_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using namespace testing;

class FolderTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // "Billing" is both a request and a folder, and "Billings/X" shares its letters without lying
    // inside it, so a prefix test that ignored the slash would show.
    for (const char* name : {"Billing", "Billing/List", "Billing/Invoices/List", "Billings/X"}) {
      ASSERT_TRUE(store->save(named(name)));
    }
  }
};

TEST_F(FolderTest, move_renames_everything_inside_and_keeps_ids) {
  auto before = library();
  ASSERT_TRUE(store->moveFolder("Billing", "Finance/Billing"));
  auto after = library();
  EXPECT_THAT(names(after), ElementsAre("Billing", "Billings/X", "Finance/Billing/Invoices/List",
                                        "Finance/Billing/List"));
  // The request named like the folder, and the one in "Billings", stay.
  EXPECT_EQ(after[0].ID, before[0].ID);
  // The move changes the order: "Billings/X" rises to second place, so the old entries 1 and 2 are
  // now 2 and 3.
  EXPECT_EQ(after[2].ID, before[1].ID);
  EXPECT_EQ(after[3].ID, before[2].ID);
  // All four rows must have the same name in the column and in the JSON; updating just one of them
  // would lower the count.
  EXPECT_EQ(query(folder.path(),
                  "SELECT count(*), '' FROM requests WHERE "
                  "name=json_extract(data,'$.Name')")[0][0],
            "4");
}

TEST_F(FolderTest, move_onto_a_path_kept_only_by_the_page_or_a_longer_name_succeeds) {
  // Nothing is stored at or below "Empty", and "BillingsX" lacks the slash that would put it
  // inside "Billings", so neither guard applies.
  EXPECT_TRUE(store->moveFolder("Billing/Invoices", "Empty"));
  EXPECT_TRUE(store->moveFolder("Billings", "BillingsX"));
  EXPECT_THAT(names(library()),
              ElementsAre("Billing", "Billing/List", "BillingsX/X", "Empty/List"));
}

TEST_F(FolderTest, move_failures_change_nothing) {
  struct Case {
    std::string from;
    std::string to;
    std::string message;
  };
  // The order of the checks decides the message: bad arguments first, then a taken target, then a
  // source with nothing inside, such as the plain request "Billing/List".
  const Case cases[] = {
      {"", "A", "Choose a different parent folder"},
      {"Billing", "", "Choose a different parent folder"},
      {"Billing", "Billing", "Choose a different parent folder"},
      {"Billing", "Billing/Sub", "Choose a different parent folder"},
      {"Billings", "Billing", "A collection or request already uses this path"},
      {"Billings", "Billing/List", "A collection or request already uses this path"},
      {"Billing/Invoices", "Billing", "A collection or request already uses this path"},
      {"Nothing", "Elsewhere", "Folder no longer exists"},
      {"Billing/List", "Other", "Folder no longer exists"},
  };
  auto before = library();
  for (const auto& c : cases) {
    auto moved = store->moveFolder(c.from, c.to);
    ASSERT_FALSE(moved) << c.from << " -> " << c.to;
    EXPECT_EQ(errorMessage(moved), c.message) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(library(), before);
}

TEST_F(FolderTest, duplicate_copies_beside_the_folder_with_fresh_ids) {
  ASSERT_TRUE(store->duplicateFolder("Billing/Invoices"));
  // The first copy lies inside "Billing", so this call copies three requests: four saved, plus
  // one, plus three makes eight.
  ASSERT_TRUE(store->duplicateFolder("Billing"));
  auto after = library();
  EXPECT_THAT(names(after), ElementsAre("Billing", "Billing copy/Invoices copy/List",
                                        "Billing copy/Invoices/List", "Billing copy/List",
                                        "Billing/Invoices copy/List", "Billing/Invoices/List",
                                        "Billing/List", "Billings/X"));
  std::set<std::string> ids;
  for (const auto& request : after) ids.insert(request.ID);
  EXPECT_EQ(ids.size(), after.size());
}

TEST_F(FolderTest, duplicate_failures_store_nothing) {
  ASSERT_TRUE(store->duplicateFolder("Billing/Invoices"));
  auto before = library();
  auto again = store->duplicateFolder("Billing/Invoices");
  ASSERT_FALSE(again);
  EXPECT_EQ(errorMessage(again), "Rename the previous copy first");
  auto missing = store->duplicateFolder("Billing/List");
  ASSERT_FALSE(missing);
  EXPECT_EQ(errorMessage(missing), "Folder no longer exists");
  EXPECT_EQ(library(), before);
}

TEST_F(FolderTest, a_copy_that_would_collide_with_a_stored_name_stores_nothing) {
  ASSERT_TRUE(store->save(named("X/a")));
  ASSERT_TRUE(store->save(named("X/b")));
  // Only "X copy/b" would clash, but the whole path "X copy" counts as taken, so "X copy/a" is not
  // stored either.
  ASSERT_TRUE(store->save(named("X copy/b")));
  auto before = library();
  auto copied = store->duplicateFolder("X");
  ASSERT_FALSE(copied);
  EXPECT_EQ(errorMessage(copied), "Rename the previous copy first");
  EXPECT_EQ(library(), before);
}

}  // namespace
}  // namespace vantrel

/*
 * Tests environments through the store's methods and through direct SQL on its database, which
 * shows the stored bytes and plants rows that the methods would refuse. The rename tests share a
 * fixture whose records hold references in many fields and spellings. They check what a rename
 * changes, what it leaves alone, and that a failed one leaves both tables as they were.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/store_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using namespace testing;

TEST_F(StoreTest, environments_are_listed_in_byte_order_and_replaced_by_name) {
  ASSERT_TRUE(store->saveEnvironment({"dev", TextMap{{"b", "2"}, {"a", "1"}}}));
  ASSERT_TRUE(store->saveEnvironment({"Prod", TextMap{}}));
  // Saving a name again replaces the whole row and does not merge: "b" from the first save is gone
  // afterwards.
  ASSERT_TRUE(store->saveEnvironment({"dev", TextMap{{"a", "<x>"}}}));
  auto environments = store->environments();
  ASSERT_TRUE(environments) << environments.error().message();
  ASSERT_EQ(environments->size(), 2u);
  // Byte order puts "Prod" before "dev", since uppercase letters have lower codes than lowercase
  // ones.
  EXPECT_EQ((*environments)[0], (Environment{"Prod", TextMap{}}));
  EXPECT_EQ((*environments)[1], (Environment{"dev", TextMap{{"a", "<x>"}}}));
  EXPECT_THAT(
      query(folder.path(), "SELECT name, data FROM environments ORDER BY name"),
      ElementsAre(ElementsAre("Prod", "{}"), ElementsAre("dev", R"({"a":"\u003cx\u003e"})")));
  ASSERT_TRUE(store->deleteEnvironment("Prod"));
  // Deleting a name that does not exist succeeds and removes nothing.
  ASSERT_TRUE(store->deleteEnvironment("missing"));
  EXPECT_EQ(store->environments()->size(), 1u);
}

TEST_F(StoreTest, an_environment_needs_a_name_and_values) {
  for (const Environment& environment :
       {Environment{"", TextMap{}}, Environment{" \t", TextMap{}}, Environment{"dev", {}}}) {
    auto saved = store->saveEnvironment(environment);
    ASSERT_FALSE(saved);
    EXPECT_EQ(errorMessage(saved), "Provide a name and a JSON object of string variables");
  }
  EXPECT_TRUE(store->environments()->empty());
  // The name is tested, not trimmed.
  ASSERT_TRUE(store->saveEnvironment({" dev ", TextMap{}}));
  EXPECT_EQ(store->environments()->front().Name, " dev ");
}

TEST_F(StoreTest, a_stored_null_reads_as_absent_values_and_a_bad_row_fails_the_list) {
  // Written with SQL because saveEnvironment refuses absent values, so it could not produce this
  // row.
  execute(folder.path(), "INSERT INTO environments VALUES('empty','null')");
  auto environments = store->environments();
  ASSERT_TRUE(environments);
  EXPECT_FALSE(environments->front().Values);
  // The first row is still readable, but one bad row makes the whole list an error instead of
  // being left out.
  execute(folder.path(), "INSERT INTO environments VALUES('x','{\"a\":1}')");
  EXPECT_EQ(errorMessage(store->environments()),
            "Cannot read Environment.Values: expected a text, found a number");
}

// Fills the store with three environments and two requests. "dev" and "prod" define base, while
// "other" merely refers to it, so a rename has to look beyond the environments that hold the
// definition.
class RenameTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(
        store->saveEnvironment({"dev", TextMap{{"base", "http://dev"}, {"x", "{{base}}"}}}));
    ASSERT_TRUE(store->saveEnvironment({"prod", TextMap{{"base", "https://prod"}}}));
    ASSERT_TRUE(store->saveEnvironment({"other", TextMap{{"y", "{{ base }}/v1"}}}));
    Request request = named("c/r");
    // Puts four cases in one text: a plain reference, one padded with spaces, one escaped by a
    // backslash, and a longer name that starts with "base". The first two should change.
    request.URL = "{{base}}/a?q={{ base }}&e=\\{{base}}&m={{basement}}";
    request.Headers = "X-Base: {{\tbase }}";
    request.Body = "{{base}}{{base}}";
    request.Notes = "see {{base}}";
    // The key "base" in Path is the name of a path parameter that happens to equal the variable;
    // its value is a real reference.
    request.Fields = Fields{.Path = TextMap{{"base", "{{base}}"}},
                            .Query = std::vector<DisabledRow>{{1, "b={{base}}"}},
                            .Headers = std::vector<DisabledRow>{{0, "H: {{base}}"}}};
    // Form and Multipart are both filled although the mode is "form", since a rename rewrites both
    // lists whatever the mode.
    request.Payload =
        Payload{.Query = "{{base}}",
                .Variables = "{\"u\":\"{{base}}\"}",
                .Operation = "{{base}}",
                .Mode = "form",
                .Form = std::vector<FormField>{{.Name = "{{base}}", .Value = "{{base}}"}},
                .Multipart = std::vector<FormField>{{.Name = "n", .Value = "{{base}}"}}};
    ASSERT_TRUE(store->save(request));
    // Its one reference is in Notes, which a rename does not touch, so this row should stay as it
    // is.
    Request untouched = named("c/notes-only");
    untouched.Notes = "{{base}}";
    ASSERT_TRUE(store->save(untouched));
  }

  // Returns the raw JSON of a request, so tests can compare bytes and not just parsed fields. The
  // request must exist, because the first row is taken unchecked.
  std::string storedRequest(const char* name) {
    return query(folder.path(),
                 std::string("SELECT data, '' FROM requests WHERE name='") + name + "'")[0][0];
  }
};

TEST_F(RenameTest, rewrites_every_reference_and_every_definition) {
  // Taken before the rename and compared at the end, to show that the row was not even
  // reformatted.
  std::string notesOnly = storedRequest("c/notes-only");
  ASSERT_TRUE(store->renameVariable("base", "host")) << "rename";
  auto environments = store->environments().value();
  // The definition has moved to the new key, and the reference in its neighbour "x" has followed.
  EXPECT_EQ(environments[0],
            (Environment{"dev", TextMap{{"host", "http://dev"}, {"x", "{{host}}"}}}));
  EXPECT_EQ(environments[1], (Environment{"other", TextMap{{"y", "{{host}}/v1"}}}));
  EXPECT_EQ(environments[2], (Environment{"prod", TextMap{{"host", "https://prod"}}}));

  Request request = library()[1];  // after "c/notes-only"
  // The padded reference loses its spaces, while the escaped one and {{basement}} are unchanged.
  EXPECT_EQ(request.URL, "{{host}}/a?q={{host}}&e=\\{{base}}&m={{basement}}");
  EXPECT_EQ(request.Headers, "X-Base: {{host}}");
  EXPECT_EQ(request.Body, "{{host}}{{host}}");
  EXPECT_EQ(request.Notes, "see {{base}}");
  // The parameter keeps its name; only its value is rewritten.
  EXPECT_EQ(request.Fields->Path, (TextMap{{"base", "{{host}}"}}));
  EXPECT_EQ(request.Fields->Query->front().Raw, "b={{host}}");
  EXPECT_EQ(request.Fields->Headers->front().Raw, "H: {{host}}");
  EXPECT_EQ(request.Payload->Query, "{{host}}");
  EXPECT_EQ(request.Payload->Variables, "{\"u\":\"{{host}}\"}");
  EXPECT_EQ(request.Payload->Operation, "{{host}}");
  EXPECT_EQ(request.Payload->Form->front().Name, "{{host}}");
  EXPECT_EQ(request.Payload->Form->front().Value, "{{host}}");
  EXPECT_EQ(request.Payload->Multipart->front().Value, "{{host}}");
  EXPECT_EQ(storedRequest("c/notes-only"), notesOnly);
}

TEST_F(RenameTest, failures_change_nothing) {
  struct Case {
    std::string from;
    std::string to;
    std::string message;
  };
  // The first six cases fail on the names alone, before any row is read. "x" collides in "dev",
  // next to base itself; "y" collides in "other", which does not define base. "basement" is
  // referred to in a URL but defined nowhere, so it counts as missing.
  const Case cases[] = {
      {"base", "base", "Choose a different valid variable name outside vault.*"},
      {" ", "host", "Choose a different valid variable name outside vault.*"},
      {"base", "new name", "Choose a different valid variable name outside vault.*"},
      {"base", "9lives", "Choose a different valid variable name outside vault.*"},
      {"base", "vault.token", "Choose a different valid variable name outside vault.*"},
      {"vault.token", "token", "Choose a different valid variable name outside vault.*"},
      {"base", "x", "The new name already exists in an environment"},
      {"base", "y", "The new name already exists in an environment"},
      {"basement", "cellar", "Variable no longer exists"},
  };
  auto requests = query(folder.path(), "SELECT name, data FROM requests ORDER BY name");
  auto environments = query(folder.path(), "SELECT name, data FROM environments ORDER BY name");
  for (const auto& c : cases) {
    auto renamed = store->renameVariable(c.from, c.to);
    ASSERT_FALSE(renamed) << c.from << " -> " << c.to;
    EXPECT_EQ(errorMessage(renamed), c.message) << c.from << " -> " << c.to;
  }
  // One comparison after the loop covers every case, as none of them may leave a change behind.
  EXPECT_EQ(query(folder.path(), "SELECT name, data FROM requests ORDER BY name"), requests);
  EXPECT_EQ(query(folder.path(), "SELECT name, data FROM environments ORDER BY name"),
            environments);
}

TEST_F(RenameTest, a_request_that_cannot_be_read_rolls_back_the_environments) {
  // "[]" is valid JSON but not an object, so reading this request fails. Requests are processed
  // after the environments, so by then the environment rows have already been updated, and the
  // final comparison shows that the transaction undid them.
  execute(folder.path(), "INSERT INTO requests VALUES('bad','[]')");
  auto environments = query(folder.path(), "SELECT name, data FROM environments ORDER BY name");
  auto renamed = store->renameVariable("base", "host");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(errorMessage(renamed), "Cannot read Request: expected an object, found a list");
  EXPECT_EQ(query(folder.path(), "SELECT name, data FROM environments ORDER BY name"),
            environments);
}

}  // namespace
}  // namespace vantrel

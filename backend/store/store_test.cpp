#include "store/store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/json_reader.hpp"
#include "store/store_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using namespace testing;

TEST(StoreOpen, creates_missing_folders_0700_and_the_three_tables) {
  TemporaryFolder root;
  auto folder = root.path() / "config" / "Vantrel";
  auto store = Store::open(folder);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(permissions(root.path() / "config"), 0700u);
  EXPECT_EQ(permissions(folder), 0700u);
  // The helper reads two columns of each row, so a query that needs one selects an empty text as
  // the second.
  auto tables =
      query(folder, "SELECT name, '' FROM sqlite_master WHERE type='table' ORDER BY name");
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0][0], "environments");
  EXPECT_EQ(tables[1][0], "requests");
  EXPECT_EQ(tables[2][0], "spaces");
  EXPECT_THAT((*store)->library().value(), ::testing::IsEmpty());
}

TEST(StoreOpen, certificates_and_the_proxy_get_their_tables_when_first_kept) {
  TemporaryFolder root;
  auto store = Store::open(root.path()).value();
  // Two reads and a delete come first; the count of three afterwards shows that none of them
  // creates a table.
  EXPECT_EQ(store->proxy().value(), ProxySettings{});
  EXPECT_EQ(store->clientCertificate("https://h").value(), std::nullopt);
  ASSERT_TRUE(store->forgetClientCertificate("https://h"));
  auto tables = [&] {
    return query(root.path(), "SELECT count(*), '' FROM sqlite_master WHERE type='table'")[0][0];
  };
  EXPECT_EQ(tables(), "3");
  ProxySettings proxy{.Mode = "manual", .URL = "http://p:1", .NoProxy = "a", .User = "u"};
  ASSERT_TRUE(store->setProxy(proxy));
  ClientCertificate chosen{.Certificate = "/c.pem", .Key = "/k.pem", .Subject = "CN=c"};
  ASSERT_TRUE(store->setClientCertificate("https://h", chosen));
  // The three from open, and the two that the first kept proxy and the first kept certificate
  // brought.
  EXPECT_EQ(tables(), "5");
  // The assignment below opens the new store before it destroys the old one, so without this call
  // two connections would be open at once.
  store->close();
  store = Store::open(root.path()).value();
  EXPECT_EQ(store->proxy().value(), proxy);
  EXPECT_EQ(store->clientCertificate("https://h").value(), chosen);
}

TEST(StoreOpen, keeps_the_bits_of_a_folder_that_exists) {
  TemporaryFolder root;
  auto folder = root.path() / "Vantrel";
  // mkdir applies the umask, so the 0755 expected below needs one that keeps those bits, such as
  // 022.
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(Store::open(folder));
  EXPECT_EQ(permissions(folder), 0755u);
}

TEST(StoreOpen, a_folder_that_cannot_be_made_is_an_error) {
  TemporaryFolder root;
  std::ofstream(root.path() / "file") << "x";
  auto store = Store::open(root.path() / "file" / "Vantrel");
  ASSERT_FALSE(store);
  // The error names the parent that is in the way, not the folder that was asked for.
  EXPECT_EQ(errorMessage(store), "mkdir " + (root.path() / "file").string() + ": Not a directory");
}

TEST(StoreOpen, a_file_that_is_no_database_is_refused_and_left_as_it_was) {
  TemporaryFolder root;
  std::string garbage(4096, 'g');
  std::ofstream(root.path() / "library.db", std::ios::binary) << garbage;
  auto store = Store::open(root.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(errorMessage(store), "file is not a database");
  EXPECT_EQ(readFile(root.path() / "library.db"), garbage);
}

TEST(StoreOpen, a_database_of_another_program_is_refused_before_anything_is_written) {
  TemporaryFolder root;
  auto file = root.path() / "library.db";
  // The second schema uses one of the store's own table names with other columns, so a matching
  // name alone must not be enough for a file to be accepted.
  for (const char* schema : {"CREATE TABLE places(id INTEGER PRIMARY KEY, url TEXT)",
                             "CREATE TABLE requests(id INTEGER PRIMARY KEY, body BLOB)"}) {
    std::filesystem::remove(file);
    // The connection is a temporary that is gone at the end of this line, before the bytes to
    // compare with are read.
    ASSERT_TRUE(SqliteDb::open(file)->execute(schema));
    std::string before = readFile(file);
    auto store = Store::open(root.path());
    ASSERT_FALSE(store) << schema;
    EXPECT_EQ(errorMessage(store),
              "Cannot open " + file.string() + ": it is a database of another program");
    EXPECT_EQ(readFile(file), before) << schema;
  }
}

// A small file is checked on the store's connection, a large one mapped.
// An open of the whole file records it as checked; the damage comes after,
// with the file's modification time put back.
TEST(StoreOpen, a_damaged_page_is_reported_at_open_and_errors_name_the_file) {
  for (int rows : {400, 16000}) {
    TemporaryFolder root;
    {
      auto store = Store::open(root.path());
      ASSERT_TRUE(store);
      ImportPlan plan;
      for (int i = 0; i < rows; ++i)
        plan.Requests.push_back(named("c/r" + std::to_string(i), std::string(300, 'b')));
      ASSERT_TRUE((*store)->importPlan(plan));
    }
    auto file = root.path() / "library.db";
    ASSERT_TRUE(Store::open(root.path()));
    ASSERT_TRUE(Store::open(root.path()));
    std::string bytes = readFile(file);
    ASSERT_GT(bytes.size(), rows * 300u);
    // Overwrite a page in the middle of the requests tree.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2 / 4096 * 4096), 4096,
                '\xa5');
    auto written = std::filesystem::last_write_time(file);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::last_write_time(file, written);
    auto damaged = Store::open(root.path());
    ASSERT_FALSE(damaged) << rows;
    EXPECT_THAT(errorMessage(damaged),
                ::testing::StartsWith("Cannot open " + file.string() +
                                      ". The file is damaged; restore it from a backup: "));
  }
}

TEST(StoreOpen, an_open_error_names_the_file) {
  TemporaryFolder root;
  // A folder where the database file should be cannot be opened as one.
  std::filesystem::create_directory(root.path() / "library.db");
  auto store = Store::open(root.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(errorMessage(store), "Cannot open " + (root.path() / "library.db").string() +
                                     ": unable to open database file");
}

TEST(StoreOpen, gives_hexadecimal_ids_to_requests_without_one_and_keeps_the_rest) {
  TemporaryFolder root;
  {
    // The table exists before the store first sees the file. Row a has no ID member, b has an
    // empty one, and c has one that must survive.
    auto db = SqliteDb::open(root.path() / "library.db");
    ASSERT_TRUE(db->execute(
        "CREATE TABLE requests(name TEXT PRIMARY KEY, data TEXT NOT NULL);"
        "INSERT INTO requests VALUES('a','{\"Name\":\"a\"}'),('b','{\"ID\":\"\",\"Name\":\"b\"}'),"
        "('c','{\"ID\":\"KEEPME\",\"Name\":\"c\"}')"));
  }
  std::vector<std::string> ids;
  // The first pass gives the IDs and the second must find the same ones; IDs made anew at each
  // open would differ.
  for (int open = 0; open < 2; ++open) {
    auto store = Store::open(root.path());
    ASSERT_TRUE(store) << store.error().message();
    auto requests = (*store)->library().value();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_THAT(requests[0].ID, MatchesRegex("[0-9a-f]{32}"));
    EXPECT_THAT(requests[1].ID, MatchesRegex("[0-9a-f]{32}"));
    // Each row needs its own value, not one random value used for the whole update.
    EXPECT_NE(requests[0].ID, requests[1].ID);
    EXPECT_EQ(requests[2].ID, "KEEPME");
    if (open == 0) {
      ids = {requests[0].ID, requests[1].ID};
    } else {
      EXPECT_EQ(ids, (std::vector<std::string>{requests[0].ID, requests[1].ID}));
    }
  }
  // A row written without an ID once the store has its index, as an older
  // build or another tool would write it, is found on the next open too.
  {
    auto db = SqliteDb::open(root.path() / "library.db");
    // An ID that is null is the third form that counts as having none, after the absent and the
    // empty one above.
    ASSERT_TRUE(db->execute("INSERT INTO requests VALUES('d','{\"Name\":\"d\",\"ID\":null}')"));
  }
  auto store = Store::open(root.path());
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_THAT((*store)->library().value().at(3).ID, MatchesRegex("[0-9a-f]{32}"));
}

TEST_F(StoreTest, reopening_keeps_rows_and_changes_no_schema) {
  ASSERT_TRUE(store->save(named("a/x")));
  auto schema = query(folder.path(), "SELECT name, sql FROM sqlite_master ORDER BY name");
  reopen();
  EXPECT_EQ(query(folder.path(), "SELECT name, sql FROM sqlite_master ORDER BY name"), schema);
  EXPECT_THAT(names(store->library().value()), ElementsAre("a/x"));
  // A library that lacks a later index gets it at the next open.
  store.reset();
  ASSERT_TRUE(SqliteDb::open(folder.path() / "library.db")
                  ->execute("DROP INDEX requests_in_library_order"));
  reopen();
  EXPECT_EQ(query(folder.path(), "SELECT name, sql FROM sqlite_master ORDER BY name"), schema);
}

// The log files stay, emptied, when the store closes, so that the next
// open makes and removes none; what was saved is in the library file itself.
TEST_F(StoreTest, closing_empties_the_log_and_keeps_its_files) {
  ASSERT_TRUE(store->save(named("a/x")));
  store.reset();
  std::filesystem::path file = folder.path() / "library.db";
  EXPECT_TRUE(std::filesystem::exists(file.string() + "-shm"));
  EXPECT_EQ(std::filesystem::file_size(file.string() + "-wal"), 0u);
  {
    // The library file alone, as a copy of it would be.
    std::filesystem::path copy = folder.path() / "copy";
    std::filesystem::create_directory(copy);
    std::filesystem::copy_file(file, copy / "library.db");
    auto copied = Store::open(copy);
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_THAT(names((*copied)->library().value()), ElementsAre("a/x"));
  }
  reopen();
  EXPECT_THAT(names(store->library().value()), ElementsAre("a/x"));
}

// The JSON list hands rows in the stored form on as they stand and rewrites
// the rest (white space, other escapes, other members or types); either way
// it is exactly the list `library` reads, written as the writer writes it.
TEST_F(StoreTest, library_json_is_the_library_whatever_form_the_rows_are_in) {
  Request full = named("a/saved", "{\"id\": 1}");
  // A map with entries, an empty list and an unset member, so that each of these forms passes
  // through a stored row.
  full.Fields = Fields{TextMap{{"a", "1"}, {"b", "2"}}, std::vector<DisabledRow>{}, std::nullopt};
  full.Payload = Payload{};
  full.Payload->Mode = "form";
  full.Payload->Form = std::vector<FormField>{{false, "n", "v", true, std::nullopt}};
  ASSERT_TRUE(store->save(full));
  ASSERT_TRUE(store->save(named("b/before")));
  // Index 1 is b/before, since a/saved sorts ahead of it and no other row exists yet. The move
  // changes a row the store has written itself.
  ASSERT_TRUE(store->moveRequest(library().at(1).ID, "b/moved é"));
  ASSERT_TRUE(store->save(named("c/markup", "<b>&amp;</b>")));
  // The text that the altered rows below start from. All but e/old therefore keep "d/spaced" as
  // the Name inside the document, whatever their name column says.
  std::string canonical = toJson(named("d/spaced"));
  std::string spaced;
  for (char c : canonical) spaced += c == ',' ? std::string(", \n") : std::string(1, c);
  // Each row departs from the stored form in one way. For f/extra the closing brace is cut off so
  // that a member can follow; the lengths 8 and 10 are those of "Method" with its quotes and of
  // "Notes":"" as written. The raw string keeps its backslashes, so the escapes reach the row
  // undecoded.
  std::string sql =
      "INSERT INTO requests VALUES"
      "('e/old','{\"Name\":\"e/old\",\"Method\":\"GET\"}'),"
      "('f/extra','" +
      canonical.substr(0, canonical.size() - 1) +
      ",\"Extra\":1}'),"
      "('g/folded','" +
      std::string(canonical).replace(canonical.find("\"Method\""), 8, "\"METHOD\"") +
      "'),"
      "('i/null','" +
      std::string(canonical).replace(canonical.find("\"Notes\":\"\""), 10, "\"Notes\":null") +
      "'),"
      "('d/spaced','" +
      spaced +
      "'),"
      "('j/escapes','" +
      std::string(canonical).replace(canonical.find("\"Notes\":\"\""), 10,
                                     R"("Notes":"\/\u00e9\u001F\u000a")") +
      "')";
  testing::execute(folder.path(), sql.c_str());
  auto json = store->libraryJson();
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_EQ(json->text, toJson(library()));
  // Three rows saved through the store and six inserted here; without this count, a row missing
  // from both lists would go unnoticed.
  EXPECT_EQ(library().size(), 9u);
}

TEST_F(StoreTest, save_trims_the_name_and_gives_a_fresh_id) {
  Request request = named("  Billing/List \t");
  // An ID brought along by the caller must not be used for a new name.
  request.ID = "OLDID";
  auto saved = store->save(request);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->Name, "Billing/List");
  // Saving gives 26 characters of the Base32 alphabet, unlike the 32 hexadecimal digits that
  // Store::open hands out.
  EXPECT_THAT(saved->ID, MatchesRegex("[A-Z2-7]{26}"));
  auto library = store->library().value();
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0], *saved);
}

TEST_F(StoreTest, save_without_a_name_writes_nothing) {
  // The last name is a no-break space and a line feed, so trimming has to cover white space
  // outside ASCII as well.
  for (const char* name : {"", "   ", "\u00a0\n"}) {
    auto saved = store->save(named(name));
    ASSERT_FALSE(saved);
    EXPECT_EQ(errorMessage(saved), "Enter a request name");
  }
  EXPECT_THAT(store->library().value(), ::testing::IsEmpty());
}

TEST_F(StoreTest, saving_again_under_a_name_keeps_its_id_and_a_new_name_gets_a_new_one) {
  Request first = store->save(named("a/one", "v1")).value();
  Request again = store->save(named("a/one", "v2")).value();
  EXPECT_EQ(again.ID, first.ID);
  // The copy still carries the ID of a/one. The name decides which row is meant, so a new name
  // makes a second request and leaves the first alone.
  Request copy = again;
  copy.Name = "a/two";
  Request second = store->save(copy).value();
  EXPECT_NE(second.ID, first.ID);
  EXPECT_THAT(second.ID, MatchesRegex("[A-Z2-7]{26}"));
  auto library = store->library().value();
  ASSERT_EQ(library.size(), 2u);
  EXPECT_EQ(library[0].Body, "v2");
  EXPECT_EQ(library[0].ID, first.ID);
  EXPECT_EQ(library[1].ID, second.ID);
}

TEST_F(StoreTest, saving_over_another_request_replaces_it_and_takes_its_id) {
  Request target = store->save(named("a/target", "old")).value();
  Request other = store->save(named("a/other", "new")).value();
  // Saving under another name is not a move: a/other stays, and the row of a/target gets the new
  // content under its old ID.
  other.Name = "a/target";
  Request replaced = store->save(other).value();
  EXPECT_EQ(replaced.ID, target.ID);
  auto library = store->library().value();
  ASSERT_EQ(library.size(), 2u);
  EXPECT_EQ(library[1].Name, "a/target");
  EXPECT_EQ(library[1].Body, "new");
  EXPECT_EQ(library[1].ID, target.ID);
}

TEST_F(StoreTest, library_orders_names_without_regard_to_case) {
  // In byte order "B/y" would come first, because capital letters sort before small ones.
  for (const char* name : {"c/z", "B/y", "a/x"}) ASSERT_TRUE(store->save(named(name)));
  EXPECT_THAT(names(store->library().value()), ElementsAre("a/x", "B/y", "c/z"));
}

TEST_F(StoreTest, one_request_by_its_exact_name_and_the_requests_inside_a_folder) {
  // The names outside the folder probe its edges: another letter case, the folder's own name, a
  // longer word with the same start, and a character on either side of the slash, since a space
  // sorts before "/" and "0" comes right after it.
  for (const char* name :
       {"api/b", "api/Deep/c", "API/x", "api", "api0/y", "api /z", "apiary/w", "api/A"}) {
    ASSERT_TRUE(store->save(named(name)));
  }
  EXPECT_EQ(store->request("api/Deep/c").value()->Name, "api/Deep/c");
  // Looking up a name respects letter case, although the order of the list does not.
  EXPECT_EQ(store->request("API/B").value(), std::nullopt);
  EXPECT_THAT(names(store->requestsUnder("api").value()),
              ElementsAre("api/A", "api/b", "api/Deep/c"));
  EXPECT_THAT(names(store->requestsUnder("api/Deep").value()), ElementsAre("api/Deep/c"));
  // "ap" begins several names, but none begins with "ap/", so it is no folder.
  EXPECT_THAT(store->requestsUnder("ap").value(), ::testing::IsEmpty());
}

TEST_F(StoreTest, a_row_that_cannot_be_read_fails_the_library_and_stays_stored) {
  ASSERT_TRUE(store->save(named("a/good")));
  {
    auto db = SqliteDb::open(folder.path() / "library.db");
    ASSERT_TRUE(db->execute("INSERT INTO requests VALUES('b/bad','{\"ID\":\"x\",\"Name\":7}')"));
  }
  // One unreadable row fails the whole call, so a caller can't mistake a shortened list for the
  // full library.
  auto library = store->library();
  ASSERT_FALSE(library);
  EXPECT_EQ(errorMessage(library), "Cannot read Request.Name: expected a text, found a number");
  EXPECT_EQ(query(folder.path(), "SELECT count(*), '' FROM requests")[0][0], "2");
}

TEST_F(StoreTest, markup_is_stored_escaped_and_reads_back_unchanged) {
  Request request = named("a/html", "<p>Tom & Jerry</p>");
  ASSERT_TRUE(store->save(request));
  ASSERT_TRUE(store->save(request));  // the replacing path rewrites the row in SQL
  auto rows = query(folder.path(), "SELECT data, '' FROM requests");
  ASSERT_EQ(rows.size(), 1u);
  // The raw string holds the escapes as six characters each, which is how they must stand in the
  // column.
  EXPECT_NE(rows[0][0].find(R"("Body":"\u003cp\u003eTom \u0026 Jerry\u003c/p\u003e")"),
            std::string::npos)
      << rows[0][0];
  EXPECT_EQ(store->library().value()[0].Body, request.Body);
}

TEST_F(StoreTest, move_renames_the_request_with_that_id) {
  Request saved = store->save(named("a/old")).value();
  ASSERT_TRUE(store->moveRequest(saved.ID, "  b/new "));
  auto library = store->library().value();
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0].Name, "b/new");
  EXPECT_EQ(library[0].ID, saved.ID);
  // A request's name is kept in the name column and inside its JSON document; a move has to change
  // both.
  EXPECT_EQ(query(folder.path(), "SELECT name, '' FROM requests")[0][0], "b/new");
}

TEST_F(StoreTest, move_failures_change_nothing) {
  Request a = store->save(named("a/one")).value();
  ASSERT_TRUE(store->save(named("a/two")));
  struct Case {
    std::string id;
    std::string name;
    std::string message;
  };
  // In order: no ID, a name that is empty once trimmed, an unknown ID, and a name already taken.
  // The last fails on the table's unique key, where save would have replaced the request.
  const Case cases[] = {
      {"", "a/three", "Select a saved request and enter its new path"},
      {a.ID, "  ", "Select a saved request and enter its new path"},
      {"NOSUCHID", "a/three", "Request no longer exists"},
      {a.ID, "a/two",
       "Cannot move request. Check the destination name: UNIQUE constraint failed: requests.name"},
  };
  for (const auto& c : cases) {
    auto moved = store->moveRequest(c.id, c.name);
    ASSERT_FALSE(moved) << c.name;
    EXPECT_EQ(errorMessage(moved), c.message);
  }
  EXPECT_THAT(names(store->library().value()), ElementsAre("a/one", "a/two"));
}

TEST_F(StoreTest, delete_removes_only_the_exact_name_and_a_missing_name_is_no_error) {
  ASSERT_TRUE(store->save(named("a/x")));
  // Names that differ only in letter case are two requests, so deleting one must leave the other.
  ASSERT_TRUE(store->save(named("a/X")));
  EXPECT_TRUE(store->deleteRequest("a/nothing"));
  EXPECT_TRUE(store->deleteRequest("a/x"));
  EXPECT_THAT(names(store->library().value()), ElementsAre("a/X"));
}

TEST_F(StoreTest, concurrent_saves_all_land) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        std::string name = std::to_string(t);
        name += '/';
        name += std::to_string(i);
        EXPECT_TRUE(store->save(named(name)));
        // Reading between the saves makes whole-table reads compete with the writes of the other
        // threads.
        EXPECT_TRUE(store->library());
      }
    });
  }
  // Destroying a jthread joins it, so the rows are counted once all threads are done: 8 threads
  // with 25 names each make 200.
  threads.clear();
  EXPECT_EQ(store->library().value().size(), 200u);
}

TEST_F(StoreTest, a_closed_store_refuses_calls) {
  store->close();
  auto library = store->library();
  ASSERT_FALSE(library);
  // This is Store::kClosed, which withConnection returns instead of running work on a closed
  // connection.
  EXPECT_EQ(errorMessage(library), "The store is closed");
}

// Another connection (a second copy of the program, a backup tool) holds a
// read transaction for longer than the store waits.
TEST_F(StoreTest, a_reader_never_blocks_a_save_and_another_writer_makes_it_wait_or_fail) {
  auto other = SqliteDb::open(folder.path() / "library.db");
  ASSERT_TRUE(other);
  // A plain BEGIN takes no lock; the read transaction starts with the SELECT.
  ASSERT_TRUE(other->execute("BEGIN; SELECT count(*) FROM requests"));
  auto keep = other->prepare("SELECT name FROM sqlite_master");
  ASSERT_TRUE(keep && keep->step());  // the read transaction stays while the statement is open
  // This needs a journal mode in which readers and a writer don't shut each other out, such as
  // WAL; with a rollback journal the open read would hold up the commit.
  ASSERT_TRUE(store->save(named("a/beside a reader")));
  *keep = SqliteStatement();
  // The statement is dropped first, since an unfinished read would keep the read transaction going
  // past the COMMIT.
  ASSERT_TRUE(other->execute("COMMIT"));

  // A writer that lets go in time: the save waits for it.
  ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));
  // Lets go of the write lock from another thread while this one waits inside save, so the store's
  // wait has to be longer than 300 ms.
  std::jthread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)other->execute("COMMIT");
  });
  auto saved = store->save(named("a/waited"));
  ASSERT_TRUE(saved) << saved.error().message();
  // The thread uses the same connection, so it must have ended before the test does.
  release.join();

  // One that holds on past the wait: the save fails and stores nothing.
  ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));
  auto refused = store->save(named("a/blocked"));
  ASSERT_FALSE(refused);
  // SQLite's own text for a busy database, passed on unchanged once the wait is over.
  EXPECT_EQ(errorMessage(refused), "database is locked");
  ASSERT_TRUE(other->execute("COMMIT"));
  EXPECT_THAT(names(library()), ElementsAre("a/beside a reader", "a/waited"));
}

// The child half of the test below: saves until it is killed, telling its
// parent each time a save has answered.
TEST(StoreCrash, saves_until_killed) {
  const char* folder = std::getenv("VANTREL_CRASH_FOLDER");
  // The variable is set by the parent alone, so an ordinary run skips this endless loop.
  if (folder == nullptr) GTEST_SKIP() << "run by the crash test";
  auto store = Store::open(folder).value();
  for (int i = 0;; ++i) {
    Request request;
    request.Name = "crash/" + std::to_string(i);
    request.Method = "GET";
    if (!store->save(request)) std::abort();
    // Printed only after save has returned, so each line the parent reads stands for a save that
    // was reported as done.
    std::printf("saved %d\n", i);
    // Output to a pipe is buffered in blocks; without the flush, lines would arrive late or be
    // lost with the process.
    std::fflush(stdout);
  }
}

TEST(StoreCrash, every_answered_save_survives_kill_9) {
  TemporaryFolder folder;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::string filter = "--gtest_filter=StoreCrash.saves_until_killed";
  std::string variable = "VANTREL_CRASH_FOLDER=" + folder.path().string();
  // /proc/self/exe is the running test program, so the child is the same build. The casts are
  // needed because posix_spawn takes pointers to non-const characters.
  std::vector<char*> arguments{const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  // The child gets this one variable and nothing else from the parent's environment.
  std::vector<char*> environment{variable.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe; the read end is of no use to
  // it.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", &actions, nullptr, arguments.data(),
                          environment.data()),
            0);
  // The parent then closes its own write end. While that stayed open, reading after the kill would
  // never reach the end of the pipe.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // Kill it after 200 answers, in the middle of whatever it does then.
  FILE* lines = ::fdopen(out[0], "r");
  // Numbers start at 0, so 199 is the 200th answer and -1 means none has come yet.
  int answered = -1;
  char line[256];
  while (answered < 199 && std::fgets(line, sizeof line, lines) != nullptr) {
    // Lines that the test framework prints don't match the pattern and leave the number as it was.
    std::sscanf(line, "saved %d", &answered);
  }
  ::kill(child, SIGKILL);
  // Once waitpid returns, the child's file locks are gone and no more lines can come. Those still
  // in the pipe are read as well, because their saves were answered too.
  int status = 0;
  ::waitpid(child, &status, 0);
  while (std::fgets(line, sizeof line, lines) != nullptr) std::sscanf(line, "saved %d", &answered);
  std::fclose(lines);
  ASSERT_GE(answered, 199);

  auto reopened = Store::open(folder.path());
  ASSERT_TRUE(reopened) << reopened.error().message();
  auto stored = (*reopened)->library().value();
  // With 199 as the last number, at least 200 requests must be there. More is fine: a save may
  // have been committed without its line getting out.
  EXPECT_GE(stored.size(), static_cast<std::size_t>(answered + 1));
}

}  // namespace
}  // namespace vantrel

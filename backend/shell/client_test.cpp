#include "shell/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "execute/testing/test_server.hpp"
#include "prepare/prepare_testing.hpp"
#include "shell/client_testing.hpp"
#include "testing/expected.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

using testing::errorMessage;

using testing::TemporaryFolder;

TEST(Client, shutdown_closes_the_children_and_then_its_own_store) {
  TemporaryFolder folder;
  MemoryKeychain keychain;
  auto personal = openClient(folder.path(), keychain);
  ASSERT_TRUE(personal) << personal.error().message();
  auto space = openClient(folder.path() / "spaces" / "SPACE", keychain, "SPACE");
  ASSERT_TRUE(space) << space.error().message();
  Client& child = **space;
  ClientInternals::adopt(**personal, "SPACE", std::move(*space));
  ASSERT_TRUE(child.Save(Request{.Name = "a/b"}));

  shutdown(**personal);
  EXPECT_EQ(errorMessage(child.Library()), "The store is closed");
  EXPECT_EQ(errorMessage((*personal)->Library()), "The store is closed");
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "spaces" / "SPACE" / "library.db"));
}

class SpacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = openClient(folder.path(), keychain);
    ASSERT_TRUE(opened) << opened.error().message();
    client = std::move(*opened);
  }
  void TearDown() override { shutdown(*client); }

  // Declared first and so destroyed last: the folder goes only after the client that has its store
  // there.
  TemporaryFolder folder;
  MemoryKeychain keychain;
  std::unique_ptr<Client> client;
};

// Whether the space's folder was changed by someone else within `limit`.
bool changedWithin(Client& space, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (space.fresh().value()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A space kept in a folder: its changes reach the files, and what an editor
// or a pull changes there reaches its library while it is open.
TEST_F(SpacesTest, a_folder_space_follows_its_files_both_ways) {
  TemporaryFolder repository;
  std::string id = client->NameSpace("", "Team").value();
  ASSERT_TRUE(client->keepSpaceInFolder(id, repository.path(), false));
  Client* team = client->space(id).value();
  ASSERT_TRUE(team->Save({.Name = "api/users", .Method = "GET", .URL = "https://a.example/u"}));
  std::filesystem::path file = repository.path() / "api" / "users.yaml";
  std::string written = testing::readFile(file);
  EXPECT_THAT(written, ::testing::HasSubstr("URL: \"https://a.example/u\""));

  // Changed from outside, as a pull would.
  {
    std::ofstream edited(file);
    edited << std::string(written).replace(written.find("/u\""), 3, "/v\"");
  }
  ASSERT_TRUE(changedWithin(*team, std::chrono::seconds(1)));
  auto library = team->Library();
  ASSERT_TRUE(library) << library.error().message();
  ASSERT_EQ(library->size(), 1u);
  EXPECT_EQ(library->front().URL, "https://a.example/v");

  // Saves arriving together all reach the files, each whole.
  std::vector<std::future<Expected<Request>>> saves;
  for (int i = 0; i < 8; ++i) {
    saves.push_back(std::async(std::launch::async, [team, i] {
      return team->Save(
          {.Name = "api/n" + std::to_string(i), .Method = "GET", .URL = "https://a/"});
    }));
  }
  for (auto& save : saves) ASSERT_TRUE(save.get());
  auto read = readFolder(repository.path());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->requests.size(), 9u);
  EXPECT_TRUE(read->broken.empty());

  // An environment whose file breaks keeps what the index held.
  ASSERT_TRUE(team->SaveEnvironment({"Dev", TextMap{{"base", "https://dev"}}}));
  std::ofstream(repository.path() / "environments" / "Dev.yaml") << "Values: [broken\n";
  ASSERT_TRUE(changedWithin(*team, std::chrono::seconds(1)));
  auto environments = team->Environments();
  ASSERT_TRUE(environments) << environments.error().message();
  ASSERT_EQ(environments->size(), 1u);
  EXPECT_EQ(environments->front().Values, (TextMap{{"base", "https://dev"}}));
  EXPECT_EQ(team->folderProblems().size(), 1u);

  // The index lost, the folder makes it again.
  shutdown(*client);
  std::filesystem::remove_all(folder.path() / "spaces" / id);
  client = openClient(folder.path(), keychain).value();
  auto again = client->space(id).value()->Library();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->size(), 9u);
}

ino_t inodeOf(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Moves are renames of files, which git follows; the program's own writes
// are no outside change, but every change shows in the version that the
// windows follow; a file a merge broke stays as it is until it is saved.
TEST_F(SpacesTest, a_folder_space_renames_files_and_tells_its_own_writes_from_others) {
  TemporaryFolder repository;
  std::string id = client->NameSpace("", "Team").value();
  ASSERT_TRUE(client->keepSpaceInFolder(id, repository.path(), false));
  Client* team = client->space(id).value();
  for (const char* name : {"api/users/list", "api/users/get", "api/ping", "admin/keys"}) {
    ASSERT_TRUE(team->Save({.Name = name, .Method = "GET", .URL = "https://a.example/"}));
  }
  std::int64_t version = team->FolderVersion().value();
  EXPECT_FALSE(changedWithin(*team, std::chrono::milliseconds(300)));

  const std::filesystem::path& root = repository.path();
  ino_t get = inodeOf(root / "api/users/get.yaml");
  std::string id0 = team->savedRequest("api/users/get").value()->ID;
  ASSERT_TRUE(team->MoveRequest(id0, "api/users/show"));
  EXPECT_EQ(inodeOf(root / "api/users/show.yaml"), get);
  EXPECT_FALSE(std::filesystem::exists(root / "api/users/get.yaml"));
  ASSERT_TRUE(team->MoveFolder("api/users", "people"));
  EXPECT_EQ(inodeOf(root / "people/show.yaml"), get);
  EXPECT_FALSE(std::filesystem::exists(root / "api/users"));
  EXPECT_FALSE(changedWithin(*team, std::chrono::milliseconds(300)));
  EXPECT_GT(team->FolderVersion().value(), version);

  // One file changed and one broken by a merge: only they are read.
  version = team->FolderVersion().value();
  std::ofstream(root / "api/ping.yaml") << "Method: \"HEAD\"\nURL: \"https://b.example/\"\n";
  std::ofstream(root / "admin/keys.yaml") << "<<<<<<< HEAD\nURL: a\n=======\nURL: b\n>>>>>>> x\n";
  ASSERT_TRUE(changedWithin(*team, std::chrono::seconds(1)));
  EXPECT_GT(team->FolderVersion().value(), version);
  auto ping = team->savedRequest("api/ping").value();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->Method, "HEAD");
  EXPECT_EQ(team->savedRequest("admin/keys").value()->URL, "https://a.example/");
  ASSERT_EQ(team->folderProblems().size(), 1u);
  // A whole write (a folder moved) leaves the conflict for the user...
  ASSERT_TRUE(team->MoveFolder("people", "persons"));
  EXPECT_THAT(testing::readFile(root / "admin/keys.yaml"), ::testing::HasSubstr("<<<<<<<"));
  // ...and saving that request resolves it.
  ASSERT_TRUE(team->Save({.Name = "admin/keys", .Method = "GET", .URL = "https://c.example/"}));
  EXPECT_THAT(testing::readFile(root / "admin/keys.yaml"), ::testing::HasSubstr("c.example"));
  EXPECT_TRUE(team->folderProblems().empty());

  // A file removed while the program was closed is gone from the index.
  shutdown(*client);
  std::filesystem::remove(root / "api/ping.yaml");
  client = openClient(folder.path(), keychain).value();
  auto again = client->space(id).value()->Library();
  ASSERT_TRUE(again) << again.error().message();
  std::vector<std::string> names;
  for (const Request& request : *again) names.push_back(request.Name);
  EXPECT_THAT(names, ::testing::ElementsAre("admin/keys", "persons/list", "persons/show"));
}

// Runs git in `folder` quietly; gives its standard output.
std::string git(const std::filesystem::path& folder, const std::string& operands) {
  std::string line = "git -C '" + folder.string() + "' " + operands + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      out.append(buffer, got);
    }
    EXPECT_EQ(::pclose(pipe), 0) << line;
  }
  return out;
}

// A team keeps the space in git: an added, a renamed and a reordered
// request are each one file's change, and a pull brings each into the
// space open on the other machine.
TEST_F(SpacesTest, a_change_on_one_clone_is_one_file_and_a_pull_brings_it_to_the_other) {
  TemporaryFolder work;
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(name, "t", 1);
  for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) {
    ::setenv(name, "t@example", 1);
  }
  std::filesystem::path mine = work.path() / "mine";
  std::filesystem::path theirs = work.path() / "theirs";
  std::string id = client->NameSpace("", "Team").value();
  ASSERT_TRUE(client->keepSpaceInFolder(id, mine, false));
  Client* here = client->space(id).value();
  for (const char* name : {"api/users", "api/ping"}) {
    ASSERT_TRUE(here->Save({.Name = name, .Method = "GET", .URL = "https://a.example/"}));
  }
  git(mine, "init -q -b main");
  git(mine, "add -A");
  git(mine, "commit -qm one");
  git(work.path(), "clone -q mine theirs");
  // The other machine: its own data folder and index.
  TemporaryFolder otherData;
  auto other = openClient(otherData.path(), keychain).value();
  Client* there = other->space(other->openFolderSpace(theirs, "Team").value()).value();

  auto commit = [&](const char* message) {
    git(mine, "add -A");
    git(mine, std::string("commit -qm ") + message);
    return git(mine, "show -M --name-status --format= HEAD");
  };
  auto pull = [&] {
    git(theirs, "pull -q --ff-only");
    return changedWithin(*there, std::chrono::seconds(1));
  };
  auto names = [](Client& space) {
    std::vector<std::string> found;
    std::vector<Request> library = space.Library().value();
    for (const Request& request : library) found.push_back(request.Name);
    return found;
  };

  ASSERT_TRUE(here->Save({.Name = "api/orders", .Method = "POST", .URL = "https://a.example/o"}));
  EXPECT_EQ(commit("add"), "A\tapi/orders.yaml\n");
  ASSERT_TRUE(pull());
  EXPECT_THAT(names(*there), ::testing::Contains("api/orders"));

  std::string users = here->savedRequest("api/users").value()->ID;
  ASSERT_TRUE(here->MoveRequest(users, "api/people"));
  EXPECT_EQ(commit("rename"), "R100\tapi/users.yaml\tapi/people.yaml\n");
  ASSERT_TRUE(pull());
  EXPECT_EQ(there->savedRequest("api/people").value().value_or(Request{}).ID, users);

  std::string ping = here->savedRequest("api/ping").value()->ID;
  ASSERT_TRUE(here->SetFolderArrangement({.Order = {ping, users}}));
  EXPECT_EQ(commit("reorder"), "A\tapi/_folder.yaml\n");
  ASSERT_TRUE(pull());
  Arrangement arranged = there->FolderArrangement().value();
  EXPECT_THAT(arranged.Order, ::testing::ElementsAre(ping, users));
  shutdown(*other);
}

TEST_F(SpacesTest, a_fresh_data_folder_has_only_the_personal_space) {
  EXPECT_EQ(client->Spaces().value(), (std::map<std::string, std::string>{{"", "Personal"}}));
}

TEST_F(SpacesTest, naming_spaces_checks_names_and_ids) {
  // The blanks around the name are dropped; the listing below expects plain "Work".
  std::string work = client->NameSpace("", "  Work ").value();
  EXPECT_EQ(work.size(), 26u);
  std::string home = client->NameSpace("", "Home").value();
  struct Case {
    std::string id;
    std::string name;
    std::string message;
  };
  // The personal space's name is reserved in any case, a blank name counts as empty, and 101 bytes
  // is one too many. Duplicates are found without regard to case, so "work" clashes with "Work".
  // Creating a duplicate gives a message of its own, while renaming to one passes on the
  // database's text.
  const Case cases[] = {
      {"", "personal", "Choose a unique name of up to 100 bytes"},
      {"", " ", "Choose a unique name of up to 100 bytes"},
      {"", std::string(101, 'n'), "Choose a unique name of up to 100 bytes"},
      {"", "Work", "Could not create space. Check for a duplicate name"},
      {"", "work", "Could not create space. Check for a duplicate name"},
      {home, "WORK", "UNIQUE constraint failed: spaces.name"},
      {"NOSUCHSPACE", "Other", "Space not found"},
  };
  for (const auto& c : cases) {
    auto named = client->NameSpace(c.id, c.name);
    ASSERT_FALSE(named) << c.name;
    EXPECT_EQ(errorMessage(named), c.message);
  }
  EXPECT_EQ(client->NameSpace(home, "House").value(), home);
  // The exact listing also proves that none of the refused cases above created or renamed a space.
  EXPECT_EQ(client->Spaces().value(), (std::map<std::string, std::string>{
                                          {"", "Personal"}, {work, "Work"}, {home, "House"}}));
  // The longest allowed name comes last because it adds a space, which would upset the listing
  // above.
  EXPECT_TRUE(client->NameSpace("", std::string(100, 'n')));
}

TEST_F(SpacesTest, a_space_store_opens_on_first_use_and_stays_open) {
  std::string work = client->NameSpace("", "Work").value();
  auto storeFile = folder.path() / "spaces" / work / "library.db";
  // Naming a space only records it; its folder appears when space() first opens it.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "spaces"));
  Client* space = client->space(work).value();
  EXPECT_EQ(space->spaceID, work);
  EXPECT_TRUE(std::filesystem::exists(storeFile));
  EXPECT_TRUE(space->Library().value().empty());
  // The same pointer comes back, so the store is opened once and callers share one client for each
  // space.
  EXPECT_EQ(client->space(work).value(), space);
  EXPECT_EQ(client->space("").value(), client.get());
}

TEST_F(SpacesTest, an_unknown_or_unsafe_space_id_opens_nothing) {
  // Joined to a path, some of these ids would lead out of the spaces folder or deeper into it.
  // They get the same answer as an id that is merely unknown, and not even the parent folder is
  // created.
  for (const char* id : {"NOSUCHSPACE", "..", "a/b", "../Vantrel", "x.y"}) {
    auto space = client->space(id);
    ASSERT_FALSE(space) << id;
    EXPECT_EQ(errorMessage(space), "Unknown space");
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "spaces"));
}

TEST_F(SpacesTest, rename_variable_acts_on_the_given_space_after_checking_the_names) {
  std::string work = client->NameSpace("", "Work").value();
  Client* space = client->space(work).value();
  // Both spaces get an environment of the same name with different values, so a rename in the
  // wrong space would show.
  ASSERT_TRUE(space->SaveEnvironment({"dev", TextMap{{"base", "1"}}}));
  ASSERT_TRUE(client->SaveEnvironment({"dev", TextMap{{"base", "2"}}}));
  ASSERT_TRUE(client->RenameVariable(work, "base", "host"));
  EXPECT_EQ(space->Environments().value()[0].Values, (TextMap{{"host", "1"}}));
  EXPECT_EQ(client->Environments().value()[0].Values, (TextMap{{"base", "2"}}));
  // Both the space and the new name are bad here. Getting the message about the name proves that
  // names are checked before the space is looked up; the next call, with a valid name, gets as far
  // as the lookup.
  EXPECT_EQ(errorMessage(client->RenameVariable("NOSUCHSPACE", "base", "vault.x")),
            "Choose a different valid variable name outside vault.*");
  EXPECT_EQ(errorMessage(client->RenameVariable("NOSUCHSPACE", "base", "x")), "Unknown space");
}

TEST_F(SpacesTest, sessions_and_trust_are_looked_up_without_creating_anything) {
  Request request;
  request.URL = "http://api.example/x";
  Environment environment{"Dev", TextMap{}};
  EXPECT_EQ(client->SessionCookies("", request, environment, false).value(),
            std::vector<std::string>{});
  EXPECT_EQ(client->SessionCookies("", request, environment, true).value(),
            std::vector<std::string>{});
  EXPECT_EQ(ClientInternals::jars(*client).size(), 0u);
  EXPECT_EQ(client->TrustStatus("", request, environment).value(), "");
  request.URL = "ftp://api.example/x";
  EXPECT_EQ(errorMessage(client->SessionCookies("", request, environment, false)),
            "Enter an HTTP or HTTPS URL first");
  EXPECT_EQ(errorMessage(client->SessionCookies("NOSUCHSPACE", request, environment, false)),
            "Unknown space");
}

// Captured values lie above the environment for later sends of any
// transport; the secret one is REDACTED wherever it is shown.
TEST_F(SpacesTest, captures_lie_above_the_environment_and_secrets_stay_hidden) {
  testing::TestServer server;
  Request login{.Method = "GET", .URL = server.url("/set-cookie?sid=s3cret&user=ada")};
  login.Captures = std::vector<Capture>{{"sid", "cookie", "sid", true}, {"user", "cookie", "user"}};
  Environment environment{"Dev", TextMap{{"user", "from-env"}}};
  Authentication none{.Mode = "none"};
  auto answered = client->Execute({}, login, environment, none);
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(*answered->Captured, (std::vector<CapturedValue>{{"sid", "REDACTED", true, ""},
                                                             {"user", "ada", false, ""}}));
  Request next{.Method = "GET", .URL = server.url("/echo?sid={{sid}}&user={{user}}")};
  auto shown = client->Preview(next, environment, none);
  ASSERT_TRUE(shown) << shown.error().message();
  EXPECT_NE(shown->find("sid=REDACTED&user=ada"), std::string::npos) << *shown;
  auto sent = client->ExecuteSession({}, "", next, environment, none, false);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_NE(sent->Body.find("sid=s3cret&user=ada"), std::string::npos) << sent->Body;
  // Another environment has captured nothing.
  EXPECT_TRUE(errorMessage(client->Preview(next, {"Prod", TextMap{}}, none))
                  .starts_with("Undefined variable "));
}

// An event stream is seen while it arrives for the page's call, and a stop
// ends the exchange with what came as its answer.
TEST_F(SpacesTest, a_stream_is_seen_as_it_arrives_and_stopped_keeping_what_came) {
  testing::TestServer server;
  CallContext call;
  call.setName("s1");
  Request events{.Method = "GET", .URL = server.url("/events/40?ms=50")};
  std::future<Expected<Result>> answer = std::async(std::launch::async, [&] {
    return client->Execute(call, events, {"Dev", TextMap{}}, {.Mode = "none"});
  });
  EventPage seen;
  for (int tries = 0; tries < 200 && seen.Total < 4; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = client->LiveEvents("s1", 0);
  }
  ASSERT_GE(seen.Total, 4);
  EXPECT_EQ(seen.Events[0].Comment, "stream");
  EXPECT_EQ(seen.Events[1].Data, "{\"n\": 0}");
  EXPECT_EQ(client->LiveEvents("s1", 2).Events.at(0).ID, "1");
  EXPECT_TRUE(client->StopStream("s1"));
  auto result = answer.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->Status, "200 OK");
  EXPECT_NE(result->Body.find("data: {\"n\": 2}"), std::string::npos);
  EXPECT_EQ(result->Body.find("data: {\"n\": 39}"), std::string::npos);
  // Once answered, nothing is kept under its name.
  EXPECT_EQ(client->LiveEvents("s1", 0).Total, 0);
  EXPECT_FALSE(client->StopStream("s1"));
}

// A WebSocket of the page's call takes what the page sends while it is open
// and logs both ways; a close ends the call with the conversation's end.
TEST_F(SpacesTest, the_page_talks_into_an_open_websocket_and_closes_it) {
  testing::WebSocketServer sockets;
  CallContext call;
  call.setName("w1");
  Request echo{.Method = "GET", .URL = sockets.url("/echo")};
  std::future<Expected<Result>> answer = std::async(std::launch::async, [&] {
    return client->Execute(call, echo, {"Dev", TextMap{{"who", "ada"}}}, {.Mode = "none"});
  });
  for (int tries = 0; tries < 500 && !client->LiveMessages("w1", 0).Open; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  testing::writeFile(folder.path() / "blob.bin", std::string("\x01\x02", 2));
  Attachment blob =
      selectFile(ClientInternals::uploads(*client), folder.path() / "blob.bin").value();
  EXPECT_TRUE(client->SendMessage("w1", "text", "{{who}}"));
  EXPECT_TRUE(client->SendMessage("w1", "json", R"({"who":"{{who}}"})"));
  EXPECT_TRUE(client->SendMessage("w1", "binary", "AAE="));
  EXPECT_TRUE(client->SendFile("w1", blob.ID));
  EXPECT_EQ(errorMessage(client->SendMessage("w1", "binary", "not base64")),
            "Binary messages are given in Base64");
  EXPECT_EQ(errorMessage(client->CloseSocket("w1", 1005, "")),
            "Choose a close code of 1000, 1001 to 1014, or 3000 to 4999");
  SocketPage seen;
  for (int tries = 0; tries < 500 && seen.Total < 8; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = client->LiveMessages("w1", 0);
  }
  ASSERT_EQ(seen.Total, 8);
  std::vector<std::string> received;
  for (const SocketMessage& message : seen.Messages) {
    if (message.Direction == "received") received.push_back(message.Kind + " " + message.Text);
  }
  EXPECT_THAT(received, ::testing::ElementsAre("text {{who}}", R"(text {"who":"ada"})",
                                               "binary AAE=", "binary AQI="));
  EXPECT_EQ(client->LiveMessages("w1", 6).Messages.size(), 2u);
  EXPECT_TRUE(client->CloseSocket("w1", 4000, "bye"));
  auto result = answer.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->Socket, (SocketEnd{4000, "bye", "", 4, 4}));
  EXPECT_EQ(errorMessage(client->SendMessage("w1", "text", "late")), "The WebSocket is not open");
}

TEST(QualifiedEnvironment, puts_the_space_between_nul_characters) {
  Environment environment{"Dev", TextMap{{"a", "1"}}};
  EXPECT_EQ(qualifiedEnvironment("", environment), environment);
  Environment qualified = qualifiedEnvironment("SPACE", environment);
  // The length is given because a string built from the bare literal would stop at the first NUL
  // and be empty. It counts 1 + 5 + 1 + 3 = 10 characters.
  EXPECT_EQ(qualified.Name, std::string("\0SPACE\0Dev", 10));
  EXPECT_EQ(qualified.Values, environment.Values);
}

TEST(UserConfigDirectory, follows_xdg_then_home) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;  // a path, or the error message
  };
  const Case cases[] = {
      {"/x/config", "/home/u", "/x/config"},
      {"", "/home/u", "/home/u/.config"},
      {nullptr, "/home/u", "/home/u/.config"},
      // The base directory rules: a relative path is invalid and ignored.
      {"relative", "/home/u", "/home/u/.config"},
      {"relative", nullptr, "neither $XDG_CONFIG_HOME nor $HOME are defined"},
      {nullptr, nullptr, "neither $XDG_CONFIG_HOME nor $HOME are defined"},
  };
  for (const auto& c : cases) {
    c.xdg ? ::setenv("XDG_CONFIG_HOME", c.xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    auto directory = userConfigDirectory();
    EXPECT_EQ(directory ? directory->string() : directory.error().message(), c.expected);
  }
}

}  // namespace
}  // namespace vantrel

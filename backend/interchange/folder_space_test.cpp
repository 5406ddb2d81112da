#include "interchange/folder_space.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>

#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::readFile;
using testing::TemporaryFolder;
namespace fs = std::filesystem;

std::vector<Request> library() {
  Request list{.ID = "id-list",
               .Name = "Billing/Invoices/List",
               .Method = "GET",
               .URL = "{{base}}/invoices?page=1",
               .Headers = "Accept: application/json\nX-Trace: on"};
  Request create{.TimeoutSeconds = 30,
                 .ID = "id-create",
                 .Name = "Billing/Invoices/Create",
                 .Method = "POST",
                 .URL = "{{base}}/invoices",
                 .Body = "{\n  \"amount\": 12\n}\n\n",
                 .Checks = std::vector<Check>{{"status", "", "equals", "201"}}};
  // Names a file system or git would mangle; a body blocks cannot give back.
  Request odd{.ID = "id-odd",
              .Name = "Billing/.hidden: a/b?\\_folder",
              .Method = "GET",
              .URL = "true",
              .Body = "trailing  \r\n\tspaces \n"};
  Request signIn{.ID = "id-me",
                 .Name = "Auth/Me",
                 .Method = "GET",
                 .URL = "https://api.example/me",
                 .OAuth = OAuthSettings{.Issuer = "https://id.example", .ClientID = "app"}};
  // Named as the folder's own files are.
  Request format{.ID = "id-format", .Name = "vantrel", .Method = "GET", .URL = "a"};
  Request environments{.ID = "id-env", .Name = "environments/Staging", .Method = "GET"};
  return {list, create, odd, signIn, format, environments};
}

const std::vector<Environment> kEnvironments = {
    {"Staging", TextMap{{"base", "https://staging.example"}, {"api_token", "s3cret"}}}};

std::vector<std::string> files(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), folder).string());
  }
  std::ranges::sort(found);
  return found;
}

TEST(FolderSpace, a_library_goes_to_files_and_comes_back_whole_without_its_secrets) {
  TemporaryFolder folder;
  ASSERT_TRUE(writeFolder(folder.path(), library(), kEnvironments));
  EXPECT_THAT(
      files(folder.path()),
      ElementsAre("%65nvironments/Staging.yaml", "%76antrel.yaml", ".gitignore", "Auth/Me.yaml",
                  "Billing/%2Ehidden%3A a/b%3F%5C_folder.yaml", "Billing/Invoices/Create.yaml",
                  "Billing/Invoices/List.yaml", "environments/Staging.yaml", "vantrel.yaml"));
  std::string list = readFile(folder.path() / "Billing/Invoices/List.yaml");
  EXPECT_EQ(list,
            "ID: \"id-list\"\nMethod: \"GET\"\nURL: \"{{base}}/invoices?page=1\"\nHeaders: |-\n"
            "  Accept: application/json\n  X-Trace: on\n");
  EXPECT_THAT(readFile(folder.path() / "Billing/Invoices/Create.yaml"),
              HasSubstr("Body: |+\n  {\n    \"amount\": 12\n  }\n\n"));
  std::string staging = readFile(folder.path() / "environments/Staging.yaml");
  EXPECT_THAT(staging, ::testing::Not(HasSubstr("s3cret")));
  EXPECT_THAT(staging, HasSubstr("Local:"));

  auto read = readFolder(folder.path());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->broken.empty());
  std::vector<Request> expected = library();
  // In the folders' order: the library's, collection by collection.
  ASSERT_EQ(read->requests.size(), expected.size());
  for (const Request& request : expected) {
    auto found = std::ranges::find(read->requests, request.Name, &Request::Name);
    ASSERT_NE(found, read->requests.end()) << request.Name;
    EXPECT_EQ(*found, request);
  }
  ASSERT_EQ(read->environments.size(), 1u);
  EXPECT_EQ(read->environments[0].Values,
            (TextMap{{"base", "https://staging.example"}, {"api_token", ""}}));
}

TEST(FolderSpace, an_unchanged_save_leaves_files_alone_and_a_removed_request_goes) {
  TemporaryFolder folder;
  ASSERT_TRUE(writeFolder(folder.path(), library(), kEnvironments));
  fs::path list = folder.path() / "Billing/Invoices/List.yaml";
  struct stat before {};
  ::stat(list.c_str(), &before);
  std::vector<Request> fewer = library();
  fewer.erase(fewer.begin() + 1);
  auto written = writeFolder(folder.path(), fewer, kEnvironments);
  ASSERT_TRUE(written);
  EXPECT_THAT(*written, ElementsAre("Billing/Invoices/Create.yaml"));
  struct stat after {};
  ::stat(list.c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(fs::exists(folder.path() / "Billing/Invoices/Create.yaml"));
}

TEST(FolderSpace, a_broken_file_marks_only_its_request) {
  TemporaryFolder folder;
  ASSERT_TRUE(writeFolder(folder.path(), library(), kEnvironments));
  std::ofstream(folder.path() / "Billing/Invoices/List.yaml")
      << "<<<<<<< HEAD\nURL: a\n=======\nURL: b\n>>>>>>> theirs\n";
  std::ofstream(folder.path() / "Auth/Me.yaml") << "URL: [unclosed\n";
  // A file added by hand, not yet in its folder's order, is read too.
  std::ofstream(folder.path() / "Auth/New.yaml") << "Method: GET\nURL: https://api.example/new\n";
  auto read = readFolder(folder.path());
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->broken.size(), 2u);
  EXPECT_EQ(read->broken[0].path, "Auth/Me.yaml");
  EXPECT_EQ(read->broken[1], (BrokenFile{"Billing/Invoices/List.yaml",
                                         "The file has unresolved merge conflict markers"}));
  std::vector<std::string> names;
  for (const Request& request : read->requests) names.push_back(request.Name);
  EXPECT_THAT(names, ElementsAre("environments/Staging", "vantrel", "Auth/New",
                                 "Billing/.hidden: a/b?\\_folder", "Billing/Invoices/Create"));
}

// An edit writes the files a whole write would, and no other.
TEST(FolderSpace, an_edit_gives_the_files_of_a_whole_write) {
  TemporaryFolder edited;
  TemporaryFolder whole;
  std::vector<Request> requests = library();
  ASSERT_TRUE(writeFolder(edited.path(), requests, kEnvironments));
  std::vector<std::pair<std::string, std::string>> ids;
  for (const Request& request : requests) ids.emplace_back(request.Name, request.ID);
  ASSERT_TRUE(writeArrangement(
      edited.path(),
      {.Order = {"f:Auth", "f:Billing", "f:Billing/Invoices", "id-create", "id-list", "id-me"}},
      ids));
  auto namesUnder = [&](std::string_view folder) -> Expected<std::vector<std::string>> {
    std::vector<std::string> names;
    for (const Request& request : requests) {
      if (folder.empty() || request.Name.starts_with(std::string(folder) + "/")) {
        names.push_back(request.Name);
      }
    }
    return names;
  };
  auto without = [&](std::string_view name) {
    std::erase_if(requests, [&](const Request& r) { return r.Name == name; });
  };
  struct Case {
    const char* what;
    std::function<FolderEdit()> change;
    std::vector<std::string> changed;
    Renames renames;
  };
  std::vector<Case> cases{
      {"a kept request saved",
       [&] {
         requests[0].URL = "{{base}}/invoices?page=2";
         return FolderEdit{.saved = {requests[0]}};
       },
       {"Billing/Invoices/List.yaml"}},
      {"a request in a new collection: one new file",
       [&] {
         requests.push_back({.ID = "id-new", .Name = "Reports/Daily/Totals", .Method = "GET"});
         return FolderEdit{.saved = {requests.back()}};
       },
       {"Reports/Daily/Totals.yaml"}},
      {"the last request of a collection removed",
       [&] {
         without("Auth/Me");
         return FolderEdit{.removed = {"Auth/Me"}};
       },
       {"Auth/Me.yaml", "Auth/_folder.yaml", "_folder.yaml"}},
      {"a request renamed in its place",
       [&] {
         Request renamed = requests[1];
         without(renamed.Name);
         renamed.Name = "Billing/Invoices/New";
         requests.push_back(renamed);
         return FolderEdit{.saved = {renamed},
                           .removed = {"Billing/Invoices/Create"},
                           .renamed = {{"Billing/Invoices/Create", renamed.Name}}};
       },
       {"Billing/Invoices/New.yaml", "Billing/Invoices/Create.yaml",
        "Billing/Invoices/_folder.yaml"},
       {{"Billing/Invoices/Create.yaml", "Billing/Invoices/New.yaml"}}},
      {"a request removed beside others",
       [&] {
         without("Billing/Invoices/List");
         return FolderEdit{.removed = {"Billing/Invoices/List"}};
       },
       {"Billing/Invoices/List.yaml", "Billing/Invoices/_folder.yaml"}},
      {"an environment saved",
       [&] {
         return FolderEdit{.savedEnvironments = {{"Local", TextMap{{"base", "http://127.0.0.1"}}}}};
       },
       {"environments/Local.yaml"}},
  };
  std::vector<Environment> environments = kEnvironments;
  for (Case& step : cases) {
    // The same change written whole, from the same files.
    fs::remove_all(whole.path());
    fs::copy(edited.path(), whole.path(), fs::copy_options::recursive);
    FolderEdit edit = step.change();
    environments.insert(environments.end(), edit.savedEnvironments.begin(),
                        edit.savedEnvironments.end());
    auto changed = writeEdit(edited.path(), edit, namesUnder);
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_THAT(*changed, ::testing::UnorderedElementsAreArray(step.changed)) << step.what;
    ASSERT_TRUE(writeFolder(whole.path(), requests, environments, {}, step.renames));
    EXPECT_EQ(files(edited.path()), files(whole.path())) << step.what;
    for (const std::string& file : files(whole.path())) {
      EXPECT_EQ(readFile(edited.path() / file), readFile(whole.path() / file)) << file;
    }
  }
  EXPECT_FALSE(fs::exists(edited.path() / "Auth"));
  EXPECT_EQ(readFile(edited.path() / "Billing/Invoices/_folder.yaml"),
            "entries:\n  - \"New.yaml\"\n");
}

// The page's order and its kept folders live in the folders' files: a
// reorder changes one file, and later writes of the library keep both.
TEST(FolderSpace, the_arrangement_of_the_tree_is_kept_in_the_folders_files) {
  TemporaryFolder folder;
  std::vector<Request> requests = library();
  ASSERT_TRUE(writeFolder(folder.path(), requests, kEnvironments));
  std::vector<std::pair<std::string, std::string>> ids;
  std::map<std::string, std::string, std::less<>> byName;
  for (const Request& request : requests) {
    ids.emplace_back(request.Name, request.ID);
    byName.emplace(request.Name, request.ID);
  }
  Arrangement arrangement{
      .Folders = {{"Billing/Drafts", "📝"}, {"Empty", ""}},
      .Order = {"f:Empty", "f:Billing", "id-create", "f:Billing/Drafts", "f:Billing/Invoices"}};
  auto changed = writeArrangement(folder.path(), arrangement, ids);
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_THAT(*changed, ::testing::UnorderedElementsAre("_folder.yaml", "Billing/_folder.yaml",
                                                        "Billing/Invoices/_folder.yaml"));
  // What the page placed is listed; the rest follows by name.
  EXPECT_EQ(readFile(folder.path() / "Billing/Invoices/_folder.yaml"),
            "entries:\n  - \"Create.yaml\"\n");
  EXPECT_THAT(readFile(folder.path() / "Billing/_folder.yaml"),
              HasSubstr("folders:\n  \"Drafts\": \"📝\"\n"));
  auto read = readArrangement(folder.path(), byName);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_THAT(read->Folders, ::testing::UnorderedElementsAre(FolderEntry{"Billing/Drafts", "📝"},
                                                             FolderEntry{"Empty", ""}));
  // Each folder's entries in the page's order, the others after.
  auto position = [&](std::string_view key) {
    return std::ranges::find(read->Order, key) - read->Order.begin();
  };
  EXPECT_LT(position("f:Empty"), position("f:Billing"));
  EXPECT_LT(position("f:Billing"), position("f:Auth"));
  EXPECT_LT(position("id-create"), position("id-list"));
  EXPECT_LT(position("f:Billing/Drafts"), position("f:Billing/Invoices"));

  // A reorder of one folder touches its file alone.
  arrangement.Order = read->Order;
  arrangement.Order.insert(arrangement.Order.begin(), "id-list");
  changed = writeArrangement(folder.path(), arrangement, ids);
  ASSERT_TRUE(changed);
  EXPECT_THAT(*changed, ElementsAre("Billing/Invoices/_folder.yaml"));

  // A collection's sign-in settings live beside its order.
  OAuthSettings signIn{.Grant = "client_credentials",
                       .Issuer = "https://id.example",
                       .ClientID = "app",
                       .Parameters = TextMap{{"audience", "api"}}};
  ASSERT_TRUE(writeCollectionOAuth(folder.path(), "Billing", signIn));
  ASSERT_TRUE(writeArrangement(folder.path(), arrangement, ids));

  // The library written again, with a request more and one fewer: the
  // order and the kept folders stay, the new one unlisted.
  requests.push_back({.ID = "id-void", .Name = "Billing/Invoices/Void", .Method = "POST"});
  std::erase_if(requests, [](const Request& r) { return r.Name == "Auth/Me"; });
  ASSERT_TRUE(writeFolder(folder.path(), requests, kEnvironments));
  EXPECT_EQ(readFile(folder.path() / "Billing/Invoices/_folder.yaml"),
            "entries:\n  - \"List.yaml\"\n  - \"Create.yaml\"\n");
  EXPECT_THAT(readFile(folder.path() / "_folder.yaml"),
              ::testing::AllOf(HasSubstr("\"Empty\""), ::testing::Not(HasSubstr("Auth"))));
  EXPECT_THAT(readFile(folder.path() / "Billing/_folder.yaml"), HasSubstr("\"Drafts\""));
  auto kept = readCollectionOAuth(folder.path(), "Billing");
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(*kept, signIn);
  EXPECT_EQ(readCollectionOAuth(folder.path(), "Empty").value(), std::nullopt);
  auto again = readFolder(folder.path());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->broken.empty());
  std::vector<std::string> names;
  for (const Request& request : again->requests) names.push_back(request.Name);
  EXPECT_THAT(
      std::vector(names.begin(), names.begin() + 3),
      ElementsAre("Billing/Invoices/List", "Billing/Invoices/Create", "Billing/Invoices/Void"));
}

// A folder kept in a project's repository beside its own YAML files: they
// are neither read as requests nor removed; a request's file with keys a
// request lacks (a later version's) is left as it is.
TEST(FolderSpace, other_files_of_the_folder_are_left_alone) {
  TemporaryFolder folder;
  ASSERT_TRUE(writeFolder(folder.path(), library(), kEnvironments));
  std::string openapi = "openapi: 3.0.0\ninfo:\n  title: Billing\n";
  std::ofstream(folder.path() / "openapi.yaml") << openapi;
  std::ofstream(folder.path() / "Billing/compose.yaml") << "services:\n  api: {}\n";
  std::ofstream(folder.path() / "Auth/Later.yaml") << "Method: GET\nColour: red\n";
  auto read = readFolder(folder.path());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_THAT(read->broken,
              ElementsAre(BrokenFile{"Auth/Later.yaml", "A request has no key \"Colour\""}));
  EXPECT_EQ(read->requests.size(), library().size());
  ASSERT_TRUE(writeFolder(folder.path(), library(), kEnvironments, read->broken));
  EXPECT_EQ(readFile(folder.path() / "openapi.yaml"), openapi);
  EXPECT_TRUE(fs::exists(folder.path() / "Billing/compose.yaml"));
  EXPECT_TRUE(fs::exists(folder.path() / "Auth/Later.yaml"));
}

TEST(FolderSpace, names_escape_and_unescape) {
  for (std::string_view name : {"plain", ".dot", "_under", "a/b", "100%", "tab\there", "ümlaut"}) {
    std::string file = escapeName(name);
    EXPECT_EQ(file.find('/'), std::string::npos) << name;
    EXPECT_FALSE(file.starts_with('.')) << name;
    EXPECT_EQ(unescapeName(file), name);
  }
  EXPECT_EQ(unescapeName("bad%zz%4"), "bad%zz%4");
}

}  // namespace
}  // namespace vantrel

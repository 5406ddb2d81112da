#include "interchange/export.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "interchange/import.hpp"
#include "store/store_testing.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testing;

class ExportTest : public StoreTest {
 protected:
  // Returns the ID under which the store saved the request, as selections are made by ID.
  std::string save(Request request) { return store->save(std::move(request)).value().ID; }
  // Folds a failure into an "error: ..." string, so success and failure can be checked with the
  // same comparison. The default environment is always named Defaults, which is why the
  // environment of that name is exported with isDefault true.
  std::string exported(std::vector<std::string> ids, std::vector<std::string> environments = {},
                       bool httpie = true) {
    auto text = exportSelection(*store, ids, environments, httpie, "Defaults");
    return text ? *text : "error: " + text.error().message();
  }
};

TEST_F(ExportTest, a_selective_backup_holds_only_what_was_chosen) {
  std::string id = save(named("c/one"));
  save(named("c/two"));
  ASSERT_TRUE(store->saveEnvironment({"dev", TextMap{}}));
  std::string backup = exported({id}, {}, false);
  EXPECT_THAT(backup, HasSubstr("\"Name\": \"c/one\""));
  EXPECT_THAT(backup, ::testing::Not(HasSubstr("c/two")));
  EXPECT_THAT(backup, HasSubstr("\"ID\": \"\""));
  // The dev environment exists but wasn't chosen, so the archive must end with an empty list.
  EXPECT_TRUE(backup.ends_with("\"Environments\": []\n}"));
  // In turn: nothing chosen, an unknown ID, the same ID twice, and an unknown environment. The
  // duplicate fails because one stored request can't make up a count of two.
  for (auto [ids, environments] :
       std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{}, {}}, {{"GONE"}, {}}, {{id, id}, {}}, {{}, {"missing"}}}) {
    EXPECT_EQ(exported(ids, environments, false),
              "error: Review the selection. Some records may have changed");
  }
}

TEST_F(ExportTest, the_workspace_has_sorted_keys_masked_values_and_no_credentials) {
  Request list = named("Users/List");
  list.URL = "https://h/users?a=1&b=x%20y#top";
  list.Headers = "Accept: */*\nAuthorization: Bearer t";
  list.Fields = Fields{.Path = TextMap{{"token", "1"}, {"id", "2"}},
                       .Headers = std::vector<DisabledRow>{{0, "X-Off: 1"}}};
  std::string first = save(list);
  Request get = named("Users/Admin/Get");
  get.URL = "https://h/admin";
  get.Payload = Payload{.Query = "{ a }", .Operation = "Q", .Mode = "graphql"};
  std::string second = save(get);
  Request ping = named("Ping");
  ping.URL = "https://h/ping";
  ping.Body = "[1]";
  std::string third = save(ping);
  ASSERT_TRUE(store->saveEnvironment({"Defaults", TextMap{{"token", "t"}, {"base", "b"}}}));
  std::string text = exported({first, second, third}, {"Defaults"});
  EXPECT_EQ(text, R"({
  "entry": {
    "collections": [
      {
        "auth": {
          "type": "none"
        },
        "name": "Users",
        "requests": [
          {
            "auth": {
              "type": "none"
            },
            "body": {
              "text": {
                "format": "application/json",
                "value": "{\"query\":\"{ a }\",\"operationName\":\"Q\"}"
              },
              "type": "text"
            },
            "headers": [],
            "method": "GET",
            "name": "Admin/Get",
            "pathParams": [],
            "queryParams": [],
            "url": "https://h/admin"
          },
          {
            "auth": {
              "type": "none"
            },
            "body": {
              "type": "none"
            },
            "headers": [
              {
                "enabled": false,
                "name": "X-Off",
                "value": "1"
              },
              {
                "enabled": true,
                "name": "Accept",
                "value": "*/*"
              },
              {
                "enabled": true,
                "name": "Authorization",
                "value": "REDACTED"
              }
            ],
            "method": "GET",
            "name": "List",
            "pathParams": [
              {
                "enabled": true,
                "name": "id",
                "value": "2"
              },
              {
                "enabled": true,
                "name": "token",
                "value": "REDACTED"
              }
            ],
            "queryParams": [
              {
                "enabled": true,
                "name": "a",
                "value": "1"
              },
              {
                "enabled": true,
                "name": "b",
                "value": "x y"
              }
            ],
            "url": "https://h/users"
          }
        ]
      }
    ],
    "drafts": [
      {
        "auth": {
          "type": "none"
        },
        "body": {
          "text": {
            "format": "application/json",
            "value": "[1]"
          },
          "type": "text"
        },
        "headers": [],
        "method": "GET",
        "name": "Ping",
        "pathParams": [],
        "queryParams": [],
        "url": "https://h/ping"
      }
    ],
    "environments": [
      {
        "isDefault": true,
        "isLocalOnly": true,
        "name": "Defaults",
        "variables": [
          {
            "isSecret": false,
            "name": "base",
            "value": "b"
          }
        ]
      }
    ],
    "name": "Vantrel"
  },
  "meta": {
    "contentType": "workspace",
    "format": "httpie",
    "source": "Vantrel",
    "version": "1.0.0"
  }
})");

  // It reads back through the HTTPie import.
  auto plan = previewHttpie(store->takenNames().value(), text, "HTTPie");
  ASSERT_TRUE(plan) << plan.error().message();
  std::vector<std::string> names;
  for (const Request& request : plan->Requests) names.push_back(request.Name);
  EXPECT_THAT(
      names, ElementsAre("HTTPie/Users/Admin\u2215Get", "HTTPie/Users/List", "HTTPie/Drafts/Ping"));
  EXPECT_EQ(plan->Requests[1].Headers, "Accept: */*");
  EXPECT_EQ(plan->Requests[1].URL, "https://h/users?a=1&b=x+y");
  EXPECT_EQ(plan->Environments[0], (Environment{"HTTPie / Defaults", TextMap{{"base", "b"}}}));
  EXPECT_THAT(
      plan->Warnings,
      ElementsAre("HTTPie/Users/List \u2014 Potential credential or multiline header omitted",
                  "HTTPie/Users/List \u2014 Sensitive path value omitted"));
}

TEST_F(ExportTest, bodies_that_the_workspace_cannot_carry_stop_it) {
  Request secret = named("c/s");
  // Credentials in the URL stop the workspace export only; the selective backup carries the URL
  // unchanged, as the second check shows.
  secret.URL = "https://user:pw@h/";
  std::string withCredentials = save(secret);
  EXPECT_EQ(exported({withCredentials}), "error: Remove credentials from the URL of c/s");
  EXPECT_THAT(exported({withCredentials}, {}, false), HasSubstr("user:pw@h"));

  Request binary = named("c/b");
  binary.URL = "https://h/";
  binary.Payload = Payload{.Mode = "binary"};
  EXPECT_EQ(exported({save(binary)}), "error: Select a file for c/b");
  Request odd = named("c/o");
  // The store accepts an unknown mode, so it is the export that has to refuse it.
  odd.Payload = Payload{.Mode = "xml"};
  EXPECT_EQ(exported({save(odd)}), "error: Unsupported request body");

  Request form = named("c/f");
  // The file row doesn't set FileText, yet must come out as filetext because the mode is form.
  form.Payload =
      Payload{.Mode = "form",
              .Form = std::vector<FormField>{{.Name = "doc", .File = Attachment{"", "a.txt", 1}},
                                             {.Name = "password", .Value = "p"}}};
  std::string text = exported({save(form)});
  // The fragment spans several lines, so it also fixes the key order and the depth of indentation.
  EXPECT_THAT(text, HasSubstr(R"("file": {
                      "name": "a.txt"
                    },
                    "name": "doc",
                    "type": "filetext")"));
  EXPECT_THAT(text, HasSubstr(R"("value": "REDACTED")"));
}

}  // namespace
}  // namespace vantrel

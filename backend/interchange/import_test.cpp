#include "interchange/import.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/store_testing.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

// The first warning of a Postman plan, present even when nothing was left out. HTTPie plans do not
// have it, as the workspace test shows.
constexpr std::string_view kStandard =
    "Import covers HTTP requests. Review URLs and bodies. Scripts, authentication helpers and "
    "client settings are excluded. Check imported variables before saving.";

class ImportTest : public StoreTest {
 protected:
  ImportPlan preview(std::string_view text, std::string_view source, std::string_view prefix = "") {
    auto plan =
        previewImport(store->takenNames().value(), text, prefix.empty() ? source : prefix, source);
    EXPECT_TRUE(plan) << plan.error().message();
    return plan.value_or(ImportPlan{});
  }
  std::string failure(std::string_view text, std::string_view source) {
    auto plan = previewImport(store->takenNames().value(), text, source, source);
    return plan ? "previewed" : plan.error().message();
  }
};

// Builds a collection with the given number of folders inside one another and no requests:
// nested(1) is {"item":[{"name":"f","item":[]}]}. The outer list is not counted as a level.
std::string nested(int levels) {
  std::string text = R"({"item":[)";
  for (int i = 0; i < levels; ++i) text += R"({"name":"f","item":[)";
  for (int i = 0; i < levels; ++i) text += "]}";
  return text + "]}";
}

TEST_F(ImportTest, oauth2_helpers_become_sign_ins_without_their_secrets) {
  // The collection's helper serves the requests without one of their own.
  ImportPlan postman = preview(R"({"info":{"name":"C"},
    "auth":{"type":"oauth2","oauth2":[
      {"key":"grant_type","value":"client_credentials"},
      {"key":"accessTokenUrl","value":"{{idp}}/token"},
      {"key":"clientId","value":"svc"},{"key":"clientSecret","value":"s3cret"},
      {"key":"scope","value":"api"},{"key":"client_authentication","value":"body"},
      {"key":"addTokenTo","value":"queryParams"},{"key":"useBrowser","value":true}]},
    "item":[
      {"name":"Inherits","request":{"method":"GET","url":"https://a.example/x"}},
      {"name":"None","request":{"method":"GET","url":"https://a.example/y","auth":{"type":"noauth"}}},
      {"name":"Old","request":{"method":"GET","url":"https://a.example/z",
        "auth":{"type":"oauth2","oauth2":{"grant_type":"implicit","authUrl":"https://id/a",
                                          "clientId":"web"}}}}]})",
                               "Postman");
  ASSERT_EQ(postman.Requests.size(), 3u);
  EXPECT_EQ(postman.Requests[0].OAuth, (OAuthSettings{.Grant = "client_credentials",
                                                      .TokenURL = "{{idp}}/token",
                                                      .ClientID = "svc",
                                                      .Scopes = "api",
                                                      .ClientAuthentication = "body",
                                                      .Placement = "query"}));
  EXPECT_EQ(postman.Requests[1].OAuth, std::nullopt);
  EXPECT_EQ(postman.Requests[2].OAuth,
            (OAuthSettings{.AuthorizationURL = "https://id/a", .ClientID = "web"}));
  // Each warning once, where the helper is.
  EXPECT_THAT(postman.Warnings,
              ElementsAre(kStandard, "Postman — OAuth 2.0 secrets omitted; enter them under Auth",
                          "Postman/Old — OAuth 2.0 implicit grant replaced by authorization code "
                          "with PKCE"));
  EXPECT_EQ(toJson(postman).find("s3cret"), std::string::npos);

  ImportPlan insomnia = preview(R"({"__export_format":4,"resources":[
    {"_id":"r","_type":"request","parentId":"w","name":"Me","method":"GET","url":"{{ _.base }}/me",
     "authentication":{"type":"oauth2","grantType":"password","accessTokenUrl":"{{ _.base }}/token",
                       "clientId":"app","username":"ann","password":"pw","credentialsInBody":true,
                       "usePkce":false}}]})",
                                "Insomnia");
  ASSERT_EQ(insomnia.Requests.size(), 1u);
  EXPECT_EQ(insomnia.Requests[0].OAuth, (OAuthSettings{.Grant = "password",
                                                       .TokenURL = "{{base}}/token",
                                                       .ClientID = "app",
                                                       .ClientAuthentication = "body",
                                                       .Username = "ann"}));
  EXPECT_EQ(toJson(insomnia).find("\"pw\""), std::string::npos);
}

TEST_F(ImportTest, postman_documents_and_their_shapes) {
  // An empty item list is a valid collection, unlike the missing list tested further down.
  ImportPlan empty = preview(R"({"info":{"name":"C"},"item":[]})", "Postman");
  EXPECT_THAT(empty.Requests, IsEmpty());
  EXPECT_THAT(empty.Warnings, ElementsAre(kStandard));

  ImportPlan environment = preview(R"({"name":"Stage","values":[]})", "Postman");
  ASSERT_EQ(environment.Environments.size(), 1u);
  // The variable map must be present and empty, not absent.
  EXPECT_EQ(environment.Environments[0], (Environment{"Postman / Stage", TextMap{}}));

  // A document with both lists is read as a collection, so its values make no environment.
  ImportPlan both = preview(R"({"values":[{"key":"a","value":"1"}],"item":[]})", "Postman");
  EXPECT_THAT(both.Environments, IsEmpty());

  // The limit lies exactly between these two calls: 64 levels pass and 65 fail.
  EXPECT_EQ(preview(nested(64), "Postman").Requests.size(), 0u);
  EXPECT_EQ(failure(nested(65), "Postman"), "Too many nested folders");
  EXPECT_EQ(failure(R"({"info":{}})", "Postman"), "Expected a Postman v2 collection with items");
  // In order: no text, an array at the top, an object where a list belongs, a second document
  // after the first, a byte that is not valid UTF-8, and a number where the method needs a string.
  // They share one message because they fail while being read, before the kind of document is
  // known.
  for (const char* bad : {"", "[1]", R"({"item":{}})", R"({"item":[]} {})", "{\"name\":\"\xff\"}",
                          R"({"item":[{"request":{"method":7}}]})"}) {
    EXPECT_EQ(failure(bad, "Postman"), "Expected a JSON collection export") << bad;
  }
  // Source names are matched exactly, letter case included.
  EXPECT_EQ(failure("{}", "postman"), "Unknown import format");
}

TEST_F(ImportTest, a_postman_collection_becomes_requests_and_an_environment) {
  ImportPlan plan = preview(R"({
    "info": {"name": "Shop"},
    "variable": [{"key": "base", "value": "https://api.example"}, {"key": "n", "value": 1.50},
                 {"key": "flag", "value": true}, {"key": "obj", "value": {"a": 1}},
                 {"key": "apiToken", "value": "t"}, {"key": "off", "value": "x", "disabled": true},
                 {"key": "hidden", "value": "h", "type": "secret"}],
    "item": [
      {"name": "x", "item": [
        {"name": "a/b", "request": {"method": "GET",
          "url": {"raw": "{{base}}/users/:id?old=1#top",
                  "query": [{"key": "page", "value": "2"}, {"key": "q", "value": "a b", "disabled": true},
                            {"key": "access_token", "value": "s"}],
                  "variable": [{"key": "id", "value": "7"}]},
          "header": [{"key": "Accept", "value": "*/*"}, {"key": "Authorization", "value": "x"},
                     {"key": "X-Off", "value": "1", "disabled": true}, {"key": "Keyboard-Layout", "value": "us"}]}},
        {"name": " ", "request": {"method": "POST", "url": "https://h/raw?secret=1",
          "body": {"mode": "formdata", "formdata": [
            {"key": "note", "value": "n"}, {"key": "files", "type": "file", "src": ["/a/one.png", "C:\\b\\two.png"]},
            {"key": "none", "type": "file", "src": []}]}}},
        {"name": "g", "request": {"method": "POST", "url": "https://h/gql",
          "body": {"mode": "graphql", "graphql": {"query": "{ a }", "variables": "{}"}}}},
        {"name": "bin", "request": {"method": "PUT", "url": "https://h/", "body": {"mode": "file"}}},
        {"name": "bad", "request": {"method": "GET /", "url": "https://h/"}}
      ]},
      {"name": "", "item": [{"name": "r", "request": {"method": "GET", "url": "https://h/"}}]}
    ]})",
                            "Postman");
  ASSERT_EQ(plan.Environments.size(), 1u);
  EXPECT_EQ(
      plan.Environments[0],
      (Environment{"Postman / Defaults",
                   TextMap{{"base", "https://api.example"}, {"flag", "true"}, {"n", "1.50"}}}));
  ASSERT_EQ(plan.Requests.size(), 4u);
  const Request& list = plan.Requests[0];
  EXPECT_EQ(list.Name, "Postman/x/a\u2215b");
  EXPECT_EQ(list.URL, "{{base}}/users/:id?page=2#top");
  // Keyboard-Layout has no sensitive word; Authorization has.
  EXPECT_EQ(list.Headers, "Accept: */*\nKeyboard-Layout: us");
  EXPECT_EQ(list.Fields->Path, (TextMap{{"id", "7"}}));
  EXPECT_EQ(list.Fields->Query->at(0).Position, 1);
  EXPECT_EQ(list.Fields->Query->at(0).Raw, "q=a+b");
  EXPECT_EQ(list.Fields->Headers->at(0).Raw, "X-Off: 1");
  EXPECT_EQ(list.Fields->Headers->at(0).Position, 1);

  const Request& upload = plan.Requests[1];
  EXPECT_EQ(upload.Name, "Postman/x/Untitled");
  EXPECT_EQ(upload.URL, "https://h/raw?secret=1");
  ASSERT_EQ(upload.Payload->Multipart->size(), 3u);
  EXPECT_EQ(upload.Payload->Multipart->at(1).File->Name, "one.png");
  EXPECT_EQ(upload.Payload->Multipart->at(2).File->Name, "two.png");
  EXPECT_EQ(plan.Requests[2].Payload->Mode, "graphql");
  EXPECT_EQ(plan.Requests[3].Name, "Postman/Folder/r");

  EXPECT_THAT(
      plan.Warnings,
      ElementsAre(kStandard, "Postman / Defaults \u2014 nested or empty variable omitted",
                  "Postman / Defaults \u2014 sensitive or unnamed variable omitted",
                  "Postman / Defaults \u2014 sensitive or unnamed variable omitted",
                  "Postman/x/a\u2215b \u2014 Potential credential or multiline header omitted",
                  "Postman/x/a\u2215b \u2014 Sensitive query parameter omitted",
                  "Postman/x/  \u2014 Check the raw URL for private query values",
                  "Postman/x/Untitled \u2014 Reselect form files before sending",
                  "Postman/x/Untitled \u2014 Reselect form files before sending",
                  "Postman/x/bin \u2014 Skipped unsupported body type",
                  "Postman/x/bad \u2014 Skipped incomplete request"));
}

// Covers parent links in both trees: environments inherit from their parent, and groups give the
// folder path.
TEST_F(ImportTest, an_insomnia_export_with_nested_environments_and_groups) {
  ImportPlan plan = preview(R"({"_type": "export", "__export_format": 4, "resources": [
      {"_id": "wrk", "_type": "workspace", "name": "W"},
      {"_id": "env", "_type": "environment", "parentId": "wrk", "name": "Base",
       "data": {"host": "h.example", "port": 8080}},
      {"_id": "sub", "_type": "environment", "parentId": "env", "name": "Dev",
       "data": {"host": "dev.example", "url": "https://{{ _.host }}", "deep": "{{_.a.b}}"}},
      {"_id": "mine", "_type": "environment", "parentId": "env", "name": "Private", "isPrivate": true,
       "data": {"x": "1"}},
      {"_id": "fld", "_type": "request_group", "parentId": "wrk", "name": "Users"},
      {"_id": "fld2", "_type": "request_group", "parentId": "fld", "name": ""},
      {"_id": "req", "_type": "request", "parentId": "fld2", "name": "Create", "method": "POST",
       "url": "{{ _.url }}/users", "headers": [{"name": "X-Trace", "value": "{{ _.host }}"}],
       "parameters": [{"name": "v", "value": "1"}],
       "body": {"mimeType": "application/json", "text": "{\"a\": \"{{ _.host }}\"}"}},
      {"_id": "req2", "_type": "request", "parentId": "wrk", "name": "Empty", "method": "GET",
       "url": "https://h/", "body": {"mimeType": "application/json", "text": ""}}
    ]})",
                            "Insomnia");
  // Three environments go in and the private one is left out.
  ASSERT_EQ(plan.Environments.size(), 2u);
  EXPECT_EQ(plan.Environments[0],
            (Environment{"Insomnia / Base", TextMap{{"host", "h.example"}, {"port", "8080"}}}));
  // Dev overrides "host" and inherits "port" from Base. "{{ _.host }}" is rewritten to "{{host}}",
  // but the dotted "{{_.a.b}}" stays as it was.
  EXPECT_EQ(plan.Environments[1],
            (Environment{"Insomnia / Dev", TextMap{{"deep", "{{_.a.b}}"},
                                                   {"host", "dev.example"},
                                                   {"port", "8080"},
                                                   {"url", "https://{{host}}"}}}));
  ASSERT_EQ(plan.Requests.size(), 2u);
  const Request& create = plan.Requests[0];
  // The workspace adds no folder of its own; the unnamed inner group appears as "Folder".
  EXPECT_EQ(create.Name, "Insomnia/Users/Folder/Create");
  EXPECT_EQ(create.URL, "{{url}}/users?v=1");
  // The second header comes from the body's mimeType, since the request itself lists just X-Trace.
  EXPECT_EQ(create.Headers, "X-Trace: {{host}}\nContent-Type: application/json");
  EXPECT_EQ(create.Body, "{\"a\": \"{{host}}\"}");
  // An empty text counts as no body, so its mimeType adds no header either.
  EXPECT_EQ(plan.Requests[1].Body, "");
  EXPECT_EQ(plan.Requests[1].Headers, "");
  EXPECT_EQ(failure(R"({"__export_format": 3, "resources": []})", "Insomnia"),
            "Expected an Insomnia v4 JSON export");
  // The two groups are each other's parent. The request gives the import a reason to follow that
  // chain, which must end in an error and not in an endless loop.
  EXPECT_EQ(failure(R"({"__export_format": 4, "resources": [
      {"_id": "a", "_type": "request_group", "parentId": "b"},
      {"_id": "b", "_type": "request_group", "parentId": "a"},
      {"_id": "r", "_type": "request", "parentId": "a", "method": "GET", "url": "x"}]})",
                    "Insomnia"),
            "Invalid folder hierarchy");
  // The same loop between environments has its own message and needs no request to be found.
  EXPECT_EQ(failure(R"({"__export_format": 4, "resources": [
      {"_id": "a", "_type": "environment", "parentId": "b"},
      {"_id": "b", "_type": "environment", "parentId": "a"}]})",
                    "Insomnia"),
            "Invalid environment hierarchy");
}

TEST_F(ImportTest, an_insomnia_v5_collection_imports_as_its_v4_export_does) {
  constexpr std::string_view kV4 = R"({"_type": "export", "__export_format": 4, "resources": [
      {"_id": "wrk", "_type": "workspace", "parentId": "", "name": "W"},
      {"_id": "env", "_type": "environment", "parentId": "wrk", "name": "Base", "data": {"host": "h.example"}},
      {"_id": "sub", "_type": "environment", "parentId": "env", "name": "Dev", "data": {"host": "dev.example"}},
      {"_id": "mine", "_type": "environment", "parentId": "env", "name": "Mine", "isPrivate": true, "data": {}},
      {"_id": "fld", "_type": "request_group", "parentId": "wrk", "name": "Users"},
      {"_id": "req", "_type": "request", "parentId": "fld", "name": "Create", "method": "POST",
       "url": "https://{{ _.host }}/users", "headers": [{"name": "X-Api-Key", "value": "k"}],
       "parameters": [{"name": "v", "value": "1", "disabled": true}],
       "body": {"mimeType": "application/json", "text": "{\"a\": 1}"}, "authentication": {"type": "bearer"}},
      {"_id": "v5-1", "_type": "request", "parentId": "wrk", "name": "Ping", "method": "GET", "url": "https://h/ping"}
    ]})";
  constexpr std::string_view kV5 = R"(type: collection.insomnia.rest/5.0
name: W
meta: {id: wrk}
collection:
  - name: Users
    meta: {id: fld}
    children:
      - name: Create
        meta: {id: req, sortKey: -1}
        method: POST
        url: "https://{{ _.host }}/users"
        headers:
          - {name: X-Api-Key, value: k}
        parameters:
          - {name: v, value: "1", disabled: true}
        body:
          mimeType: application/json
          text: '{"a": 1}'
        authentication: {type: bearer}
  - name: Ping
    method: GET
    url: https://h/ping
environments:
  name: Base
  meta: {id: env}
  data: {host: h.example}
  subEnvironments:
    - {name: Dev, meta: {id: sub}, data: {host: dev.example}}
    - {name: Mine, meta: {id: mine}, isPrivate: true, data: {}}
)";
  ImportPlan v5 = preview(kV5, "Insomnia");
  EXPECT_EQ(v5, preview(kV4, "Insomnia"));
  EXPECT_EQ(v5.Requests.size(), 2u);
  EXPECT_EQ(v5.Environments.size(), 2u);
  // Text that is neither keeps the JSON reader's message.
  EXPECT_EQ(failure("type: something/else", "Insomnia"), "Expected a JSON collection export");
}

TEST_F(ImportTest, insomnia_rows_path_parameters_and_its_v4_yaml_export) {
  constexpr std::string_view kV4Yaml = R"(_type: export
__export_format: 4
resources:
  - _id: req
    _type: request
    parentId: wrk
    name: Article
    method: GET
    url: "https://h/articles/:slug"
    headers:
      - {name: Accept, value: "*/*"}
      - {name: "", value: ""}
    parameters:
      - {name: "", value: ""}
      - {name: full, value: "1"}
    pathParameters:
      - {name: slug, value: hello-world}
)";
  ImportPlan plan = preview(kV4Yaml, "Insomnia");
  ASSERT_EQ(plan.Requests.size(), 1u);
  const Request& article = plan.Requests[0];
  EXPECT_EQ(article.Headers, "Accept: */*");
  EXPECT_EQ(article.URL, "https://h/articles/:slug?full=1");
  EXPECT_EQ(article.Fields->Path, (TextMap{{"slug", "hello-world"}}));
  // The v5 form carries path parameters the same way.
  ImportPlan v5 = preview(R"(type: collection.insomnia.rest/5.0
collection:
  - name: Article
    method: GET
    url: "https://h/articles/:slug"
    pathParameters: [{name: slug, value: hello-world}]
)",
                          "Insomnia");
  ASSERT_EQ(v5.Requests.size(), 1u);
  EXPECT_EQ(v5.Requests[0].Fields->Path, (TextMap{{"slug", "hello-world"}}));
}
TEST_F(ImportTest, postman_urls_without_raw_text_names_on_one_line_and_dynamic_variables) {
  ImportPlan plan = preview(R"({"item": [
      {"name": "List\nenvelopes", "request": {"method": "GET", "url": {
        "host": ["{{baseUrl}}"], "path": ["v2.1", "accounts", "{{accountId}}", "envelopes"],
        "query": [{"key": "from_date", "value": "{{$isoTimestamp}}"}], "hash": "top"}}},
      {"name": "Parts", "request": {"method": "POST", "url": {
        "protocol": "https", "host": ["api", "example", "com"], "port": 8443, "path": "/v1/x"},
        "header": [{"key": "X-Request-Id", "value": "{{$guid}}"},
                   {"key": "X-Mail", "value": "{{$randomEmail}}"},
                   {"key": "X-Word", "value": "{{$randomWord}}"}]}}]})",
                            "Postman");
  ASSERT_EQ(plan.Requests.size(), 2u);
  EXPECT_EQ(plan.Requests[0].Name, "Postman/List envelopes");
  EXPECT_EQ(plan.Requests[0].URL,
            "{{baseUrl}}/v2.1/accounts/{{accountId}}/envelopes?from_date={{$isoTimestamp}}#top");
  EXPECT_EQ(plan.Requests[1].URL, "https://api.example.com:8443/v1/x");
  EXPECT_THAT(plan.Warnings, ElementsAre(kStandard,
                                         "Postman \u2014 Dynamic variables are not filled: replace "
                                         "$randomEmail, $randomWord before sending"));
  // A reference written with JSON's escapes is found too; one that sending
  // fills, or none, no warning.
  for (const auto& [url, warned] :
       std::vector<std::pair<std::string, bool>>{{R"(\u007b\u007b \u0024randomColor}})", true},
                                                 {R"({{\t$randomColor}})", true},
                                                 {R"({{$guid}}/{{$timestamp}})", false},
                                                 {R"({{guid}} costs $5)", false}}) {
    ImportPlan one = preview(
        R"({"item": [{"name": "x", "request": {"method": "GET", "url": ")" + url + R"("}}]})",
        "Postman");
    EXPECT_EQ(one.Warnings.size(), warned ? 2u : 1u) << url;
  }
}

TEST_F(ImportTest, postman_status_tests_become_status_checks) {
  ImportPlan plan = preview(R"x({"item": [
      {"name": "a", "request": {"method": "GET", "url": "https://h/a"}, "event": [
        {"listen": "prerequest", "script": {"exec": ["pm.response.to.have.status(500);"]}},
        {"listen": "test", "script": {"exec": [
          "pm.test('ok', () => { pm.response.to.have.status(201); });",
          "pm.expect(pm.response.code).to.eql(201);",
          "pm.expect(pm.response.json().id).to.eql(7);"]}}]},
      {"name": "b", "request": {"method": "GET", "url": "https://h/b"}, "event": [
        {"listen": "test", "script": {"exec": "pm.expect( pm.response.code ).to.equal( 204 )"}}]},
      {"name": "c", "request": {"method": "GET", "url": "https://h/c"}, "event": [
        {"listen": "test", "script": {"exec": ["pm.expect(pm.response.text()).to.include('x')"]}}]}]})x",
                            "Postman");
  ASSERT_EQ(plan.Requests.size(), 3u);
  using Checks = std::optional<std::vector<Check>>;
  EXPECT_EQ(plan.Requests[0].Checks, Checks(std::vector<Check>{{"status", "", "equals", "201"}}));
  EXPECT_EQ(plan.Requests[1].Checks, Checks(std::vector<Check>{{"status", "", "equals", "204"}}));
  EXPECT_EQ(plan.Requests[2].Checks, Checks());
}

TEST_F(ImportTest, form_rules_drop_rows_or_whole_requests) {
  ImportPlan plan = preview(R"({"item": [
      {"name": "mixed", "request": {"method": "POST", "url": "https://h/",
        "body": {"mode": "urlencoded", "urlencoded": [{"key": "password", "value": "p"},
                                                      {"key": "f", "type": "file", "src": "x.txt"}]}}}]})",
                            "Postman");
  EXPECT_THAT(plan.Requests, IsEmpty());
  EXPECT_THAT(
      plan.Warnings,
      ElementsAre(kStandard, "Postman/mixed \u2014 Potentially sensitive form field omitted",
                  "Postman/mixed \u2014 Skipped request with file in URL-encoded form"));
}

TEST_F(ImportTest, duplicate_names_are_numbered_against_the_store_and_the_plan) {
  ASSERT_TRUE(store->save(named("Postman/A")));
  ImportPlan plan = preview(R"({"item": [{"name": "A", "request": {"method": "GET", "url": "u"}},
                                         {"name": "A", "request": {"method": "GET", "url": "u"}}]})",
                            "Postman");
  EXPECT_EQ(plan.Requests[0].Name, "Postman/A (2)");
  EXPECT_EQ(plan.Requests[1].Name, "Postman/A (3)");
  EXPECT_EQ(plan.Warnings[1], "Renamed duplicate to Postman/A (2)");
  EXPECT_EQ(plan.Warnings[2], "Renamed duplicate to Postman/A (3)");

  // Many of one name are numbered in one pass, past numbers already taken.
  ASSERT_TRUE(store->save(named("Postman/A (4)")));
  std::string many = R"({"item": [)";
  for (int i = 0; i < 20'000; ++i) {
    many +=
        std::string(i ? "," : "") + R"({"name": "A", "request": {"method": "GET", "url": "u"}})";
  }
  plan = preview(many + "]}", "Postman");
  ASSERT_EQ(plan.Requests.size(), 20'000u);
  EXPECT_EQ(plan.Requests[1].Name, "Postman/A (3)");
  EXPECT_EQ(plan.Requests[2].Name, "Postman/A (5)");
  EXPECT_EQ(plan.Requests.back().Name, "Postman/A (20002)");
}

// Has a named and an unnamed collection, a draft, and environments whose variables are disabled,
// marked secret or merely named like one, so that one document reaches the main fallbacks of a
// workspace.
constexpr std::string_view kWorkspace = R"({
  "meta": {"format": "httpie", "version": "1.2.3", "contentType": "workspace"},
  "entry": {"collections": [{"name": "Users", "requests": [
               {"name": "List", "method": "GET", "url": "https://h/users", "auth": {"type": "bearer"},
                "headers": [{"name": "Accept", "value": "*/*", "enabled": true}],
                "body": {"type": "text", "text": {"format": "application/json", "value": "{}"}}}]},
             {"name": "", "requests": [{"name": "Ping", "method": "GET", "url": "https://h/"}]}],
            "drafts": [{"name": "Scratch", "method": "GET", "url": "https://h/s"}],
            "environments": [
              {"name": "Local", "isDefault": true, "variables": [
                 {"name": "base", "value": "1", "enabled": false}, {"name": "token", "value": "t"}]},
              {"name": "Prod", "variables": [{"name": "base", "value": "2"},
                                             {"name": "key", "value": "k", "isSecret": true}]},
              {"name": "", "variables": [{"name": "base", "value": "3", "isSecret": true}]}]}})";

TEST_F(ImportTest, an_httpie_workspace) {
  ImportPlan plan = preview(kWorkspace, "HTTPie");
  // One request from each of the two collections and one draft.
  ASSERT_EQ(plan.Requests.size(), 3u);
  EXPECT_EQ(plan.Requests[0].Name, "HTTPie/Users/List");
  // The text body's format supplies the Content-Type that the request does not list.
  EXPECT_EQ(plan.Requests[0].Headers, "Accept: */*\nContent-Type: application/json");
  EXPECT_EQ(plan.Requests[1].Name, "HTTPie/Collection/Ping");
  EXPECT_EQ(plan.Requests[2].Name, "HTTPie/Drafts/Scratch");
  ASSERT_EQ(plan.Environments.size(), 3u);
  // "base" is kept although it is disabled. "token" is dropped without being marked secret, so the
  // name is enough.
  EXPECT_EQ(plan.Environments[0], (Environment{"HTTPie / Local", TextMap{{"base", "1"}}}));
  EXPECT_EQ(plan.Environments[1], (Environment{"HTTPie / Prod", TextMap{{"base", "2"}}}));
  // Its one variable was secret, yet the environment is still planned, with an empty map.
  EXPECT_EQ(plan.Environments[2], (Environment{"HTTPie / Defaults", TextMap{}}));
  EXPECT_THAT(
      plan.Warnings,
      ElementsAre("HTTPie/Users/List \u2014 Reconfigure authentication in Auth",
                  "HTTPie / Local \u2014 secret omitted", "HTTPie / Prod \u2014 secret omitted",
                  "HTTPie / Defaults \u2014 secret omitted"));
}

TEST_F(ImportTest, httpie_exports_are_checked_before_reading) {
  // Upper-case keys show that key matching ignores letter case. A single request goes directly
  // under the prefix, with no collection folder.
  ImportPlan single = preview(
      R"({"META": {"FORMAT": "httpie", "version": "1.0", "contentType": "request"},
          "entry": {"name": "Ping", "method": "GET", "url": "https://h/"}})",
      "HTTPie");
  EXPECT_EQ(single.Requests.at(0).Name, "HTTPie/Ping");
  struct Case {
    std::string text;
    std::string message;
  };
  // The first three fail the check of the envelope: a wrong version, a wrong letter case in the
  // format, and a missing entry. The last two pass it and fail on the content type and on the
  // entry itself, where variables are an object instead of text.
  const Case cases[] = {
      {R"({"meta": {"format": "httpie", "version": "2.0", "contentType": "request"}, "entry": {}})",
       "Expected an HTTPie v1 JSON export with meta and entry"},
      {R"({"meta": {"format": "HTTPie", "version": "1.0", "contentType": "request"}, "entry": {}})",
       "Expected an HTTPie v1 JSON export with meta and entry"},
      {R"({"meta": {"format": "httpie", "version": "1.0", "contentType": "request"}})",
       "Expected an HTTPie v1 JSON export with meta and entry"},
      {R"({"meta": {"format": "httpie", "version": "1.0", "contentType": "thing"}, "entry": {}})",
       "Unknown HTTPie export type"},
      {R"({"meta": {"format": "httpie", "version": "1.0", "contentType": "request"},
           "entry": {"body": {"type": "graphql", "graphql": {"variables": {}}}}})",
       "Invalid HTTPie entry"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.text, "HTTPie"), c.message) << c.text;
}

TEST_F(ImportTest, a_backup_reads_back_without_ids) {
  Request request = named("c/upload");
  // The attachment has an id so that the test can show it being cleared.
  request.Payload = Payload{
      .Mode = "multipart",
      .Multipart = std::vector<FormField>{{.Name = "f", .File = Attachment{"ATT", "a.png", 5}}}};
  ASSERT_TRUE(store->save(request));
  ASSERT_TRUE(store->saveEnvironment({"dev", TextMap{{"k", "v"}}}));
  // The backup is read into the store that made it, so both names are already taken and come back
  // with "(2)".
  std::string backup = store->backupBytes().value();
  ImportPlan plan = preview(backup, "Vantrel");
  ASSERT_EQ(plan.Requests.size(), 1u);
  EXPECT_EQ(plan.Requests[0].Name, "c/upload (2)");
  EXPECT_EQ(plan.Requests[0].ID, "");
  // The attachment's id goes, as the request's does, but its name and size stay, so the user can
  // see which file to choose again.
  EXPECT_EQ(plan.Requests[0].Payload->Multipart->at(0).File, (Attachment{"", "a.png", 5}));
  EXPECT_EQ(plan.Environments[0].Name, "dev (2)");
  EXPECT_EQ(
      failure(R"({"Format":"vantrel","Version":2,"Requests":[],"Environments":[]})", "Vantrel"),
      "Expected a Vantrel v1 library backup");
  // A missing, a null and a wrongly capitalised format are refused with the same message as a
  // wrong version.
  for (const char* format :
       {R"({"Version":1,"Requests":[]})", R"({"Format":null,"Version":1,"Requests":[]})",
        R"({"Format":"Vantrel","Version":1,"Requests":[]})"}) {
    EXPECT_EQ(failure(format, "Vantrel"), "Expected a Vantrel v1 library backup") << format;
  }
  // A name of white space alone counts as missing; no "Untitled" is filled in as for the foreign
  // formats.
  EXPECT_EQ(failure(R"({"Format":"vantrel","Version":1,"Requests":[{"Name":" "}]})", "Vantrel"),
            "Missing request name");
  // The environment has a name but no variables member, which a backup does not accept.
  EXPECT_EQ(failure(R"({"Format":"vantrel","Version":1,"Environments":[{"Name":"e"}]})", "Vantrel"),
            "Invalid environment in backup");
}

TEST_F(ImportTest, deep_large_and_malformed_documents_give_an_error_or_a_plan) {
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  std::string deepItems = nested(10000);
  for (const char* source : {"Postman", "Insomnia", "HTTPie", "Vantrel"}) {
    for (const std::string& text : {deep, deepItems, std::string("{\"name\":\"\xc3\x28\"}")}) {
      EXPECT_FALSE(previewImport(store->takenNames().value(), text, "", source)) << source;
    }
  }
  std::string large = R"({"item":[{"name":"big","request":{"method":"POST","url":"https://h/",)"
                      R"("body":{"mode":"raw","raw":")" +
                      std::string(50 << 20, 'x') + R"("}}}]})";
  ImportPlan plan = preview(large, "Postman");
  ASSERT_EQ(plan.Requests.size(), 1u);
  EXPECT_EQ(plan.Requests[0].Body.size(), 50u << 20);
}

}  // namespace
}  // namespace vantrel

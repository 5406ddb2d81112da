#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "interchange/import.hpp"
#include "interchange/readers.hpp"
#include "interchange/yaml.hpp"
#include "store/store_testing.hpp"

namespace vantrel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace testing;

// A pet shop as its developers might describe it.
constexpr std::string_view kPetShop = R"(openapi: 3.0.3
info:
  title: Pet Shop
  version: 1.2.0
servers:
  - url: https://{region}.shop.example/v1/
    variables:
      region:
        default: eu
security:
  - bearer: []
tags:
  - name: pets
paths:
  /pets:
    parameters:
      - $ref: '#/components/parameters/Limit'
    get:
      tags: [pets]
      summary: List pets
      parameters:
        - name: species
          in: query
          required: true
          schema: {type: string, enum: [cat, dog]}
        - name: X-Request-Id
          in: header
          example: abc-1
        - name: X-Api-Key
          in: header
          required: true
        - name: session
          in: cookie
      responses:
        '200': {description: ok}
    post:
      tags: [pets, admin]
      summary: Add a pet
      requestBody:
        content:
          application/json:
            schema: {$ref: '#/components/schemas/Pet'}
      responses:
        '201': {description: made}
  /pets/{petId}:
    get:
      tags: [pets]
      security: []
      parameters:
        - name: petId
          in: path
          required: true
          schema: {type: integer, example: 7}
      responses:
        '200': {description: ok}
    put:
      summary: Replace a pet
      requestBody:
        $ref: '#/components/requestBodies/PetForm'
      responses:
        '200': {description: ok}
  /pets/{petId}/photo:
    post:
      summary: Upload a photo
      requestBody:
        content:
          multipart/form-data:
            schema:
              type: object
              properties:
                caption: {type: string, default: Me}
                photo: {type: string, format: binary}
      responses:
        '200': {description: ok}
  /empty:
    post:
      summary: Empty form
      requestBody:
        content:
          application/x-www-form-urlencoded:
            schema: {type: object}
      responses:
        '200': {description: ok}
  /tree:
    get:
      summary: Family tree
      requestBody:
        content:
          application/json:
            schema: {$ref: '#/components/schemas/Node'}
      responses:
        '200': {description: ok}
  /elsewhere:
    get:
      summary: Other file
      parameters:
        - $ref: 'common.yaml#/Page'
        - $ref: '#/components/parameters/Loop'
      responses:
        '200': {description: ok}
components:
  parameters:
    Limit: {name: limit, in: query, schema: {type: integer, default: 20}}
    Loop: {$ref: '#/components/parameters/Loop2'}
    Loop2: {$ref: '#/components/parameters/Loop'}
  requestBodies:
    PetForm:
      content:
        application/x-www-form-urlencoded:
          schema: {$ref: '#/components/schemas/Pet'}
  schemas:
    Pet:
      allOf:
        - $ref: '#/components/schemas/Named'
        - type: object
          properties:
            age: {type: integer}
            tags: {type: array, items: {type: string}}
            owner: {type: object, properties: {email: {type: string, example: a@b.example}}}
    Named:
      required: [name]
      properties:
        name: {type: string, example: Rex}
    Node:
      type: object
      properties:
        label: {type: string}
        children: {type: array, items: {$ref: '#/components/schemas/Node'}}
  securitySchemes:
    bearer: {type: http, scheme: bearer}
)";

// Gives a reference into the plan, so the plan must be kept in a variable while the request is
// used. A missing name fails the test but does not stop it, and the static empty request keeps the
// reference valid until the test ends.
const Request& named(const ImportPlan& plan, std::string_view name) {
  for (const Request& request : plan.Requests) {
    if (request.Name == name) return request;
  }
  ADD_FAILURE() << "no request " << name;
  static const Request none;
  return none;
}

// Imports into the folder Shop, which therefore begins each name and warning that these tests
// expect.
class OpenApiTest : public ::testing::Test {
 protected:
  ImportPlan read(std::string_view text) {
    ImportPlan plan;
    auto read = readOpenApi(plan, text, "Shop");
    // A failed read is reported with its message, but the plan is still returned and the test goes
    // on with what it holds.
    EXPECT_TRUE(read) << read.error().message();
    return plan;
  }
};

TEST_F(OpenApiTest, one_request_per_operation_under_its_first_tag) {
  ImportPlan plan = read(kPetShop);
  std::vector<std::string> names;
  for (const Request& request : plan.Requests) names.push_back(request.Name + " " + request.Method);
  EXPECT_THAT(names, ElementsAre("Shop/pets/List pets GET", "Shop/pets/Add a pet POST",
                                 "Shop/pets/GET ∕pets∕{petId} GET", "Shop/Replace a pet PUT",
                                 "Shop/Upload a photo POST", "Shop/Empty form POST",
                                 "Shop/Family tree GET", "Shop/Other file GET"));
  ASSERT_EQ(plan.Environments.size(), 1u);
  EXPECT_EQ(plan.Environments[0].Name, "Shop / Pet Shop");
  EXPECT_EQ(plan.Environments[0].Values, (TextMap{{"base_url", "https://eu.shop.example/v1"}}));
  // Each checks for its first documented success.
  using Checks = std::optional<std::vector<Check>>;
  EXPECT_EQ(named(plan, "Shop/pets/Add a pet").Checks,
            Checks(std::vector<Check>{{"status", "", "equals", "201"}}));
  EXPECT_EQ(named(plan, "Shop/pets/List pets").Checks,
            Checks(std::vector<Check>{{"status", "", "equals", "200"}}));
}

// List pets has one parameter for each case: a required and an optional query row, an optional and
// a required header, and a cookie. The optional query row, limit, comes from the path item through
// a reference.
TEST_F(OpenApiTest, parameters_become_rows_and_credentials_are_left_out) {
  ImportPlan plan = read(kPetShop);
  const Request& list = named(plan, "Shop/pets/List pets");
  // Required rows are on, optional ones switched off; examples, defaults
  // and first enum values fill them.
  EXPECT_EQ(list.URL, "{{base_url}}/pets?species=cat");
  ASSERT_TRUE(list.Fields);
  // limit is optional, so its default of 20 is kept in a switched-off row and is absent from the
  // URL above.
  EXPECT_EQ(list.Fields->Query->at(0).Raw, "limit=20");
  // Empty for two reasons: X-Request-Id is optional and therefore off, and X-Api-Key, though
  // required, is omitted as a possible credential.
  EXPECT_EQ(list.Headers, "");
  EXPECT_EQ(list.Fields->Headers->at(0).Raw, "X-Request-Id: abc-1");
  EXPECT_THAT(plan.Warnings,
              Contains("Shop/pets/List pets — Potential credential or multiline header omitted"));
  EXPECT_THAT(plan.Warnings, Contains("Shop/pets/List pets — Cookie parameter session omitted"));
  // The operation has no security list, so the document's bearer requirement applies.
  EXPECT_THAT(plan.Warnings, Contains("Shop/pets/List pets — Reconfigure authentication in Auth"));

  const Request& one = named(plan, "Shop/pets/GET ∕pets∕{petId}");
  EXPECT_EQ(one.URL, "{{base_url}}/pets/{petId}");
  // The integer example 7 arrives as text, since rows hold strings.
  EXPECT_EQ(one.Fields->Path, (TextMap{{"petId", "7"}}));
  // Its own empty security list lifts the document's.
  EXPECT_THAT(
      plan.Warnings,
      ::testing::Not(Contains("Shop/pets/GET ∕pets∕{petId} — Reconfigure authentication in Auth")));
}

TEST_F(OpenApiTest, oauth2_and_openid_connect_schemes_become_the_sign_in) {
  ImportPlan plan = read(R"(openapi: 3.1.0
info: {title: Sign-in, version: "1"}
paths:
  /code:
    get:
      security: [{code: [read, write]}]
  /machine:
    get:
      security: [{machine: []}]
  /oidc:
    get:
      security: [{oidc: [openid]}]
components:
  securitySchemes:
    code:
      type: oauth2
      flows:
        implicit: {authorizationUrl: "https://id.example/implicit", scopes: {}}
        authorizationCode:
          authorizationUrl: https://id.example/authorize
          tokenUrl: https://id.example/token
          scopes: {read: r, write: w}
    machine:
      $ref: '#/components/securitySchemes/service'
    service:
      type: oauth2
      flows: {clientCredentials: {tokenUrl: "https://id.example/token", scopes: {}}}
    oidc:
      type: openIdConnect
      openIdConnectUrl: https://id.example/.well-known/openid-configuration
)");
  EXPECT_EQ(named(plan, "Shop/GET ∕code").OAuth,
            (OAuthSettings{.AuthorizationURL = "https://id.example/authorize",
                           .TokenURL = "https://id.example/token",
                           .Scopes = "read write"}));
  EXPECT_EQ(named(plan, "Shop/GET ∕machine").OAuth,
            (OAuthSettings{.Grant = "client_credentials", .TokenURL = "https://id.example/token"}));
  EXPECT_EQ(named(plan, "Shop/GET ∕oidc").OAuth,
            (OAuthSettings{.Issuer = "https://id.example", .Scopes = "openid"}));
  EXPECT_THAT(plan.Warnings, Contains("Shop — Enter the OAuth 2.0 client ID under Auth"));
  EXPECT_THAT(plan.Warnings,
              ::testing::Not(Contains(HasSubstr("Reconfigure authentication in Auth"))));
}

TEST_F(OpenApiTest, bodies_from_examples_or_skeletons_of_their_schemas) {
  ImportPlan plan = read(kPetShop);
  const Request& add = named(plan, "Shop/pets/Add a pet");
  EXPECT_EQ(add.Body,
            "{\n  \"name\": \"Rex\",\n  \"age\": 0,\n  \"tags\": [\n    \"\"\n  ],\n"
            "  \"owner\": {\n    \"email\": \"a@b.example\"\n  }\n}");
  EXPECT_EQ(add.Headers, "Content-Type: application/json");

  const Request& replace = named(plan, "Shop/Replace a pet");
  ASSERT_TRUE(replace.Payload);
  EXPECT_EQ(replace.Payload->Mode, "form");
  std::vector<std::string> fields;
  for (const FormField& field : *replace.Payload->Form)
    fields.push_back(field.Name + "=" + field.Value);
  EXPECT_THAT(fields, ElementsAre("name=Rex", "age=", "tags=", "owner="));
  // Only what the schema requires is sent until the user switches more on.
  std::vector<bool> disabled;
  for (const FormField& field : *replace.Payload->Form) disabled.push_back(field.Disabled);
  EXPECT_THAT(disabled, ElementsAre(false, true, true, true));

  const Request& photo = named(plan, "Shop/Upload a photo");
  ASSERT_TRUE(photo.Payload);
  EXPECT_EQ(photo.Payload->Mode, "multipart");
  EXPECT_EQ(photo.Payload->Multipart->at(0).Value, "Me");
  EXPECT_TRUE(photo.Payload->Multipart->at(1).File);
  EXPECT_THAT(plan.Warnings, Contains("Shop/Upload a photo — Reselect form files before sending"));

  EXPECT_FALSE(named(plan, "Shop/Empty form").Payload);

  // A schema that contains itself stops where it would repeat.
  EXPECT_EQ(named(plan, "Shop/Family tree").Body,
            "{\n  \"label\": \"\",\n  \"children\": [\n    null\n  ]\n}");
}

// Fully built, the body would take 1 + 10 + 100 + 1000 + 10000 = 11111 values, above the limit of
// 2000. One property of A takes 1111 of them, so the limit falls inside p1, and p2 to p9 of A are
// null.
TEST_F(OpenApiTest, a_wide_schema_gives_a_shortened_skeleton) {
  // Four levels of ten properties each: more values than one body shows.
  std::string doc = R"({"openapi":"3.0.0","paths":{"/w":{"post":{"summary":"Wide","requestBody":)"
                    R"({"content":{"application/json":{"schema":{"$ref":"#/s/A"}}}}}}},"s":{)";
  // Each level refers to the next by letter, A to B and so on, and D ends in strings. The schemas
  // lie under "s", which works because references are plain pointers from the root.
  for (char level : {'A', 'B', 'C', 'D'}) {
    doc += std::string(level == 'A' ? "" : ",") + "\"" + level + "\":{\"properties\":{";
    for (int i = 0; i < 10; ++i) {
      doc += (i ? "," : "") + std::string("\"p") + std::to_string(i) + "\":" +
             (level == 'D' ? R"({"type":"string"})"
                           : "{\"$ref\":\"#/s/" + std::string(1, level + 1) + "\"}");
    }
    doc += "}}";
  }
  doc += "}}";
  ImportPlan plan = read(doc);
  ASSERT_EQ(plan.Requests.size(), 1u);
  EXPECT_THAT(plan.Warnings, Contains("Shop/Wide — Example body shortened"));
  // The cut leaves nulls in place of values, so the body still parses and is laid out.
  EXPECT_THAT(plan.Requests[0].Body, HasSubstr("\"p9\": null"));
}

TEST_F(OpenApiTest, allof_that_fans_out_is_bounded_for_json_and_form_bodies) {
  // Eight levels of ten references each: a hundred million parts from 2 KB.
  for (std::string_view media : {"application/json", "application/x-www-form-urlencoded"}) {
    std::string doc = R"({"openapi":"3.0.0","paths":{"/f":{"post":{"summary":"Fan","requestBody":)"
                      R"({"content":{")" +
                      std::string(media) + R"(":{"schema":{"$ref":"#/s/A"}}}}}}},"s":{)";
    for (char level = 'A'; level <= 'H'; ++level) {
      doc += std::string(level == 'A' ? "" : ",") + "\"" + level + "\":{\"allOf\":[";
      for (int i = 0; i < 10; ++i) {
        doc += std::string(i ? "," : "") +
               (level == 'H' ? "{\"properties\":{\"p\":{\"type\":\"string\"}}}"
                             : "{\"$ref\":\"#/s/" + std::string(1, level + 1) + "\"}");
      }
      doc += "]}";
    }
    doc += "}}";
    ImportPlan plan = read(doc);
    ASSERT_EQ(plan.Requests.size(), 1u) << media;
  }
}

TEST_F(OpenApiTest, numbers_past_64_bits_or_a_double_are_still_json) {
  // As in a published description: an example below INT64_MIN, one past
  // UINT64_MAX and one past the double's range.
  ImportPlan plan = read(
      R"({"openapi":"3.1.0","paths":{"/n":{"post":{"summary":"Numbers","requestBody":{"content":)"
      R"({"application/json":{"schema":{"type":"object","properties":{)"
      R"("low":{"type":"integer","example":-9223372036854775809},)"
      R"("high":{"type":"integer","example":18446744073709551616},)"
      R"("huge":{"type":"number","example":1e400}}}}}}}}}})");
  ASSERT_EQ(plan.Requests.size(), 1u);
  EXPECT_EQ(plan.Requests[0].Body,
            "{\n  \"low\": -9.223372036854776e+18,\n  \"high\": 1.8446744073709552e+19,\n"
            "  \"huge\": \"1e400\"\n}");
}

// The operation has one reference into another file and one to Loop, which points to Loop2 and
// back. Neither gives a parameter, but the request itself is still imported.
TEST_F(OpenApiTest, references_that_leave_the_document_or_loop_are_warned_about) {
  ImportPlan plan = read(kPetShop);
  EXPECT_THAT(plan.Warnings,
              Contains("Shop/Other file — External reference common.yaml#/Page not followed"));
  // Checks the start of the pointer and leaves open at which of the two the cycle is noticed.
  EXPECT_THAT(plan.Warnings,
              Contains(HasSubstr("Shop/Other file — Reference cycle at #/components/parameters/")));
  // No query follows the path, since both parameters were dropped.
  EXPECT_EQ(named(plan, "Shop/Other file").URL, "{{base_url}}/elsewhere");
}

TEST_F(OpenApiTest, json_and_yaml_read_alike_and_other_documents_are_refused) {
  std::string json = yamlToJson(kPetShop).value();
  EXPECT_EQ(read(json), read(kPetShop));

  for (std::string_view refused :
       {std::string_view(R"({"swagger":"2.0","paths":{}})"), std::string_view("openapi: 3.0.0"),
        std::string_view("[1, 2]")}) {
    ImportPlan plan;
    EXPECT_EQ(readOpenApi(plan, refused, "X").error().message(),
              "Expected an OpenAPI 3 document with openapi and paths")
        << refused;
  }
  ImportPlan plan;
  EXPECT_THAT(readOpenApi(plan, "openapi: [", "X").error().message(),
              ::testing::StartsWith("Invalid YAML: "));
  std::string deep =
      R"({"openapi":"3.0.0","paths":)" + std::string(2000, '[') + std::string(2000, ']') + "}";
  EXPECT_EQ(readOpenApi(plan, deep, "X").error().message(),
            "The JSON document is nested too deeply");
}

// A fixture of its own, since previewImport needs a store, which the tests above do without.
class OpenApiImportTest : public StoreTest {};

TEST_F(OpenApiImportTest, previews_through_the_one_import_with_unique_names) {
  ASSERT_TRUE(store->save(Request{.Name = "OpenAPI/pets/List pets", .Method = "GET"}));
  auto plan = previewImport(store->takenNames().value(), kPetShop, "", "OpenAPI");
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->Requests[0].Name, "OpenAPI/pets/List pets (2)");
  EXPECT_EQ(plan->Environments[0].Name, "OpenAPI / Pet Shop");
}

}  // namespace
}  // namespace vantrel

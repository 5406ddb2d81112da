#include "store/backup.hpp"

#include <gtest/gtest.h>

#include "core/json_reader.hpp"
#include "store/store_testing.hpp"

namespace vantrel {
namespace {

using namespace testing;

TEST_F(StoreTest, the_backup_of_an_empty_store_has_empty_lists) {
  EXPECT_EQ(store->backupBytes().value(), R"({
  "Format": "vantrel",
  "Version": 1,
  "Requests": [],
  "Environments": []
})");
}

TEST_F(StoreTest, the_backup_clears_ids_and_keeps_everything_else) {
  Request request = named("c/upload", "<b>");
  request.Payload = Payload{
      .Mode = "multipart",
      .Multipart = std::vector<FormField>{{.Name = "f", .File = Attachment{"ATT", "a.png", 5}}},
      .Binary = Attachment{"BIN", "b.bin", 7}};
  request.Checks = std::vector<Check>{{"status", "", "equals", "201", true}};
  request.Requires = std::vector<std::string>{"c/login"};
  ASSERT_TRUE(store->save(request));
  ASSERT_TRUE(store->saveEnvironment({"dev", TextMap{{"k", "v"}}}));
  std::string bytes = store->backupBytes().value();
  EXPECT_EQ(bytes, R"({
  "Format": "vantrel",
  "Version": 1,
  "Requests": [
    {
      "Notes": "",
      "Favorite": false,
      "TimeoutSeconds": 0,
      "FollowRedirects": false,
      "Payload": {
        "Format": "",
        "Query": "",
        "Variables": "",
        "Operation": "",
        "Mode": "multipart",
        "Form": null,
        "Multipart": [
          {
            "FileText": false,
            "Name": "f",
            "Value": "",
            "Disabled": false,
            "File": {
              "ID": "",
              "Name": "a.png",
              "Size": 5
            }
          }
        ],
        "Binary": {
          "ID": "",
          "Name": "b.bin",
          "Size": 7
        }
      },
      "Fields": null,
      "ID": "",
      "Name": "c/upload",
      "Method": "GET",
      "URL": "",
      "Headers": "",
      "Body": "\u003cb\u003e",
      "Checks": [
        {
          "Source": "status",
          "Argument": "",
          "Predicate": "equals",
          "Value": "201",
          "Disabled": true
        }
      ],
      "Requires": [
        "c/login"
      ]
    }
  ],
  "Environments": [
    {
      "Name": "dev",
      "Values": {
        "k": "v"
      }
    }
  ]
})");
  // It reads back to the same requests, without IDs, and environments.
  auto archive = fromJson<Archive>(bytes);
  ASSERT_TRUE(archive) << archive.error().message();
  request.Payload->Multipart->front().File->ID.clear();
  request.Payload->Binary->ID.clear();
  ASSERT_EQ(archive->Requests.size(), 1u);
  EXPECT_EQ(archive->Requests[0], request);
  EXPECT_EQ(archive->Environments, store->environments().value());
}

}  // namespace
}  // namespace vantrel

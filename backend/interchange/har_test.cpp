#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "interchange/readers.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;

// A few entries as a browser saves them.
constexpr std::string_view kLog = R"({"log": {"version": "1.2", "creator": {"name": "Browser"},
  "entries": [
    {"request": {"method": "GET", "url": "https://api.example/v2/items?page=2&q=a%20b+c&token=s3cret#top",
      "httpVersion": "h2",
      "headers": [{"name": ":authority", "value": "api.example"}, {"name": "Accept", "value": "application/json"},
                  {"name": "Connection", "value": "keep-alive"}, {"name": "Cookie", "value": "sid=1"},
                  {"name": "Content-Length", "value": "0"}, {"name": "X-Trace", "value": "t1"}],
      "queryString": [{"name": "page", "value": "2"}], "cookies": [{"name": "sid", "value": "1"}]},
     "response": {"status": 200}},
    {"request": {"method": "POST", "url": "http://localhost:8080/api/items",
      "headers": [{"name": "Content-Type", "value": "application/json"}],
      "postData": {"mimeType": "application/json", "text": "{\"name\":\"box\"}"}}},
    {"request": {"method": "POST", "url": "https://api.example/login",
      "headers": [],
      "postData": {"mimeType": "application/x-www-form-urlencoded",
                   "params": [{"name": "user", "value": "ann"}, {"name": "password", "value": "pw"}]}}},
    {"request": {"method": "PUT", "url": "https://api.example/files",
      "postData": {"mimeType": "multipart/form-data; boundary=x",
                   "params": [{"name": "note", "value": "hi"}, {"name": "file", "fileName": "a.png"}]}}},
    {"response": {"status": 204}}
  ]}})";

TEST(Har, a_websocket_keeps_its_text_messages_sent_as_drafts_and_not_its_handshake) {
  constexpr std::string_view kSocket = R"({"log": {"version": "1.2", "entries": [
    {"_resourceType": "websocket",
     "request": {"method": "GET", "url": "wss://chat.example/socket",
       "headers": [{"name": "Upgrade", "value": "websocket"}, {"name": "Connection", "value": "Upgrade"},
                   {"name": "Sec-WebSocket-Key", "value": "dGhlIHNhbXBsZSBub25jZQ=="},
                   {"name": "Sec-WebSocket-Version", "value": "13"},
                   {"name": "Sec-WebSocket-Extensions", "value": "permessage-deflate"},
                   {"name": "Sec-WebSocket-Protocol", "value": "chat"},
                   {"name": "Origin", "value": "https://chat.example"}]},
     "_webSocketMessages": [
       {"type": "send", "time": 1.5, "opcode": 1, "data": "{\"join\": \"room\"}"},
       {"type": "receive", "time": 1.6, "opcode": 1, "data": "welcome"},
       {"type": "send", "time": 1.7, "opcode": 2, "data": "AAE="},
       {"type": "send", "time": 1.8, "opcode": 1, "data": "bye"}]}]}})";
  ImportPlan plan;
  ASSERT_TRUE(readHar(plan, kSocket, "HAR"));
  ASSERT_EQ(plan.Requests.size(), 1u);
  const Request& socket = plan.Requests[0];
  EXPECT_EQ(socket.URL, "wss://chat.example/socket");
  EXPECT_EQ(socket.Headers, "Sec-WebSocket-Protocol: chat\nOrigin: https://chat.example");
  ASSERT_TRUE(socket.Messages);
  EXPECT_EQ(*socket.Messages,
            (std::vector<MessageDraft>{{"text", R"({"join": "room"})"}, {"text", "bye"}}));
  EXPECT_THAT(plan.Warnings,
              ElementsAre("HAR/chat.example/socket — Binary WebSocket messages omitted"));
}

TEST(Har, one_request_per_entry_under_its_host_without_connection_headers_or_cookies) {
  ImportPlan plan;
  ASSERT_TRUE(readHar(plan, kLog, "HAR"));
  std::vector<std::string> names;
  for (const Request& request : plan.Requests) names.push_back(request.Method + " " + request.Name);
  EXPECT_THAT(names,
              ElementsAre("GET HAR/api.example/v2∕items", "POST HAR/localhost:8080/api∕items",
                          "POST HAR/api.example/login", "PUT HAR/api.example/files"));

  const Request& items = plan.Requests[0];
  EXPECT_EQ(items.URL, "https://api.example/v2/items?page=2&q=a+b+c");
  EXPECT_EQ(items.Headers, "Accept: application/json\nX-Trace: t1");
  EXPECT_TRUE(plan.Environments.empty());

  EXPECT_EQ(plan.Requests[1].Body, "{\"name\":\"box\"}");
  EXPECT_EQ(plan.Requests[1].Headers, "Content-Type: application/json");

  ASSERT_TRUE(plan.Requests[2].Payload);
  EXPECT_EQ(plan.Requests[2].Payload->Mode, "form");
  EXPECT_EQ(plan.Requests[2].Payload->Form->size(), 1u);
  ASSERT_TRUE(plan.Requests[3].Payload);
  EXPECT_EQ(plan.Requests[3].Payload->Mode, "multipart");
  EXPECT_EQ(plan.Requests[3].Payload->Multipart->at(1).File->Name, "a.png");

  EXPECT_THAT(plan.Warnings,
              ElementsAre("HAR/api.example/v2∕items — Cookies omitted",
                          "HAR/api.example/v2∕items — Sensitive query parameter omitted",
                          "HAR/api.example/login — Potentially sensitive form field omitted",
                          "HAR/api.example/files — Reselect form files before sending"));
}

TEST(Har, a_browser_recording_keeps_its_form_text_and_leaves_browser_headers_out) {
  // As Chromium records them: an empty params list beside the text that was
  // sent, and a multipart body it did not record.
  constexpr std::string_view kChromium = R"({"log": {"entries": [
    {"request": {"method": "POST", "url": "https://shop.example/cart",
      "headers": [{"name": "Content-Type", "value": "application/x-www-form-urlencoded"},
                  {"name": "sec-ch-ua", "value": "\"Chromium\";v=\"130\""},
                  {"name": "Sec-Fetch-Mode", "value": "cors"},
                  {"name": "Accept-Encoding", "value": "gzip, deflate, br, zstd"},
                  {"name": "Accept", "value": "*/*"}],
      "postData": {"mimeType": "application/x-www-form-urlencoded", "params": [],
                   "text": "item=42&note=a%20b+c&password=pw"}}},
    {"request": {"method": "POST", "url": "https://shop.example/upload",
      "headers": [{"name": "Content-Type", "value": "multipart/form-data; boundary=----stale"}],
      "postData": {"mimeType": "multipart/form-data; boundary=----stale"}}}
  ]}})";
  ImportPlan plan;
  ASSERT_TRUE(readHar(plan, kChromium, "HAR"));
  ASSERT_EQ(plan.Requests.size(), 2u);
  const Request& cart = plan.Requests[0];
  EXPECT_EQ(cart.Headers, "Accept: */*");
  ASSERT_TRUE(cart.Payload);
  EXPECT_EQ(cart.Payload->Mode, "form");
  ASSERT_EQ(cart.Payload->Form->size(), 2u);
  EXPECT_EQ(cart.Payload->Form->at(1).Name, "note");
  EXPECT_EQ(cart.Payload->Form->at(1).Value, "a b c");
  const Request& upload = plan.Requests[1];
  EXPECT_EQ(upload.Headers, "");
  EXPECT_FALSE(upload.Payload);
  EXPECT_THAT(plan.Warnings,
              ElementsAre("HAR/shop.example/cart — Potentially sensitive form field omitted",
                          "HAR/shop.example/upload — The browser did not record this multipart "
                          "body"));
}

TEST(Har, other_documents_are_refused) {
  // The four texts fail at different points: no log, no entries, entries that are not an array,
  // and no JSON at all.
  for (std::string_view refused :
       {"{}", R"({"log":{}})", R"({"log":{"entries":{}}})", "not json"}) {
    ImportPlan plan;
    EXPECT_EQ(readHar(plan, refused, "HAR").error().message(),
              "Expected a HAR 1.2 log with entries")
        << refused;
  }
}

}  // namespace
}  // namespace vantrel

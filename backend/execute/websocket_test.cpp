#include "execute/websocket.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "execute/testing/certificates.hpp"
#include "execute/testing/execute_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace testing;

class WebSocketTest : public ExecuteTest {
 protected:
  // What was logged, as "direction kind text" lines.
  std::vector<std::string> logged() {
    std::lock_guard lock(messagesMu);
    std::vector<std::string> lines;
    for (const SocketMessage& message : messages) {
      lines.push_back(message.Direction + " " + message.Kind + " " + message.Text);
    }
    return lines;
  }
  // Runs the request on a thread while `talk` sends into the open socket.
  Expected<Result> converseWith(Request request, const std::function<void(SocketControl&)>& talk) {
    SocketControl control;
    socket = &control;
    auto done = std::async(std::launch::async, [&] { return run(request); });
    for (int n = 0; n < 500 && !control.open(); ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    talk(control);
    auto result = done.get();
    socket = nullptr;
    return result;
  }
  std::string held(const Result& result) {
    auto body = downloads.load(result.DownloadID);
    if (!body) return "";
    std::string text(static_cast<std::size_t>((*body)->size()), '\0');
    EXPECT_TRUE((*body)->readExactly(0, text));
    return text;
  }
  WebSocketServer sockets;
};

TEST_F(WebSocketTest, messages_go_both_ways_until_a_clean_close) {
  auto result = converseWith(get(sockets.url("/echo")), [this](SocketControl& control) {
    EXPECT_TRUE(control.send({Outgoing::Kind::Text, "hi\nthere"}));
    EXPECT_TRUE(control.send({Outgoing::Kind::Binary, std::string("\0\xff", 2)}));
    EXPECT_TRUE(control.send({Outgoing::Kind::Ping, "p"}));
    // The server may drop its echoes once it has the close.
    for (int n = 0; n < 500 && logged().size() < 6; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(control.send({Outgoing::Kind::Close, "done", 1000}));
  });
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->Status, "101 Switching Protocols");
  EXPECT_EQ(result->Socket, (SocketEnd{1000, "done", "", 2, 2}));
  EXPECT_THAT(logged(), ::testing::UnorderedElementsAre(
                            "sent text hi\nthere",
                            "sent binary AP8=", "sent ping cA==", "received text hi\nthere",
                            "received binary AP8=", "received pong cA==", "sent close 1000 done",
                            "received close 1000 done"));
  // The held body is the messages received, as an event stream.
  EXPECT_EQ(held(*result), "event: text\ndata: hi\ndata: there\n\nevent: binary\ndata: AP8=\n\n");
  EXPECT_THAT(result->Stats, HasSubstr("1. GET  101 Switching Protocols  HTTP/1.1"));
  // Once closed, nothing more is taken.
  SocketControl closed;
  EXPECT_EQ(errorMessage(closed.send({Outgoing::Kind::Text, "late"})), "The WebSocket is not open");
}

TEST_F(WebSocketTest, unattended_it_sends_the_drafts_and_closes_once_quiet) {
  Request request = get(sockets.url("/echo"));
  environment.Values = TextMap{{"who", "ada"}};
  request.Messages = {{"json", R"({"to":"{{who}}"})"}, {"text", "{{who}}"}};
  request.Checks = {{"event", "text", "equals", "{{who}}"}, {"event", "", "count", "2"}};
  Result result = ok(request);
  EXPECT_EQ(result.Socket->Code, 1000);
  EXPECT_EQ(result.Socket->Received, 2);
  EXPECT_EQ(held(result), "event: text\ndata: {\"to\":\"ada\"}\n\nevent: text\ndata: {{who}}\n\n");
  ASSERT_TRUE(result.Checks);
  EXPECT_FALSE(result.Checks->at(0).Passed) << "a text draft is sent as it stands";
  EXPECT_TRUE(result.Checks->at(1).Passed) << result.Checks->at(1).Message;

  request.Messages = std::vector<MessageDraft>{{"binary", "AA=="}};
  EXPECT_EQ(errorMessage(checkMessages(request)), "Unknown message kind binary");

  // One that never goes quiet closes at the timeout.
  Request chatty = get(sockets.url("/chatty"));
  chatty.TimeoutSeconds = 1;
  Result ticked = ok(chatty);
  EXPECT_EQ(ticked.Socket->Code, 1000);
  EXPECT_GE(ticked.Socket->Received, 5);

  Result greeted = ok(get(sockets.url("/greet")));
  EXPECT_EQ(greeted.Socket, (SocketEnd{1000, "bye", "", 0, 2}));
}

TEST_F(WebSocketTest, the_upgrade_carries_the_requests_headers_and_session_cookies) {
  Request request = get(sockets.url("/headers?x=1"));
  request.Headers = "Authorization: Bearer t0k\nSec-WebSocket-Protocol: chat";
  jar->cookies = "sid=42";
  Result result = ok(request, Sessions::On);
  std::string body = held(result);
  EXPECT_THAT(body, HasSubstr(R"("Authorization": "Bearer t0k")"));
  EXPECT_THAT(body, HasSubstr(R"("Cookie": "sid=42")"));
  EXPECT_THAT(body, HasSubstr(R"("User-Agent": "Vantrel/1.0")"));
  EXPECT_THAT(body, HasSubstr(R"("Sec-Websocket-Protocol": "chat")"));
}

TEST_F(WebSocketTest, hostile_and_broken_servers_end_with_what_came_and_why) {
  struct Case {
    std::string path;
    bool raw;
    std::int64_t code;
    std::string error;
    std::string lastReceived;
  };
  const Case cases[] = {
      // A ping between two fragments is answered; the fragments make one message.
      {"/fragmented", true, 1000, "", "received close 1000"},
      {"/nocode", true, 1005, "", "received close 1005"},
      {"/oversized", true, 1006,
       "The server sent a message larger than 16 MiB, the most one may take", ""},
      {"/cut", true, 1006, "The server closed the connection without closing the WebSocket",
       "received text whole"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(messagesMu);
      messages.clear();
    }
    Result result = ok(get(sockets.url(c.path, c.raw)));
    ASSERT_TRUE(result.Socket) << c.path;
    EXPECT_EQ(result.Socket->Code, c.code) << c.path;
    EXPECT_EQ(result.Socket->Error, c.error) << c.path;
    std::vector<std::string> received;
    for (const std::string& line : logged()) {
      if (line.starts_with("received")) received.push_back(line);
    }
    EXPECT_EQ(received.empty() ? "" : received.back(), c.lastReceived) << c.path;
    if (c.path == "/fragmented") {
      EXPECT_EQ(held(result), "event: text\ndata: abcd\n\nevent: text\ndata: pong p\n\n");
    }
  }
}

TEST_F(WebSocketTest, an_upgrade_that_fails_is_an_error) {
  EXPECT_EQ(failure(get(sockets.url("/reject"))),
            "The server answered 403 Forbidden instead of opening the WebSocket");
  EXPECT_EQ(failure(get(sockets.url("/badaccept", true))),
            "The server's answer does not open a WebSocket for this request");
  Request never = get(sockets.url("/never", true));
  never.TimeoutSeconds = 1;
  EXPECT_THAT(failure(never), StartsWith("Request timed out. Adjust the timeout in Options. "));
  EXPECT_EQ(failure(get("ftp://127.0.0.1/")), "Enter a complete http:// or https:// URL");

  // A message over 16 MiB is refused before it goes.
  auto result = converseWith(get(sockets.url("/echo")), [](SocketControl& control) {
    EXPECT_EQ(errorMessage(control.send(
                  {Outgoing::Kind::Binary, std::string(kMaxSocketMessageBytes + 1, 'x')})),
              "The message is larger than 16 MiB, the most one may take");
    EXPECT_TRUE(control.send({Outgoing::Kind::Close}));
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Socket->Code, 1000);

  // Cancelling ends an open socket at once.
  CallContext call;
  SocketControl control;
  socket = &control;
  auto done = std::async(std::launch::async,
                         [&] { return run(get(sockets.url("/echo")), Sessions::Off, &call); });
  while (!control.open()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  call.cancel();
  EXPECT_EQ(errorMessage(done.get()), "context canceled");
  socket = nullptr;
}

TEST_F(WebSocketTest, wss_goes_through_a_proxy_with_a_client_certificate) {
  TestCertificates certificates = makeCertificates(folder.path());
  WebSocketServer secure(certificates.valid, certificates.authorityFile);
  TestProxy tunnel;
  roots = std::make_shared<const std::string>(certificates.authorityPem);
  identity = ClientIdentity{{certificates.client.separate.certificate.string(),
                             certificates.client.separate.key.string(), "Vantrel Test Client"},
                            ""};
  Result direct = ok(get(secure.url("/whoami")));
  EXPECT_EQ(held(direct), "event: text\ndata: Vantrel Test Client\n\n");
  proxy = ProxyChoice{"http://127.0.0.1:" + std::to_string(tunnel.port())};
  Result result = ok(get(secure.url("/whoami")));
  EXPECT_EQ(held(result), "event: text\ndata: Vantrel Test Client\n\n");
  EXPECT_THAT(result.Stats, HasSubstr("Client cert Vantrel Test Client"));
  proxy.reset();
  EXPECT_THAT(ok(get("http://127.0.0.1:" + std::to_string(tunnel.port()) + "/log")).Body,
              HasSubstr("127.0.0.1"));
}

}  // namespace
}  // namespace vantrel

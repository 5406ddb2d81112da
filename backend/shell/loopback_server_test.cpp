#include "shell/loopback_server.hpp"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "execute/testing/test_server.hpp"
#include "shell/assets.hpp"
#include "testing/expected.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

using testing::errorMessage;

using ::testing::HasSubstr;
using ::testing::Not;
using testing::TemporaryFolder;

// What fetch got back. The status stays 0 when no response arrived, so a failed connection shows
// up as a mismatch in the test's status check. The headers are the raw lines as received, status
// line included.
struct Reply {
  long status = 0;
  std::string headers;
  std::string body;
};

// Serves as both the body and the header callback. curl hands data over in pieces, so it appends;
// returning less than size * count would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Sends a GET without a body and a POST with one, even an empty one. Transfer errors are not
// reported apart: they leave the status at 0 or the body short. A Host entry in the headers
// replaces the one curl would send, which the tests with a foreign host rely on.
Reply fetch(const std::string& url, const std::vector<std::string>& headers,
            const std::optional<std::string>& body = std::nullopt) {
  CURL* easy = curl_easy_init();
  Reply reply;
  // curl keeps a pointer to this list and does not copy it, so it is freed only after the
  // transfer.
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reply.headers);
  // The length is taken up to the first zero byte, so bodies have to be text without one.
  if (body) curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body->c_str());
  curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  return reply;
}

// A socket connected to the server, for clients that curl would not be.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect closes the descriptor here, so -1 leaves nothing to clean up. Otherwise the
  // caller owns the descriptor and closes it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server sends back on `fd` within `wait`, up to the first 4 KiB.
std::string readSome(int fd, std::chrono::milliseconds wait) {
  pollfd ready{fd, POLLIN, 0};
  // Silence, an error and a connection closed by the peer all come back as the empty string. There
  // is one recv per call, so a longer message can arrive in parts and callers that need all of it
  // loop.
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return "";
  char buffer[4096];
  ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
}

// A WebSocket client as a page would be: a handshake with the given
// headers, masked text frames out, frames in.
class SocketClient {
 public:
  // Does the whole handshake before returning. It does not check the outcome: a refusal is simply
  // what handshake() then holds, and the tests look at its status line.
  SocketClient(int port, const std::vector<std::string>& headers) : fd_(connectTo(port)) {
    std::string request =
        "GET /bridge/socket HTTP/1.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n";
    // A Host among the given headers takes the place of the default one, so that the request
    // carries a single Host and a foreign one is really what the server judges.
    bool host = false;
    for (const std::string& header : headers) {
      request += header + "\r\n";
      host = host || header.starts_with("Host:");
    }
    if (!host) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    request += "\r\n";
    (void)!::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    // Reads until the blank line that ends the headers; five seconds of silence or a closed
    // connection ends the wait.
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      std::string more = readSome(fd_, std::chrono::seconds(5));
      if (more.empty()) break;
      buffer_ += more;
    }
    std::size_t end = buffer_.find("\r\n\r\n");
    handshake_ = buffer_.substr(0, end);
    // Bytes after the blank line already belong to the first frames and stay for next(). With the
    // blank line at offset 120, 124 bytes go. Without one, handshake_ has taken everything and the
    // buffer is emptied.
    buffer_.erase(0, end == std::string::npos ? buffer_.size() : end + 4);
  }
  ~SocketClient() { ::close(fd_); }
  const std::string& handshake() const { return handshake_; }

  void send(std::string_view text, bool masked = true, unsigned char opcode = 0x1,
            bool fin = true) {
    std::string frame(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
    unsigned char flag = masked ? 0x80 : 0;
    if (text.size() < 126) {
      frame += static_cast<char>(flag | text.size());
    } else if (text.size() <= 0xffff) {
      frame += static_cast<char>(flag | 126);
      frame += static_cast<char>(text.size() >> 8);
      frame += static_cast<char>(text.size() & 0xff);
    } else {
      frame += static_cast<char>(flag | 127);
      for (int i = 7; i >= 0; --i) frame += static_cast<char>((text.size() >> (8 * i)) & 0xff);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked) frame.append(mask, 4);
    for (std::size_t i = 0; i < text.size(); ++i) frame += masked ? text[i] ^ mask[i % 4] : text[i];
    for (std::size_t sent = 0; sent < frame.size();) {
      ssize_t wrote = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) return;
      sent += static_cast<std::size_t>(wrote);
    }
  }
  int fd() const { return fd_; }

  // The next frame's opcode and payload; opcode 0 when none came within `wait`.
  std::pair<unsigned, std::string> next(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    // One deadline for the whole frame, so that a server sending it in small pieces cannot stretch
    // the wait.
    auto until = std::chrono::steady_clock::now() + wait;
    // Fills buffer_ to at least `count` bytes, or gives up at the deadline or when the connection
    // closes. What was read stays in buffer_ after a failure, so a later next() can finish the
    // same frame.
    auto have = [&](std::size_t count) {
      while (buffer_.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        std::string more = left.count() > 0 ? readSome(fd_, left) : "";
        if (more.empty()) return false;
        buffer_ += more;
      }
      return true;
    };
    if (!have(2)) return {0, ""};
    // Frames from a server carry no mask, so the payload follows the length directly: at byte 2,
    // or at byte 4 when the length is in the two extra bytes. Length bytes 0x01 0x00 give 256.
    std::size_t size = static_cast<unsigned char>(buffer_[1]) & 0x7f, head = 2;
    if (size == 126) {
      if (!have(4)) return {0, ""};
      size = static_cast<unsigned char>(buffer_[2]) << 8 | static_cast<unsigned char>(buffer_[3]);
      head = 4;
    }
    if (!have(head + size)) return {0, ""};
    unsigned opcode = static_cast<unsigned char>(buffer_[0]) & 0x0f;
    std::string payload = buffer_.substr(head, size);
    // Removes just this frame; one read can bring several, and the rest is for the following
    // calls.
    buffer_.erase(0, head + size);
    return {opcode, payload};
  }

 private:
  int fd_;
  std::string buffer_;
  std::string handshake_;
};

// A server that takes connections and never answers.
class SilentServer {
 public:
  // It never calls accept: the kernel completes the connections by itself and queues them, up to
  // the backlog of 64, which leaves room for the 20 slow calls of one test. A client therefore
  // connects and sends but waits for an answer in vain.
  SilentServer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener_, 64);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    // The bind asked for port 0, so the port is known only from getsockname, which wrote it into
    // the address.
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  }
  ~SilentServer() { ::close(listener_); }
  const std::string& url() const { return url_; }

 private:
  int listener_;
  std::string url_;
};

// Gives each test its own folder, client, bridge and server with default limits. The server
// listens on a port the system picks, so tests do not depend on a fixed port being free.
class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::move(openClient(folder.path(), keychain).value());
    bridge = std::make_unique<Bridge>(*client);
    server = std::move(LoopbackServer::start(*bridge, embeddedAssets(), "127.0.0.1:0").value());
    base = "http://127.0.0.1:" + std::to_string(server->port());
  }
  // The server goes first, because its destructor cancels running calls and lets them answer, and
  // those calls still use the bridge and the client. A test may have reset the server already; the
  // second reset then does nothing.
  void TearDown() override {
    server.reset();
    shutdown(*client);
  }
  Reply callBridge(std::vector<std::string> headers, std::string body) {
    return fetch(base + "/bridge/call", headers, body);
  }
  // The complete header line, not the bare token; the socket tests take the bare one from the
  // server. It needs a running server.
  std::string token() { return "X-Vantrel-Token: " + server->token(); }

  TemporaryFolder folder;
  MemoryKeychain keychain;
  std::unique_ptr<Client> client;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<LoopbackServer> server;
  std::string base;
};

TEST_F(LoopbackTest, serves_the_page_without_a_token_and_with_its_policies) {
  Reply page = fetch(base + "/", {});
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<title>Vantrel</title>"));
  EXPECT_THAT(page.headers, HasSubstr("Content-Security-Policy: default-src 'self'"));
  EXPECT_THAT(page.headers, HasSubstr("Cross-Origin-Resource-Policy: same-origin"));
  EXPECT_THAT(page.headers, HasSubstr("X-Content-Type-Options: nosniff"));
  // Takes the first asset path from the page itself, up to the closing quote, so the test does not
  // depend on the file's name: "/assets/app.js" followed by a quote gives /assets/app.js.
  std::size_t script = page.body.find("/assets/");
  ASSERT_NE(script, std::string::npos);
  std::string asset = page.body.substr(script, page.body.find('"', script) - script);
  EXPECT_EQ(fetch(base + asset, {}).status, 200);
  EXPECT_EQ(fetch(base + "/nothing", {}).status, 404);
  EXPECT_THAT(server->pageAddress(), ::testing::StartsWith(base + "/#token="));
  EXPECT_GE(server->token().size(), 26u);
}

TEST_F(LoopbackTest, a_bridge_call_needs_the_token_its_own_host_and_origin) {
  // A call that would succeed and leave an entry in the library. Refusals can therefore come only
  // from the headers, and an empty library afterwards shows that no Save ran.
  const std::string body = R"({"id":"1","method":"Save","args":[{"Name":"c/x","Method":"GET"}]})";
  std::string port = std::to_string(server->port());
  // No token, a wrong token, then the right token spoiled by one foreign header at a time.
  // Browsers send the origin "null" for pages such as sandboxed frames, so it must not pass for a
  // missing Origin.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"X-Vantrel-Token: wrong"},
      {token(), "Host: evil.example:" + port},
      {token(), "Origin: http://evil.example"},
      {token(), "Origin: null"},
  };
  for (const auto& headers : refused) {
    Reply reply = callBridge(headers, body);
    EXPECT_EQ(reply.status, 403);
    EXPECT_THAT(reply.headers, Not(HasSubstr("Access-Control")));
  }
  EXPECT_TRUE(client->Library().value().empty());  // nothing ran

  Reply saved = callBridge({token(), "Origin: " + base}, body);
  EXPECT_EQ(saved.status, 200);
  EXPECT_THAT(saved.body, HasSubstr(R"("Name":"c/x")"));
  EXPECT_THAT(saved.headers, Not(HasSubstr("Access-Control")));
  // localhost with the right port counts as this server too, and a request without an Origin is
  // taken when the token is right.
  Reply viaLocalhost =
      callBridge({token(), "Host: localhost:" + port}, R"({"method":"Spaces","args":[]})");
  EXPECT_EQ(viaLocalhost.body, R"({"value":{"":"Personal"}})");
  // Text that is not JSON fails as a request, with 400. An unknown method is a well-formed call,
  // so its error comes in the JSON answer instead.
  EXPECT_EQ(callBridge({token()}, "not json").status, 400);
  EXPECT_EQ(callBridge({token()}, R"({"method":"Nope","args":[]})").body,
            R"({"error":"Unknown method Nope"})");
}

TEST_F(LoopbackTest, the_socket_needs_the_token_its_own_host_and_origin) {
  std::string port = std::to_string(server->port());
  std::string offered = "Sec-WebSocket-Protocol: vantrel, " + server->token();
  // The same checks as for a POST call, with the token among the subprotocols because a page's
  // script cannot set headers of its own on a WebSocket. The token without "vantrel" before it is
  // refused as well.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"Sec-WebSocket-Protocol: vantrel, wrong"},
      {"Sec-WebSocket-Protocol: " + server->token()},
      {offered, "Host: evil.example:" + port},
      {offered, "Origin: http://evil.example"},
      {offered, "Origin: null"},
  };
  for (const auto& headers : refused) {
    SocketClient socket(server->port(), headers);
    EXPECT_THAT(socket.handshake(), ::testing::StartsWith("HTTP/1.1 403")) << headers.size();
  }
  SocketClient socket(server->port(), {offered, "Origin: " + base});
  EXPECT_THAT(socket.handshake(), ::testing::StartsWith("HTTP/1.1 101"));
  // The key is the example of the protocol's own definition.
  EXPECT_THAT(socket.handshake(), HasSubstr("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
  EXPECT_THAT(socket.handshake(), HasSubstr("Sec-WebSocket-Protocol: vantrel"));
  socket.send(
      "call 7\n"
      R"({"id":"7","method":"Spaces","args":[]})");
  EXPECT_EQ(socket.next().second,
            "answer 7 200\n"
            R"({"value":{"":"Personal"}})");
}

TEST_F(LoopbackTest, calls_on_one_socket_run_side_by_side_and_a_cancel_is_taken_at_once) {
  SilentServer silent;
  SocketClient socket(server->port(), {"Sec-WebSocket-Protocol: vantrel, " + server->token()});
  ASSERT_THAT(socket.handshake(), ::testing::StartsWith("HTTP/1.1 101"));
  // None of these calls can finish by itself, so no answer to them can come between the frames the
  // test expects below.
  for (int i = 0; i < 20; ++i) {
    std::string id = "slow" + std::to_string(i);
    socket.send("call " + id +
                "\n"
                R"({"id":")" +
                id + R"(","method":"Execute","args":[{"Method":"GET","URL":")" + silent.url() +
                R"("},{},{}]})");
  }
  socket.send(
      "call quick\n"
      R"({"id":"quick","method":"Spaces","args":[]})");
  // Sent last and answered first: the 20 pending calls hold up neither the reading of the socket
  // nor this call.
  EXPECT_EQ(socket.next().second,
            "answer quick 200\n"
            R"({"value":{"":"Personal"}})");

  auto sent = std::chrono::steady_clock::now();
  socket.send(
      "cancel slow3\n"
      R"({"id":"slow3"})");
  // The cancelled call answers under its own ID with status 200; the cancellation shows as an
  // error in the body.
  EXPECT_EQ(socket.next().second,
            "answer slow3 200\n"
            R"({"error":"context canceled"})");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(500));
  // A ping is answered; a frame the page did not mask closes the socket.
  socket.send("hello", true, 0x9);
  // The answer to a ping is a pong, opcode 0xA, with the same payload.
  EXPECT_EQ(socket.next(), std::make_pair(0xAu, std::string("hello")));
  // The protocol requires clients to mask their frames, so this one is answered with a close
  // frame. Its payload is the code, high byte first: 0x03 * 256 + 0xea = 1002.
  socket.send("call 1\n{}", false);
  auto [opcode, reason] = socket.next();
  EXPECT_EQ(opcode, 0x8u);
  EXPECT_EQ(reason, std::string("\x03\xea", 2));  // 1002, a protocol error
}

TEST_F(LoopbackTest, cancelling_a_pending_call_ends_it) {
  SilentServer silentServer;
  const std::string& silent = silentServer.url();

  Reply answer;
  auto started = std::chrono::steady_clock::now();
  std::thread pending([&] {
    answer =
        callBridge({token()}, R"({"id":"slow","method":"Execute","args":[{"Method":"GET","URL":")" +
                                  silent + R"("},{},{}]})");
  });
  // Gives the call time to reach the server and start; a cancel that came before it would find
  // nothing to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fetch(base + "/bridge/cancel", {token()}, R"({"id":"slow"})").status, 204);
  // An unknown ID also gets 204, so the status does not tell whether a call was ended. The proof
  // is the pending call's own body.
  EXPECT_EQ(fetch(base + "/bridge/cancel", {token()}, R"({"id":"unknown"})").status, 204);
  // The thread writes `answer`, so it is read only after the join.
  pending.join();
  EXPECT_EQ(answer.body, R"({"error":"context canceled"})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(LoopbackTest, a_body_without_the_token_is_refused_before_it_is_read) {
  // Headers announcing 60 MiB, and none of the body: the refusal comes at once.
  std::vector<int> clients;
  // 62914560 bytes are 60 MiB, below the 64 MiB allowed for one body, so the size alone is no
  // reason to refuse. Together the 48 announce 2880 MiB, far above the 256 MiB for all bodies
  // being received.
  for (int i = 0; i < 48; ++i) {
    int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    std::string head =
        "POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
        "\r\nContent-Length: 62914560\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    clients.push_back(fd);
  }
  for (int fd : clients) {
    EXPECT_THAT(readSome(fd, std::chrono::seconds(5)), ::testing::StartsWith("HTTP/1.1 403"));
    ::close(fd);
  }
  EXPECT_EQ(callBridge({token()}, R"({"method":"Spaces","args":[]})").status, 200);
}

TEST_F(LoopbackTest, other_routes_answer_requests_with_bodies) {
  EXPECT_EQ(fetch(base + "/", {}, std::string(100000, 'x')).status, 405);
  // The method is judged before the file is looked up: a POST to a missing asset gets 405, where a
  // GET of a missing path gets 404.
  EXPECT_EQ(fetch(base + "/assets/none.js", {}, "x").status, 405);
  EXPECT_EQ(fetch(base + "/bridge/other", {token()}, "{}").status, 404);
}

TEST(LoopbackLimits, an_over_limit_body_gets_413_with_its_reason) {
  TemporaryFolder folder;
  MemoryKeychain keychain;
  auto client = std::move(openClient(folder.path(), keychain).value());
  Bridge bridge(*client);
  LoopbackLimits limits;
  // 1 MiB, while the body sent below is a little over 2 MiB. The error text names this limit.
  limits.bodyBytes = 1 << 20;
  auto server = std::move(LoopbackServer::start(bridge, {}, "127.0.0.1:0", limits).value());
  std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  std::string token = "X-Vantrel-Token: " + server->token();
  std::string large = R"({"method":"Delete","args":[")" + std::string(2 << 20, 'a') + R"("]})";
  const std::string message =
      R"({"error":"The call is larger than 1 MiB, the most the bridge takes at once"})";
  // Announced by its length, and sent in chunks without one.
  Reply announced = fetch(base + "/bridge/call", {token}, large);
  EXPECT_EQ(announced.status, 413);
  EXPECT_EQ(announced.body, message);
  // With this header curl sends no Content-Length, so the server can notice the excess only while
  // the body arrives, and still has to deliver the full reason.
  Reply chunked = fetch(base + "/bridge/call", {token, "Transfer-Encoding: chunked"}, large);
  EXPECT_EQ(chunked.status, 413);
  EXPECT_EQ(chunked.body, message);
  EXPECT_EQ(fetch(base + "/bridge/call", {token}, R"({"method":"Spaces","args":[]})").status, 200);
  server.reset();
  shutdown(*client);
}

// A server of its own with `limits`, and its client and bridge.
struct LimitedServer {
  explicit LimitedServer(LoopbackLimits limits) {
    client = std::move(openClient(folder.path(), keychain).value());
    bridge = std::make_unique<Bridge>(*client);
    server = std::move(LoopbackServer::start(*bridge, {}, "127.0.0.1:0", limits).value());
  }
  ~LimitedServer() {
    server.reset();
    shutdown(*client);
  }
  std::vector<std::string> offered() const {
    return {"Sec-WebSocket-Protocol: vantrel, " + server->token()};
  }
  TemporaryFolder folder;
  MemoryKeychain keychain;
  std::unique_ptr<Client> client;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<LoopbackServer> server;
};

TEST(LoopbackLimits, headers_trickled_a_byte_at_a_time_are_cut_off_when_due) {
  LoopbackLimits limits;
  limits.headerSeconds = 2;
  LimitedServer limited(limits);
  int trickling = connectTo(limited.server->port());
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  auto started = std::chrono::steady_clock::now();
  bool closed = false;
  for (std::size_t i = 0;
       !closed && std::chrono::steady_clock::now() - started < std::chrono::seconds(8); ++i) {
    (void)::send(trickling, request.data() + i % request.size(), 1, MSG_NOSIGNAL);
    pollfd ready{trickling, POLLIN, 0};
    char byte;
    closed = ::poll(&ready, 1, 300) == 1 && ::recv(trickling, &byte, 1, 0) <= 0;
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ::close(trickling);
  std::string base = "http://127.0.0.1:" + std::to_string(limited.server->port());
  EXPECT_EQ(fetch(base + "/nothing", {}).status, 404);
}

TEST(LoopbackLimits, one_socket_takes_only_its_share_of_the_workers) {
  LoopbackLimits limits;
  limits.workers = 4;
  limits.socketCalls = 2;
  LimitedServer limited(limits);
  SilentServer silent;
  SocketClient busy(limited.server->port(), limited.offered());
  const std::string hang =
      R"({"method":"Execute","args":[{"Method":"GET","URL":")" + silent.url() + R"("},{},{}]})";
  for (int i = 0; i < 6; ++i) busy.send("call " + std::to_string(i) + "\n" + hang);
  // Another page is answered while the first one's calls hang.
  SocketClient other(limited.server->port(), limited.offered());
  other.send("call s\n{\"method\":\"Spaces\",\"args\":[]}");
  EXPECT_EQ(other.next(std::chrono::seconds(5)).second,
            "answer s 200\n{\"value\":{\"\":\"Personal\"}}");
  // A call still waiting for its turn is answered as cancelled at once.
  busy.send("cancel 4\n{\"id\":\"4\"}");
  EXPECT_EQ(busy.next(std::chrono::seconds(5)).second,
            "answer 4 200\n{\"error\":\"context canceled\"}");
}

TEST(LoopbackLimits, a_socket_that_reads_nothing_is_closed_and_stopping_waits_for_no_page) {
  LoopbackLimits limits;
  limits.writeSeconds = 1;
  auto limited = std::make_unique<LimitedServer>(limits);
  SocketClient deaf(limited->server->port(), limited->offered());
  int small = 4096;
  ::setsockopt(deaf.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Pings whose pongs are never read, until the server's writes block.
  std::thread pinging([&] {
    std::string ping(125, 'p');
    for (int i = 0; i < 100'000; ++i) deaf.send(ping, true, 0x9);
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto started = std::chrono::steady_clock::now();
  limited.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ::shutdown(deaf.fd(), SHUT_RDWR);
  pinging.join();
}

TEST(LoopbackLimits, a_message_being_put_together_counts_in_the_budget) {
  LoopbackLimits limits;
  limits.bodyBytes = 4 << 20;
  limits.pendingBytes = 1 << 20;
  LimitedServer limited(limits);
  SocketClient page(limited.server->port(), limited.offered());
  // Two frames of 600 KB: the second passes the budget, and the call is refused whole.
  std::string part(600'000, ' ');
  page.send("call big\n{\"method\":\"Spaces\",\"args\":[]}" + part, true, 0x1, false);
  page.send(part, true, 0x0, true);
  EXPECT_EQ(page.next(std::chrono::seconds(5)).second,
            "answer big 413\n{\"error\":\"The call is larger than 4 MiB, the most the bridge "
            "takes at once\"}");
  page.send("call small\n{\"method\":\"Spaces\",\"args\":[]}");
  EXPECT_EQ(page.next(std::chrono::seconds(5)).second,
            "answer small 200\n{\"value\":{\"\":\"Personal\"}}");
}

TEST_F(LoopbackTest, idle_connections_lock_nobody_out) {
  std::vector<int> idle;
  // 1100 connections are more than the 1024 descriptors select() can watch on Linux, and fewer
  // than the default limit of 4096. Both ends live in this process, so its limit of open files has
  // to allow for about 2200.
  for (int i = 0; i < 1100; ++i) {
    int fd = connectTo(server->port());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // Half a request line on some of them, nothing on the rest.
  for (std::size_t i = 0; i < idle.size(); i += 2)
    (void)::send(idle[i], "POST /bri", 9, MSG_NOSIGNAL);
  Reply answered = callBridge({token()}, R"({"method":"Spaces","args":[]})");
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, R"({"value":{"":"Personal"}})");
  for (int fd : idle) ::close(fd);
}

TEST(LoopbackLimits, idle_and_half_sent_connections_are_closed) {
  TemporaryFolder folder;
  MemoryKeychain keychain;
  auto client = std::move(openClient(folder.path(), keychain).value());
  Bridge bridge(*client);
  LoopbackLimits limits;
  limits.idleSeconds = 1;
  auto server = std::move(LoopbackServer::start(bridge, {}, "127.0.0.1:0", limits).value());
  int idle = connectTo(server->port());
  int half = connectTo(server->port());
  (void)::send(half, "GET / HT", 8, MSG_NOSIGNAL);
  for (int fd : {idle, half}) {
    pollfd closed{fd, POLLIN, 0};
    // Waits up to 5 seconds for a limit of 1 second. Readable and then 0 bytes means an orderly
    // close with no response before it; a connection left open would fail here at the poll.
    ASSERT_EQ(::poll(&closed, 1, 5000), 1);
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // the server closed it
    ::close(fd);
  }
  server.reset();
  shutdown(*client);
}

TEST_F(LoopbackTest, a_thousand_slow_calls_are_all_answered) {
  testing::TestServer slow;
  std::string body = R"({"method":"Execute","args":[{"Method":"GET","URL":")" +
                     slow.url("/sleep/200") + R"("},{},{}]})";
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> calls;
  // Sized before the transfers start, because curl keeps pointers to the elements and growing the
  // vector would move them.
  std::vector<std::string> answers(1000);
  curl_slist* headers = curl_slist_append(nullptr, token().c_str());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, (base + "/bridge/call").c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // curl does not copy this body, unlike the URL above, so `body` has to outlive all transfers.
    // They share it, as they share the header list.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answers[i]);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 120L);
    curl_multi_add_handle(multi, easy);
    calls.push_back(easy);
  }
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, 1000L);
  // Starts at 1 only to enter the loop; curl then sets it to the number of unfinished transfers.
  int running = 1;
  while (running > 0) {
    curl_multi_perform(multi, &running);
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  std::size_t ok = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    long status = 0;
    curl_easy_getinfo(calls[i], CURLINFO_RESPONSE_CODE, &status);
    // Status 200 alone is not enough, since a call that failed is also answered with 200 and an
    // error in the body. The inner status shows that the slow server was reached.
    if (status == 200 && answers[i].find(R"("Status":"200 OK")") != std::string::npos) ++ok;
    // A handle leaves the multi handle before it is cleaned up, and the shared header list is
    // freed only after the last of them.
    curl_multi_remove_handle(multi, calls[i]);
    curl_easy_cleanup(calls[i]);
  }
  curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
  EXPECT_EQ(ok, answers.size());
}

TEST_F(LoopbackTest, stopping_ends_every_running_call_with_an_id_or_without) {
  SilentServer silent;
  std::vector<Reply> answers(2);
  std::vector<std::thread> calls;
  const std::string header = token();  // read before the server goes
  // The second round leaves the ID out, so this call cannot be cancelled by name and only the
  // stopping server can end it.
  for (std::string id : {R"("id":"tracked",)", ""}) {
    // `id` is copied because the loop variable is gone before the thread ends. `index` is taken
    // before the thread is added, so the two threads get 0 and 1 and write separate elements.
    calls.emplace_back([&, id, index = calls.size()] {
      answers[index] =
          callBridge({header}, "{" + id + R"("method":"Execute","args":[{"Method":"GET","URL":")" +
                                   silent.url() + R"("},{},{}]})");
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto started = std::chrono::steady_clock::now();
  server.reset();
  // The destructor waits up to 5 seconds for answers, so finishing within 3 shows that the calls
  // were cancelled and not merely waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  for (auto& call : calls) call.join();
  // Both clients have the full answer, so the connections were closed only after the cancelled
  // calls had replied.
  for (const Reply& answer : answers) EXPECT_EQ(answer.body, R"({"error":"context canceled"})");
}

TEST(LoopbackServer, listens_on_the_loopback_address_only) {
  TemporaryFolder folder;
  MemoryKeychain keychain;
  auto client = std::move(openClient(folder.path(), keychain).value());
  Bridge bridge(*client);
  // Another address, a name instead of the number, no port, a port above 65535, letters after the
  // digits and an empty port. A lenient parser would read "0abc" as 0 and listen on a free port.
  for (const char* address : {"0.0.0.0:0", "localhost:0", "127.0.0.1", "127.0.0.1:99999",
                              "127.0.0.1:0abc", "127.0.0.1:"}) {
    auto server = LoopbackServer::start(bridge, {}, address);
    ASSERT_FALSE(server) << address;
    EXPECT_EQ(errorMessage(server), "Listen on 127.0.0.1 with a port, such as 127.0.0.1:8737");
  }
  shutdown(*client);
}

}  // namespace
}  // namespace vantrel

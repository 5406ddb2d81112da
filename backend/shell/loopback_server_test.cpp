#include "shell/loopback_server.hpp"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "shell/assets.hpp"
#include "testing/expected.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

using testing::errorMessage;

using ::testing::HasSubstr;
using ::testing::Not;
using testing::TemporaryFolder;

struct Reply {
  long status = 0;
  std::string headers;
  std::string body;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

Reply fetch(const std::string& url, const std::vector<std::string>& headers,
            const std::optional<std::string>& body = std::nullopt) {
  CURL* easy = curl_easy_init();
  Reply reply;
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reply.headers);
  if (body) curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body->c_str());
  curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  return reply;
}

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::move(openClient(folder.path(), keychain).value());
    bridge = std::make_unique<Bridge>(*client);
    server = std::move(LoopbackServer::start(*bridge, embeddedAssets(), "127.0.0.1:0").value());
    base = "http://127.0.0.1:" + std::to_string(server->port());
  }
  void TearDown() override {
    server.reset();
    shutdown(*client);
  }
  Reply callBridge(std::vector<std::string> headers, std::string body) {
    return fetch(base + "/bridge/call", headers, body);
  }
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
  std::size_t script = page.body.find("/assets/");
  ASSERT_NE(script, std::string::npos);
  std::string asset = page.body.substr(script, page.body.find('"', script) - script);
  EXPECT_EQ(fetch(base + asset, {}).status, 200);
  EXPECT_EQ(fetch(base + "/nothing", {}).status, 404);
  EXPECT_THAT(server->pageAddress(), ::testing::StartsWith(base + "/#token="));
  EXPECT_GE(server->token().size(), 26u);
}

TEST_F(LoopbackTest, a_bridge_call_needs_the_token_its_own_host_and_origin) {
  const std::string body = R"({"id":"1","method":"Save","args":[{"Name":"c/x","Method":"GET"}]})";
  std::string port = std::to_string(server->port());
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
  Reply viaLocalhost =
      callBridge({token(), "Host: localhost:" + port}, R"({"method":"Spaces","args":[]})");
  EXPECT_EQ(viaLocalhost.body, R"({"value":{"":"Personal"}})");
  EXPECT_EQ(callBridge({token()}, "not json").status, 400);
  EXPECT_EQ(callBridge({token()}, R"({"method":"Nope","args":[]})").body,
            R"({"error":"Unknown method Nope"})");
}

TEST_F(LoopbackTest, cancelling_a_pending_call_ends_it) {
  // A server that takes the connection and never answers.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  Reply answer;
  auto started = std::chrono::steady_clock::now();
  std::thread pending([&] {
    answer =
        callBridge({token()}, R"({"id":"slow","method":"Execute","args":[{"Method":"GET","URL":")" +
                                  silent + R"("},{},{}]})");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fetch(base + "/bridge/cancel", {token()}, R"({"id":"slow"})").status, 204);
  EXPECT_EQ(fetch(base + "/bridge/cancel", {token()}, R"({"id":"unknown"})").status, 204);
  pending.join();
  EXPECT_EQ(answer.body, R"({"error":"context canceled"})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ::close(listener);
}

TEST(LoopbackServer, listens_on_the_loopback_address_only) {
  TemporaryFolder folder;
  MemoryKeychain keychain;
  auto client = std::move(openClient(folder.path(), keychain).value());
  Bridge bridge(*client);
  for (const char* address : {"0.0.0.0:0", "localhost:0", "127.0.0.1", "127.0.0.1:99999"}) {
    auto server = LoopbackServer::start(bridge, {}, address);
    ASSERT_FALSE(server) << address;
    EXPECT_EQ(errorMessage(server), "Listen on 127.0.0.1 with a port, such as 127.0.0.1:8737");
  }
  shutdown(*client);
}

}  // namespace
}  // namespace vantrel

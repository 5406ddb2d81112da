#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "execute/testing/certificates.hpp"
#include "shell/client.hpp"
#include "shell/client_testing.hpp"
#include "testing/expected.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using namespace testing;

// What the proxy has carried, asked of it directly.
std::string carried(const TestProxy& proxy) {
  std::string body;
  CURL* easy = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/log";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // An empty proxy string turns proxying off for this transfer even when http_proxy is set, so
  // reading the log does not itself go through a proxy.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // The unary plus turns the captureless lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs. The callback must return the full byte count, or curl aborts the
  // transfer.
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return body;
}

// Requests of a space sent through its proxy settings, as the page sends them.
class ProxySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { client = openClient(folder.path(), keychain).value(); }
  // Runs before the members are destroyed, so the client shuts down while the server, proxy,
  // keychain and folder still exist.
  void TearDown() override { shutdown(*client); }

  Expected<Result> send(const std::string& url) {
    return client->Execute(CallContext{}, Request{.Method = "GET", .URL = url}, {}, {});
  }
  // A failed ASSERT_TRUE returns from this helper alone: the test is marked as failed, but its
  // remaining steps still run.
  void use(ProxySettings settings, std::string_view password = "") {
    ASSERT_TRUE(client->SetProxy("", std::move(settings), password));
  }
  static std::string through(const TestProxy& proxy, std::string_view scheme = "http") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(proxy.port());
  }

  // The folder and keychain are declared before the client so that they outlive it, as members are
  // destroyed in reverse order.
  TemporaryFolder folder;
  MemoryKeychain keychain;
  std::unique_ptr<Client> client;
  TestServer server;
  TestProxy proxy;
};

TEST_F(ProxySettingsTest, a_manual_proxy_carries_http_https_and_socks_and_the_stats_name_it) {
  EXPECT_EQ(client->Proxy("").value(), ProxySettings{});
  use({.Mode = "manual", .URL = through(proxy)});
  auto plain = send(server.url("/echo"));
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->Status, "200 OK");
  EXPECT_THAT(plain->Stats, EndsWith("\nProxy       " + through(proxy)));

  // HTTPS through a CONNECT tunnel, the certificate still checked end to end.
  TemporaryFolder files;
  TestCertificates certificates = makeCertificates(files.path());
  TestServer secure(certificates.valid);
  std::string origin = "https://127.0.0.1:" + std::to_string(secure.port());
  ASSERT_TRUE(trustCA(ClientInternals::trust(*client), origin, certificates.authorityPem));
  auto tunnelled = send(secure.url("/echo"));
  ASSERT_TRUE(tunnelled) << tunnelled.error().message();
  EXPECT_THAT(tunnelled->Stats, HasSubstr("\nIssued to   127.0.0.1"));

  // SOCKS5 with the name resolved by the proxy.
  use({.Mode = "manual", .URL = through(proxy, "socks5h")});
  std::string byName = "http://localhost:" + std::to_string(server.port()) + "/echo";
  ASSERT_TRUE(send(byName));

  // Hosts of the no-proxy list go direct.
  use({.Mode = "manual", .URL = through(proxy), .NoProxy = "localhost, 127.0.0.0/8"});
  auto direct = send(server.url("/echo"));
  ASSERT_TRUE(direct);
  EXPECT_THAT(direct->Stats, Not(HasSubstr("Proxy")));

  EXPECT_EQ(carried(proxy), "[\"http " + server.url("/echo") +
                                "\", \"connect 127.0.0.1:" + std::to_string(secure.port()) +
                                "\", \"socks5 localhost:" + std::to_string(server.port()) + "\"]");
  // The choice is the space's, kept in its store.
  shutdown(*client);
  client = openClient(folder.path(), keychain).value();
  EXPECT_EQ(client->Proxy("").value().NoProxy, "localhost, 127.0.0.0/8");
}

TEST_F(ProxySettingsTest, an_https_proxy_is_trusted_through_a_development_ca_for_its_origin) {
  TemporaryFolder files;
  TestCertificates certificates = makeCertificates(files.path());
  TestProxy secure(std::nullopt, certificates.valid);
  std::string proxyUrl = through(secure, "https");
  use({.Mode = "manual", .URL = proxyUrl});
  auto untrusted = send(server.url("/echo"));
  ASSERT_FALSE(untrusted);
  // The proxy's own chain is what failed, not a host name.
  EXPECT_THAT(untrusted.error().message(),
              ::testing::StartsWith("Untrusted TLS certificate. Check the server chain"));
  ASSERT_TRUE(trustCA(ClientInternals::trust(*client), proxyUrl, certificates.authorityPem));
  auto trusted = send(server.url("/echo"));
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(trusted->Status, "200 OK");
  EXPECT_THAT(trusted->Stats, EndsWith("\nProxy       " + proxyUrl));
}

TEST_F(ProxySettingsTest, proxy_credentials_come_from_the_keychain) {
  // The user is "ada" and the password "pa:ss", so the password itself contains the separator and
  // must not be cut at its colon.
  TestProxy guarded("ada:pa:ss");
  use({.Mode = "manual", .URL = through(guarded), .User = "ada"});
  auto refused = send(server.url("/echo"));
  // For plain HTTP the proxy's refusal arrives as an ordinary response, so the call succeeds and
  // the 407 is found in Status.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Status, "407 Proxy Authentication Required");

  use({.Mode = "manual", .URL = through(guarded), .User = "ada"}, "pa:ss");
  EXPECT_EQ(keychain.read(kProxyService, "\"\"").value(), "pa:ss");
  auto let = send(server.url("/echo"));
  ASSERT_TRUE(let) << let.error().message();
  EXPECT_EQ(let->Status, "200 OK");
  EXPECT_THAT(readFile(folder.path() / "library.db"), Not(HasSubstr("pa:ss")));

  // SOCKS5 asks with its own method; the same credentials answer it.
  use({.Mode = "manual", .URL = through(guarded, "socks5h"), .User = "ada"});
  // The settings above were saved with an empty password, yet the request passes: with a user
  // given, the stored password is kept.
  ASSERT_TRUE(send(server.url("/echo")));
  // Without a user, the password is forgotten.
  use({.Mode = "none"});
  EXPECT_FALSE(keychain.read(kProxyService, "\"\""));
}

TEST_F(ProxySettingsTest, the_system_mode_follows_the_environment_and_none_ignores_it) {
  ::setenv("http_proxy", through(proxy).c_str(), 1);
  // No use() comes before this, so the space still has its default settings, which take the proxy
  // from the environment.
  auto viaEnvironment = send(server.url("/echo"));
  use({.Mode = "none"});
  auto ignoring = send(server.url("/echo"));
  ::unsetenv("http_proxy");
  // The results are checked after the variable is unset, because a failed ASSERT returns at once
  // and would leave it set for later tests in the same process.
  ASSERT_TRUE(viaEnvironment) << viaEnvironment.error().message();
  EXPECT_THAT(viaEnvironment->Stats, EndsWith("\nProxy       " + through(proxy)));
  ASSERT_TRUE(ignoring);
  EXPECT_THAT(ignoring->Stats, Not(HasSubstr("Proxy")));
  EXPECT_EQ(carried(proxy), "[\"http " + server.url("/echo") + "\"]");
  EXPECT_EQ(errorMessage(client->SetProxy("", {.Mode = "manual", .URL = "ftp://x:1"}, "")),
            "Enter a proxy as http://, https:// or socks5h:// with a host and port");
}

}  // namespace
}  // namespace vantrel

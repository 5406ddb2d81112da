/*
 * Covers trust from the URL to the handshake. The first two tests need no server: one checks which
 * URLs yield an origin, the other which PEM texts are accepted. The last runs two real TLS servers
 * and shows that stored roots reach the connection for their own origin only. Certificates are
 * made afresh in a temporary folder by makeCertificates.
 */
#include "execute/trust.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "execute/testing/certificates.hpp"
#include "execute/testing/execute_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using ::testing::StartsWith;
using namespace testing;

Request at(std::string url) {
  Request request;
  request.Method = "GET";
  request.URL = std::move(url);
  return request;
}

// The variable supplies host and port. The expected origin is in lower case and has lost the path
// and query.
TEST(TrustOrigin, needs_an_https_url_with_a_host) {
  Environment environment{"Dev", TextMap{{"host", "API.example:8443"}}};
  EXPECT_EQ(trustOrigin(environment, at("https://{{host}}/x?y")).value(),
            "https://api.example:8443");
  // In turn: not HTTPS, user information, an empty host, and no scheme at all.
  for (const char* url : {"http://h/", "https://u@h/", "https:///x", "nothing"}) {
    EXPECT_EQ(errorMessage(trustOrigin(environment, at(url))), "Choose an HTTPS URL first") << url;
  }
  TrustedOrigins trust;
  EXPECT_EQ(trustStatus(trust, environment, at("http://h/")), "");
}

TEST(TrustCA, takes_exactly_one_authority_certificate) {
  TemporaryFolder folder;
  TestCertificates certificates = makeCertificates(folder.path());
  TrustedOrigins trust;
  std::string leaf = readFile(certificates.valid.certificate);
  std::string key = readFile(certificates.valid.key);
  struct Case {
    std::string content;
    std::string message;
  };
  // The key fails on its label, and the authority followed by a key fails on the text after the
  // first block. The leaf parses but is no authority; the last entry has correct boundaries around
  // bytes that are not a certificate.
  const Case cases[] = {
      {"", "Select one PEM-encoded CA certificate"},
      {key, "Select one PEM-encoded CA certificate"},
      {certificates.authorityPem + key, "Select one PEM-encoded CA certificate"},
      {leaf, "Expected a certificate authority"},
      {"-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n",
       "Expected a certificate authority"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorMessage(trustCA(trust, "https://h", c.content)), c.message);
  }
  // All refused cases shared this map, so zero shows that none of them left an entry.
  EXPECT_EQ(trust.size(), 0u);
  // Notes before the block and blank lines after it are allowed.
  EXPECT_TRUE(
      trustCA(trust, "https://h", "notes before the block\n" + certificates.authorityPem + "\n\n"));
  EXPECT_EQ(trust.size(), 1u);
}

TEST_F(ExecuteTest, a_trusted_authority_serves_its_origin_and_no_other) {
  TestCertificates certificates = makeCertificates(folder.path());
  // Both servers present the same certificate, so only the port, and with it the origin, tells
  // them apart.
  TestServer first(certificates.valid), second(certificates.valid);
  TrustedOrigins trust;
  ASSERT_TRUE(trustCA(trust, "https://127.0.0.1:" + std::to_string(first.port()),
                      certificates.authorityPem));
  ExecutionSources sources{
      uploads,     keychain,
      credentials, downloads,
      {},          [&](const std::string& origin) {
                             // An origin without an entry gives null roots, so the second server
                             // gets no added authority.
                             return trust.load(origin).value_or(nullptr); }};
  // Builds a new context for each send; the roots are looked up through `sources` in the current
  // map.
  auto send = [&](const TestServer& target) {
    CallContext call;
    return execute(call, environment, VaultVariables::Refused, Sessions::Off,
                   get(target.url("/echo")), {}, sources);
  };
  auto accepted = send(first);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->Status, "200 OK");
  auto refused = send(second);
  ASSERT_FALSE(refused);
  EXPECT_THAT(
      errorMessage(refused),
      StartsWith("Untrusted TLS certificate. Check the server chain and system trust settings. "));
  // The key must be spelled exactly as it was when trusted. The server that answered before is now
  // refused, so the earlier success does not carry over.
  trust.erase("https://127.0.0.1:" + std::to_string(first.port()));
  EXPECT_FALSE(send(first));
}

}  // namespace
}  // namespace vantrel

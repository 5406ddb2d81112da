#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <fstream>

#include "execute/testing/certificates.hpp"
#include "execute/testing/test_server.hpp"
#include "shell/client.hpp"
#include "shell/client_testing.hpp"
#include "shell/dialogs.hpp"
#include "testing/temporary_folder.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace testing;

// A server that demands a certificate of the test authority, reached
// through the program's own service, as the page reaches it.
class ClientCertificateTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void TearDown() override { shutdown(*client); }
  void open() {
    client = openClient(folder.path() / "data", keychain).value();
    ASSERT_TRUE(trustCA(ClientInternals::trust(*client), origin, certificates.authorityPem));
  }

  // Chooses the files the dialogs answer with; the status or the error.
  std::string choose(std::vector<std::string> answers, std::string_view passphrase = "",
                     std::string url = "") {
    ScriptedDialogs dialogs(std::move(answers));
    client->dialogs = &dialogs;
    Request target = request;
    if (!url.empty()) target.URL = url;
    auto chosen = client->SetClientCertificate("", target, {}, passphrase, false);
    // The scripted dialogs are a local object, so the client must not keep their address after
    // this call.
    client->dialogs = nullptr;
    return chosen ? *chosen : chosen.error().message();
  }
  Expected<Result> whoami() { return client->Execute(CallContext{}, request, {}, {}); }
  std::string status() { return client->ClientCertificateStatus("", request, {}).value(); }

  // The order of these members matters, as their initialisers run from top to bottom: the
  // certificates are written into the folder, the server loads them, and the origin and the
  // request need the server's port.
  TemporaryFolder folder;
  TestCertificates certificates = makeCertificates(folder.path());
  TestServer server{certificates.valid, certificates.authorityFile};
  std::string origin = "https://127.0.0.1:" + std::to_string(server.port());
  Request request{.Method = "GET", .URL = server.url("/whoami")};
  MemoryKeychain keychain;
  std::unique_ptr<Client> client;
};

TEST_F(ClientCertificateTest, each_form_is_sent_to_its_origin_and_kept_across_runs) {
  // Refused: with the server's alert when it arrives before the server
  // closes the connection, which depends on timing.
  auto refused = whoami();
  ASSERT_FALSE(refused) << "the server let in a client without a certificate";
  if (refused.error().message().find("alert") != std::string::npos) {
    EXPECT_THAT(refused.error().message(),
                StartsWith("The server requires a client certificate. Choose one in Options: "));
  }
  const ClientFiles& files = certificates.client;
  struct Form {
    std::vector<std::string> answers;
    std::string_view passphrase;
  };
  // A form with its key in a file of its own needs two dialog answers, the others one. The bundle
  // comes last, so it is the choice in force at the shutdown below.
  const Form forms[] = {
      {{files.separate.certificate.string(), files.separate.key.string()}, ""},
      {{files.combined.string()}, ""},
      {{files.encrypted.certificate.string(), files.encrypted.key.string()}, kClientPassphrase},
      {{files.bundle.string()}, kClientPassphrase},
  };
  for (const Form& form : forms) {
    EXPECT_EQ(choose(form.answers, form.passphrase), "CN=Vantrel Test Client for " + origin)
        << form.answers[0];
    auto answer = whoami();
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->Body, "Vantrel Test Client");
    EXPECT_THAT(answer->Stats, HasSubstr("\nClient cert CN=Vantrel Test Client"));
  }

  // The bundle and its passphrase outlive the program; the passphrase is
  // in the keychain only.
  shutdown(*client);
  EXPECT_THAT(readFile(folder.path() / "data" / "library.db"),
              Not(HasSubstr(std::string(kClientPassphrase))));
  open();
  EXPECT_EQ(status(), "CN=Vantrel Test Client for " + origin);
  auto again = whoami();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Body, "Vantrel Test Client");

  // Another space has its own; removing it sends none again.
  std::string other = client->NameSpace("", "Other").value();
  // Checked while the personal space still has its certificate; after the removal below, an empty
  // answer would prove nothing about keeping spaces apart.
  EXPECT_EQ(client->ClientCertificateStatus(other, request, {}).value(), "");
  EXPECT_EQ(client->SetClientCertificate("", request, {}, "", true).value(), "");
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(whoami());
}

// Each problem must show when the files are chosen, with no request sent. The checks at the end
// confirm that none of the refused or cancelled choices left anything behind.
TEST_F(ClientCertificateTest, problems_are_named_when_the_certificate_is_chosen) {
  const ClientFiles& files = certificates.client;
  std::string crt = files.separate.certificate.string();
  EXPECT_EQ(choose({crt, files.encrypted.key.string()}, "wrong"),
            "Wrong passphrase for the client key");
  // A missing passphrase gives the same message as a wrong one.
  EXPECT_EQ(choose({crt, files.encrypted.key.string()}), "Wrong passphrase for the client key");
  EXPECT_EQ(choose({files.bundle.string()}, "wrong"), "Wrong passphrase for the client key");
  EXPECT_EQ(choose({crt, files.otherKey.string()}),
            "The client key does not match its certificate");
  EXPECT_THAT(choose({files.expired.certificate.string(), files.expired.key.string()}),
              StartsWith("The client certificate expired on "));
  EXPECT_EQ(choose({files.separate.key.string()}), "Choose a PEM or PKCS#12 client certificate");
  EXPECT_EQ(choose({crt, crt}), "Choose the client certificate's private key");
  EXPECT_EQ(choose({crt}, "", "http://127.0.0.1/"), "Choose an HTTPS URL first");
  // Cancelling either dialog keeps what was there.
  EXPECT_EQ(choose({""}), "");
  // Here the certificate was already picked when the key dialog was cancelled, so it must not be
  // stored alone.
  EXPECT_EQ(choose({crt, ""}), "");
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(keychain.read(kClientKeyService, "\"\" " + origin));
}

TEST_F(ClientCertificateTest, the_stats_name_a_certificate_only_when_the_server_asked_for_one) {
  TestServer open{certificates.valid};
  std::string openOrigin = "https://127.0.0.1:" + std::to_string(open.port());
  ASSERT_TRUE(trustCA(ClientInternals::trust(*client), openOrigin, certificates.authorityPem));
  std::string url = open.url("/echo");
  ASSERT_EQ(choose({certificates.client.combined.string()}, "", url),
            "CN=Vantrel Test Client for " + openOrigin);
  auto answer = client->Execute(CallContext{}, Request{.Method = "GET", .URL = url}, {}, {});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_THAT(answer->Stats, HasSubstr("\nIssued to "));
  EXPECT_THAT(answer->Stats, Not(HasSubstr("Client cert")));
}

// A PKCS#12 bundle of the test client with the given iteration counts,
// where each count of 65,536 is then rewritten as 8,388,607: a file that
// asks that many of its reader, made without paying for them.
std::string costlyBundle(const TestCertificates& certificates, const std::filesystem::path& path,
                         int iterations, int macIterations) {
  FILE* in = std::fopen(certificates.client.separate.certificate.c_str(), "r");
  X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  in = std::fopen(certificates.client.separate.key.c_str(), "r");
  EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  PKCS12* bundle = PKCS12_create(kClientPassphrase, "client", key, certificate, nullptr, 0, 0,
                                 iterations, macIterations, 0);
  unsigned char* der = nullptr;
  int size = i2d_PKCS12(bundle, &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  PKCS12_free(bundle);
  EVP_PKEY_free(key);
  X509_free(certificate);
  // 65,536 is written as the three bytes 01 00 00.
  const std::string from("\x02\x03\x01\x00\x00", 5), to("\x02\x03\x7f\xff\xff", 5);
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at)) {
    bytes.replace(at, from.size(), to);
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

TEST_F(ClientCertificateTest, a_pkcs12_file_that_asks_for_too_many_iterations_is_refused_at_once) {
  const std::string refused =
      "The PKCS#12 client certificate asks for more than 3,000,000 key iterations";
  EXPECT_EQ(choose({costlyBundle(certificates, folder.path() / "mac.p12", 2048, 65536)},
                   kClientPassphrase),
            refused);
  EXPECT_EQ(
      choose({costlyBundle(certificates, folder.path() / "keys.p12", 65536, 1)}, kClientPassphrase),
      refused);
  EXPECT_THAT(choose({costlyBundle(certificates, folder.path() / "fine.p12", 2048, 2048)},
                     kClientPassphrase),
              HasSubstr("CN=Vantrel Test Client"));
  EXPECT_EQ(choose({folder.path().string()}),
            "read " + folder.path().string() + ": Is a directory");
}

// A wss:// socket to the same host and port is the same HTTPS origin: the
// trusted authority and the chosen certificate hold for it.
TEST_F(ClientCertificateTest, a_websocket_of_the_origin_uses_its_trust_and_certificate) {
  WebSocketServer sockets(certificates.valid, certificates.authorityFile);
  std::string url = sockets.url("/whoami");
  std::string socketOrigin = "https://127.0.0.1:" + std::to_string(sockets.port());
  ASSERT_TRUE(trustCA(ClientInternals::trust(*client), socketOrigin, certificates.authorityPem));
  const ClientFiles& files = certificates.client;
  EXPECT_EQ(choose({files.combined.string()}, "", url),
            "CN=Vantrel Test Client for " + socketOrigin);
  Request socket{.Method = "GET", .URL = url};
  EXPECT_EQ(client->TrustStatus("", socket, {}).value(), socketOrigin);
  auto answer = client->Execute(CallContext{}, socket, {}, {});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->Body, "event: text\ndata: Vantrel Test Client\n\n");
  EXPECT_EQ(answer->Socket->Code, 1000);
}

}  // namespace
}  // namespace vantrel

#include "execute/send.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/json_reader.hpp"
#include "execute/execute.hpp"
#include "execute/testing/certificates.hpp"
#include "execute/testing/execute_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using namespace testing;

TEST_F(ExecuteTest, a_plain_exchange_reports_status_headers_body_and_timing) {
  Request request = get(server.url("/echo?q=1"));
  request.Headers = "X-Custom: one\nx-custom: two";
  Result first = ok(request);
  EXPECT_EQ(first.Status, "200 OK");
  EXPECT_THAT(first.Headers,
              MatchesRegex("Content-Length: [0-9]+\r\nContent-Type: application/json\r\n"
                           "Date: .*\r\nServer: .*\r\n"));
  EXPECT_THAT(first.Body, HasSubstr(R"("method": "GET", "path": "/echo?q=1")"));
  EXPECT_THAT(first.Body, HasSubstr(R"("X-Custom": "one, two")"));
  EXPECT_FALSE(first.Journey);
  EXPECT_THAT(first.Stats, StartsWith("Total         "));
  EXPECT_THAT(first.Stats, HasSubstr("Body size     " + std::to_string(first.Bytes) +
                                     " bytes\n\n"
                                     "1. GET  200 OK  HTTP/1.1  \u00b7  "));
  // An address literal has no name lookup; plain HTTP no handshake.
  EXPECT_THAT(first.Stats, Not(HasSubstr("DNS")));
  EXPECT_THAT(first.Stats, Not(HasSubstr("TLS")));
  EXPECT_THAT(first.Stats, HasSubstr("\n   Connect       "));
  // The chart's data says what the hop's lines say.
  ASSERT_TRUE(first.Timing);
  ASSERT_EQ(first.Timing->size(), 1u);
  const HopTiming& drawn = first.Timing->front();
  EXPECT_EQ(drawn.Title, "1. GET 200 OK HTTP/1.1");
  EXPECT_EQ(drawn.Protocol, "HTTP/1.1");
  ASSERT_FALSE(drawn.Phases.empty());
  EXPECT_EQ(drawn.Phases.front().Label, "Connect");
  for (const TimingPhase& phase : drawn.Phases) {
    char label[32];
    std::snprintf(label, sizeof label, "\n   %-13s ", phase.Label.c_str());
    std::size_t at = first.Stats.find(label);
    ASSERT_NE(at, std::string::npos) << phase.Label;
    double shown = std::stod(first.Stats.substr(at + std::strlen(label)));
    EXPECT_NEAR(static_cast<double>(phase.Micros) / 1000.0, shown, 0.051) << phase.Label;
  }
  // The whole is never shown shorter than its part.
  std::size_t mark = first.Stats.find(" ms to headers");
  ASSERT_NE(mark, std::string::npos);
  double toHeaders = std::stod(first.Stats.substr(first.Stats.rfind(' ', mark - 1) + 1));
  EXPECT_GE(static_cast<double>(first.Millis), toHeaders);
  Result second = ok(get(server.url("/echo")));
  EXPECT_THAT(second.Stats, HasSubstr("\n   Reused connection"));
  EXPECT_THAT(second.Stats, Not(HasSubstr("Connect")));
  EXPECT_FALSE(second.DownloadID.empty());
  EXPECT_NE(second.DownloadID, first.DownloadID);
}

TEST_F(ExecuteTest, the_timeout_must_be_between_1_and_3600_seconds) {
  // 3601 lies one past the upper limit and -1 is below the lower one; 3600 itself is accepted
  // further down, which makes the upper limit inclusive.
  for (std::int64_t seconds : {3601, -1}) {
    Request request = get(server.url("/echo"));
    request.TimeoutSeconds = seconds;
    EXPECT_EQ(failure(request), "Choose a timeout from 1 to 3600 seconds");
  }
  Request request = get(server.url("/echo"));
  request.TimeoutSeconds = 3600;
  EXPECT_EQ(ok(request).Status, "200 OK");
}

TEST_F(ExecuteTest, a_server_that_never_answers_times_out) {
  Request request = get(server.url("/hang"));
  // The shortest timeout the range allows keeps the test quick.
  request.TimeoutSeconds = 1;
  // The steady clock does not jump when the system time is set. The limit of 5 seconds leaves a
  // slow machine 4 seconds beyond the timeout and still fails if the timeout is ignored.
  auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(failure(request), StartsWith("Request timed out. Adjust the timeout in Options. "));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(ExecuteTest, cancelling_the_call_stops_the_exchange_at_once) {
  CallContext call;
  // Must be declared before the thread: a jthread joins in its destructor, and locals are
  // destroyed in reverse order, so `call` outlives the thread that uses it, even when the ASSERT
  // below returns early.
  std::jthread canceller([&] {
    // The delay lets the request get under way, so that the cancellation meets an exchange waiting
    // for its answer and not one yet to begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    call.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto result = run(get(server.url("/hang")), Sessions::Off, &call);
  ASSERT_FALSE(result);
  EXPECT_EQ(errorMessage(result), "context canceled");
  // The cancellation comes after about 0.2 seconds; with /hang giving no answer, finishing within
  // 2 shows that it interrupted the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// /chain/N answers with a redirect to /chain/N-1 until /chain/0 gives "end", so N is the number of
// redirects needed.
TEST_F(ExecuteTest, same_origin_redirects_are_followed_up_to_ten) {
  Result one = ok(get(server.url("/chain/1"), true));
  EXPECT_EQ(one.Status, "200 OK");
  EXPECT_EQ(one.Body, "end");
  std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_THAT(*one.Journey, ElementsAre("302 Found  GET  " + origin + "/chain/1",
                                        "200 OK  GET  " + origin + "/chain/0"));
  // The followed hop gets its own numbered entry in Stats.
  EXPECT_THAT(one.Stats, HasSubstr("\n2. GET  200 OK"));

  Result eleven = ok(get(server.url("/chain/11"), true));
  EXPECT_EQ(eleven.Status, "302 Found");
  // /chain/11 to /chain/1 make eleven responses, the first request and ten followed redirects.
  // They fill entries 0 to 10, and the note about the limit is entry 11, hence 12. The ASSERT
  // protects the indexed access below.
  ASSERT_EQ(eleven.Journey->size(), 12u);
  EXPECT_EQ(eleven.Journey->at(10), "302 Found  GET  " + origin + "/chain/1");
  EXPECT_EQ(eleven.Journey->back(), "Reached the limit of 10 redirects");
  // Exactly ten redirects are still within the limit, so this chain reaches its end.
  Result ten = ok(get(server.url("/chain/10"), true));
  EXPECT_EQ(ten.Status, "200 OK");
}

TEST_F(ExecuteTest, redirects_that_leave_the_origin_or_are_off_stop_with_a_note) {
  std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string location;
    bool follow;
    std::string note;
  };
  // One reason to stop per case: following is off; the host is written differently, though
  // localhost commonly means the same machine; the scheme differs on the same port; the origin
  // matches but the URL carries a user and password.
  const Case cases[] = {
      {"/echo", false, "Automatic redirects are off"},
      {"http://localhost:" + std::to_string(server.port()) + "/echo", true,
       "Stopped at a different origin"},
      {"https://127.0.0.1:" + std::to_string(server.port()) + "/echo", true,
       "Stopped at a different origin"},
      {"http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/echo", true,
       "Stopped at a URL containing credentials"},
  };
  for (const auto& c : cases) {
    Result result = ok(get(server.url("/status/301?location=" + c.location), c.follow));
    EXPECT_EQ(result.Status, "301 Moved Permanently");
    // The entry shows the URL without its query: `?location=...` was sent but does not appear
    // here.
    EXPECT_THAT(*result.Journey,
                ElementsAre("301 Moved Permanently  GET  " + origin + "/status/301", c.note));
    // A redirect that is not followed is the final response, so its own body is captured.
    EXPECT_EQ(result.Body, "status 301");
  }
}

// Both redirects lead to /echo, whose answer describes the request that arrived there, so the body
// checks look at the second hop.
TEST_F(ExecuteTest, a_see_other_turns_into_a_get_without_body_and_a_307_keeps_it) {
  Request post = get(server.url("/status/303?location=/echo"), true);
  post.Method = "POST";
  post.Body = "{\"a\":1}";
  Result other = ok(post);
  EXPECT_THAT(other.Body, HasSubstr(R"("method": "GET")"));
  EXPECT_THAT(other.Body, HasSubstr(R"("body": "")"));
  // Content-Type describes the body and has to go when the body is dropped.
  EXPECT_THAT(other.Body, Not(HasSubstr("Content-Type")));
  EXPECT_THAT(other.Body, Not(HasSubstr("Referer")));

  // Method and body are still those of the first part; only the status changes, from 303 to 307.
  post.URL = server.url("/status/307?location=/echo");
  Result kept = ok(post);
  EXPECT_THAT(kept.Body, HasSubstr(R"("method": "POST")"));
  EXPECT_THAT(kept.Body, HasSubstr(R"("body": "{\"a\":1}")"));
  // The test sets no Content-Type itself, so the one sent for the JSON body must also survive the
  // redirect.
  EXPECT_THAT(kept.Body, HasSubstr(R"("Content-Type": "application/json")"));
}

TEST_F(ExecuteTest, a_307_after_a_streamed_upload_stops_because_it_cannot_be_replayed) {
  Attachment file = choose("upload.bin", "file bytes");
  // Following is on and /echo has the same origin, so nothing but the streamed file can cause the
  // stop. Compare the 307 with an in-memory body above, which is sent again.
  Request request = get(server.url("/status/307?location=/echo"), true);
  request.Method = "POST";
  request.Payload = Payload{.Mode = "multipart",
                            .Multipart = std::vector<FormField>{{.Name = "f", .File = file}}};
  Result result = ok(request);
  EXPECT_EQ(result.Status, "307 Temporary Redirect");
  // Journey is dereferenced next, so the test must end here if it is unset.
  ASSERT_TRUE(result.Journey);
  EXPECT_EQ(result.Journey->back(), "Stopped because the upload cannot be replayed");
}

TEST_F(ExecuteTest, a_multipart_upload_streams_its_file) {
  Attachment file = choose("upload.txt", "streamed content");
  Request request = get(server.url("/echo"));
  request.Method = "POST";
  // Mixes a plain value with a file, so both kinds of field pass through one multipart body.
  request.Payload = Payload{.Mode = "multipart",
                            .Multipart = std::vector<FormField>{{.Name = "note", .Value = "n"},
                                                                {.Name = "f", .File = file}}};
  Result result = ok(request);
  EXPECT_THAT(result.Body, HasSubstr("filename=upload.txt; name=f"));
  EXPECT_THAT(result.Body, HasSubstr("streamed content"));
  EXPECT_THAT(result.Body, HasSubstr("multipart/form-data; boundary="));
}

TEST_F(ExecuteTest, compressed_bodies_are_decoded_and_graphql_errors_counted) {
  Result gzip = ok(get(server.url("/gzip")));
  EXPECT_EQ(gzip.Body, R"({"compressed": true})");
  // The captured body is already decompressed; a Content-Encoding left in the headers would no
  // longer describe it.
  EXPECT_THAT(gzip.Headers, Not(HasSubstr("Content-Encoding")));

  Request graph = get(server.url("/graphql"));
  graph.Method = "POST";
  graph.Payload = Payload{.Query = "{ a }", .Mode = "graphql"};
  EXPECT_EQ(ok(graph).GraphErrors, 3);
  // Asks the server for the member as "Errors"; the count must not depend on the capital letter.
  graph.URL = server.url("/graphql?member=Errors");
  EXPECT_EQ(ok(graph).GraphErrors, 3);
  graph.URL = server.url("/echo");
  // A response without GraphQL errors counts 0, although the request was still sent in graphql
  // mode.
  EXPECT_EQ(ok(graph).GraphErrors, 0);
}

// The first response sets the cookie and the redirected request must already carry it, so the jar
// has to store cookies before the next hop's header is built.
TEST_F(ExecuteTest, session_cookies_travel_through_the_jar_on_every_hop) {
  Result result = ok(get(server.url("/cookie-redirect"), true), Sessions::On);
  EXPECT_EQ(jar->cookies, "hop=1");
  EXPECT_THAT(result.Body, HasSubstr(R"("Cookie": "hop=1")"));
  Request explicitCookie = get(server.url("/echo"));
  // An explicit Cookie header would compete with the one from the jar, so the combination is
  // refused instead of merged.
  explicitCookie.Headers = "Cookie: a=b";
  auto refused = run(explicitCookie, Sessions::On);
  EXPECT_EQ(errorMessage(refused), "Disable session cookies or remove the explicit Cookie header");
}

TEST_F(ExecuteTest, digest_answers_the_challenges_that_servers_write) {
  // MD5 and SHA-256, with and without qop, a realm with a comma and quotes,
  // and a nonce declared stale after its first use.
  for (const char* path : {"/digest/MD5/auth", "/digest/SHA-256/auth", "/digest/MD5/none",
                           "/digest/SHA-256/none", "/digest/MD5/auth/stale"}) {
    // The colon, comma and space in the password are deliberate: a colon separates the parts that
    // Digest hashes, and a comma separates the parameters of its header.
    authentication = {"digest", "alice", "pa:ss, word"};
    Result result = ok(get(server.url(path)));
    EXPECT_EQ(result.Status, "200 OK") << path;
    EXPECT_EQ(result.Body, "digest ok") << path;
  }
  // A body held in memory goes again with the answer to the challenge.
  Request post = get(server.url("/digest/SHA-256/auth"));
  post.Method = "POST";
  post.Body = R"({"a":1})";
  EXPECT_EQ(ok(post).Status, "200 OK");
  // With a wrong password the exchange must end, not answer challenges forever, and the 401 comes
  // back as an ordinary Result with its body, not as an error.
  authentication = {"digest", "alice", "wrong"};
  Result refused = ok(get(server.url("/digest/MD5/auth")));
  EXPECT_EQ(refused.Status, "401 Unauthorized");
  EXPECT_EQ(refused.Body, "who are you");
}

TEST_F(ExecuteTest, ntlm_completes_its_handshake) {
  // The part before the backslash is the domain and the rest is the user; the server reports them
  // separately.
  authentication = {"ntlm", "TESTDOM\\bob", "pw"};
  Result result = ok(get(server.url("/ntlm")));
  EXPECT_EQ(result.Status, "200 OK");
  EXPECT_EQ(result.Body, R"({"user": "bob", "domain": "TESTDOM", "ntv2": true})");
}

TEST_F(ExecuteTest, aws_signatures_verify_on_the_server) {
  const std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  authentication = {"aws-sigv4", "AKIDEXAMPLE", secret, "", "us-east-1", "execute-api"};
  Request request = get(server.url("/aws/items?b=2&a=1"));
  request.Headers = "X-Custom: one";
  Result result = ok(request);
  EXPECT_EQ(result.Status, "200 OK") << result.Body;
  EXPECT_THAT(result.Body, HasSubstr(R"("access": "AKIDEXAMPLE", "region": "us-east-1", )"
                                     R"("service": "execute-api")"));
  // botocore, signing the same request, gives the same signature.
  EXPECT_THAT(result.Body, HasSubstr(R"("botocore": "same")"));
  // Temporary credentials: the session token is sent and signed, with the body.
  authentication.SessionToken = "session/token+==";
  Request post = get(server.url("/aws/items"));
  post.Method = "POST";
  post.Body = R"({"name":"x"})";
  result = ok(post);
  EXPECT_EQ(result.Status, "200 OK") << result.Body;
  EXPECT_THAT(result.Body, HasSubstr("x-amz-security-token"));
  EXPECT_THAT(result.Body, HasSubstr(R"("botocore": "same")"));
  authentication.Secret = "another secret";
  EXPECT_EQ(ok(post).Status, "403 Forbidden");

  // Queries AWS reads in its canonical form: bytes past ASCII, a slash in a
  // value, a name without a value, an escape already there.
  authentication = {"aws-sigv4", "AKIDEXAMPLE", secret, "", "us-east-1", "s3"};
  for (std::string query :
       {"city=Z\u00fcrich", "prefix=photos/2024/&list-type=2", "uploads", "q=a%20b&a=%2F"}) {
    result = ok(get(server.url("/aws/bucket?" + query)));
    EXPECT_EQ(result.Status, "200 OK") << query << ": " << result.Body;
    EXPECT_THAT(result.Body, HasSubstr(R"("botocore": "same")")) << query;
  }
}

// Adds a set of test certificates to the fixture. They are made in the fixture's `folder`, which
// exists by then because the base class is constructed before the members of this one.
class TlsTest : public ExecuteTest {
 protected:
  TlsTest() : certificates(makeCertificates(folder.path())) {}
  TestCertificates certificates;
};

TEST_F(TlsTest, a_trusted_authority_gives_the_certificate_block) {
  TestServer secure(certificates.valid);
  // Adds the test authority for this exchange; without it the same certificate is refused, as the
  // next test shows.
  roots = std::make_shared<const std::string>(certificates.authorityPem);
  Result result = ok(get(secure.url("/echo")));
  EXPECT_EQ(result.Status, "200 OK");
  EXPECT_THAT(result.Stats, HasSubstr("\n   TLS           "));
  // Since the regex must cover all of Stats, the leading group takes up everything before the
  // block, and the block must come last.
  EXPECT_THAT(result.Stats, MatchesRegex("(.|\n)*\nTLS 1\\.[23] \u00b7 TLS_[A-Z0-9_]+\n"
                                         "Issued to   127\\.0\\.0\\.1\n"
                                         "Issued by   Vantrel Test Authority\n"
                                         "Expires     [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"));
}

TEST_F(TlsTest, certificate_problems_are_explained) {
  roots = std::make_shared<const std::string>(certificates.authorityPem);
  struct Case {
    TlsFiles files;
    bool trustAuthority;
    std::string message;
  };
  // The first two cases add no authority, so trust itself fails. The last two add it, so that the
  // chain is accepted and the host name or the dates are what is left to fail.
  const Case cases[] = {
      {certificates.selfSigned, false,
       "Untrusted TLS certificate. Check the server chain and system trust settings. "},
      {certificates.valid, false,
       "Untrusted TLS certificate. Check the server chain and system trust settings. "},
      {certificates.otherHost, true,
       "TLS certificate does not match this host. Check the request URL. "},
      {certificates.expired, true,
       "TLS certificate is outside its validity dates. Check the clock and certificate dates. "},
  };
  for (const auto& c : cases) {
    TestServer secure(c.files);
    // Set anew for each case, also to null: `roots` belongs to the fixture, and an authority left
    // from an earlier case would change the outcome.
    roots =
        c.trustAuthority ? std::make_shared<const std::string>(certificates.authorityPem) : nullptr;
    // Compares the beginning only, as the underlying cause may follow the explanation.
    EXPECT_THAT(failure(get(secure.url("/echo"))), StartsWith(c.message)) << c.files.certificate;
  }
}

TEST_F(TlsTest, an_http2_server_is_spoken_to_in_http2) {
  std::filesystem::create_directory(folder.path() / "site");
  writeFile(folder.path() / "site" / "hello.txt", "over h2");
  Http2Server secure(folder.path() / "site", certificates.valid);
  roots = std::make_shared<const std::string>(certificates.authorityPem);
  Result result = ok(get(secure.url("/hello.txt")));
  EXPECT_EQ(result.Status, "200 OK");
  EXPECT_EQ(result.Body, "over h2");
  EXPECT_THAT(result.Stats, HasSubstr("1. GET  200 OK  HTTP/2.0  \u00b7  "));

  // Kept to HTTP/1.1, the client finds nothing it may speak to that server.
  Request older = get(secure.url("/hello.txt"));
  // Limits the client to a version that this server does not offer. The exact message is left
  // open; the exchange just must not succeed.
  older.HTTPVersion = "1.1";
  EXPECT_NE(failure(older), "succeeded");

  // HTTP/2 from the first byte, without TLS; a server of HTTP/1.1 cannot answer it.
  Http2Server clear(folder.path() / "site", std::nullopt);
  Request prior = get(clear.url("/hello.txt"));
  // There is no TLS handshake here in which to agree on HTTP/2, so the client has to assume it
  // from the start.
  prior.HTTPVersion = "2-prior-knowledge";
  result = ok(prior);
  EXPECT_EQ(result.Body, "over h2");
  EXPECT_THAT(result.Stats, HasSubstr("1. GET  200 OK  HTTP/2.0  \u00b7  "));
  prior.URL = server.url("/echo");
  EXPECT_NE(failure(prior), "succeeded");
  // A version that is not known is refused with a message naming it, not replaced by another
  // version.
  prior.HTTPVersion = "3";
  EXPECT_EQ(failure(prior), "Unknown HTTP version 3");
}

}  // namespace
}  // namespace vantrel

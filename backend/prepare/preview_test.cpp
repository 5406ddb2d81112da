/*
 * Compares whole preview texts, so layout, header order and masking are checked together. The
 * fixture provides one sensitive variable, one plain one and an upload registry, and every test
 * goes through its shown helper. In the expected texts the request line, Host and Content-Length
 * end in "\n", while the sorted headers end in "\r\n".
 */
#include "prepare/preview.hpp"

#include <gtest/gtest.h>

#include "prepare/prepare_testing.hpp"

namespace vantrel {
namespace {

using namespace testing;

class PreviewTest : public FilesTest {
 protected:
  // An empty method becomes POST, and failures start with "error: ", so they cannot pass for a
  // preview.
  std::string shown(Request request, Authentication authentication = {}) {
    if (request.Method.empty()) request.Method = "POST";
    auto text = preview(request, environment, authentication, uploads, credentials);
    return text ? *text : "error: " + text.error().message();
  }

  Environment environment{"Dev", TextMap{{"apiKey", "k-secret"}, {"region", "eu"}}};
  Credentials credentials;
};

TEST_F(PreviewTest, masks_sensitive_variables_headers_and_query_pairs) {
  Request request;
  request.Method = "GET";
  // The two masking layers meet here: apiKey is replaced as a variable, while access_token holds
  // the plain value "eu" and is masked for its pair name alone.
  request.URL =
      "https://api.example:8443/v1?key={{apiKey}}&region={{region}}&access_token={{region}}";
  request.Headers = "X-Request-Id: 7\nCookie: a=b\nAccept: */*\nX-Multi: 1\nX-Multi: 2";
  EXPECT_EQ(shown(request),
            "GET https://api.example:8443/v1?key=REDACTED&region=eu&access_token=REDACTED\n"
            "Host: api.example:8443\n"
            "Accept: */*\r\nCookie: REDACTED\r\nX-Multi: 1\r\nX-Multi: 2\r\nX-Request-Id: 7\r\n");
}

TEST_F(PreviewTest, masks_authentication_and_never_fails_on_secrets_it_does_not_read) {
  Request request;
  request.Method = "GET";
  request.URL = "https://h/";
  request.Headers = "X-Secret: {{vault.token}}";
  // The vault reference is masked although the preview passes Refused, and the bearer token does
  // not appear.
  EXPECT_EQ(shown(request, {"bearer", "", "tok"}),
            "GET https://h/\nHost: h\nAuthorization: REDACTED\r\nX-Secret: REDACTED\r\n");
  // Nothing is stored for this request, yet the preview succeeds, since it does not need the
  // secret to show a mask.
  EXPECT_EQ(shown(request, {"keychain", "", ""}),
            "GET https://h/\nHost: h\nAuthorization: REDACTED\r\nX-Secret: REDACTED\r\n");
  request.Headers = "";
  // The URL had no query, so the whole "?key=REDACTED" part comes from authentication.
  EXPECT_EQ(shown(request, {"query", "key", "k1"}), "GET https://h/?key=REDACTED\nHost: h\n");
  EXPECT_EQ(shown(request, {"basic", "a:b", ""}),
            "GET https://h/\nHost: h\nAuthorization: REDACTED\r\n");
}

TEST_F(PreviewTest, shows_bodies_with_their_length) {
  Request text;
  text.URL = "https://h/";
  text.Body = "{\"region\":\"{{region}}\"}";
  // The length is that of the expanded body: {"region":"eu"} is 15 bytes. With no payload set, the
  // JSON type comes from the body itself.
  EXPECT_EQ(shown(text),
            "POST https://h/\nHost: h\nContent-Length: 15\nContent-Type: application/json\r\n\n"
            "{\"region\":\"eu\"}");

  Request form;
  form.URL = "https://h/";
  form.Payload = Payload{.Mode = "form",
                         .Form = std::vector<FormField>{{.Name = "user", .Value = "ann"},
                                                        {.Name = "password", .Value = "pw"}}};
  // The 20 bytes are those of "user=ann&password=pw"; masking the shown pairs does not change the
  // length.
  EXPECT_EQ(shown(form),
            "POST https://h/\nHost: h\nContent-Length: 20\n"
            "Content-Type: application/x-www-form-urlencoded\r\n\nuser=ann&password=REDACTED");

  Request empty;
  empty.Method = "GET";
  empty.URL = "https://h/";
  // Without headers or a body, the text ends right after the Host line.
  EXPECT_EQ(shown(empty), "GET https://h/\nHost: h\n");
}

TEST_F(PreviewTest, a_multipart_body_shows_its_description_without_opening_files) {
  Attachment photo = choose("photo.png", "PNGDATA");
  // Deleting the file after it was chosen proves that its name and size come from the attachment,
  // not from disk.
  std::filesystem::remove(folder.path() / "photo.png");
  Request request;
  request.URL = "https://h/";
  request.Payload = Payload{.Mode = "multipart",
                            .Multipart = std::vector<FormField>{{.Name = "note", .Value = "hi"},
                                                                {.Name = "photo", .File = photo}}};
  std::string text = shown(request);
  std::size_t length = text.find("Content-Length: ");
  ASSERT_NE(length, std::string::npos) << text;
  // Part headers with a 60-digit boundary, the 7-byte file and the closing boundary.
  EXPECT_EQ(text.substr(length, 20), "Content-Length: 345\n");
  // The last header's "\r\n" is followed by the "\n" that sets off the body. Only the end is
  // compared, which leaves out the Content-Type line.
  EXPECT_TRUE(text.ends_with("\r\n\nnote = hi\nphoto = [file photo.png \u00b7 7 bytes]\n")) << text;
}

}  // namespace
}  // namespace vantrel

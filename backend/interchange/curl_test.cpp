#include "interchange/curl.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prepare/prepare_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using testing::draft;
using testing::errorMessage;

// Success comes back as "parsed", so a command that should have been refused shows up as a plain
// text mismatch instead of an access to an error that isn't there.
std::string failure(std::string_view command) {
  auto request = parseCurl(command);
  return request ? "parsed" : request.error().message();
}

TEST(ParseCurl, a_bare_url_is_a_get) {
  Request request = parseCurl("curl https://api.example/v1?x=1").value();
  EXPECT_EQ(request.Method, "GET");
  EXPECT_EQ(request.URL, "https://api.example/v1?x=1");
  EXPECT_EQ(request.Headers, "");
  EXPECT_EQ(request.Body, "");
  // Both stay unset, not merely empty: the query string is left inside URL and isn't split into
  // Fields.
  EXPECT_FALSE(request.Payload);
  EXPECT_FALSE(request.Fields);
}

TEST(ParseCurl, version_flags_choose_the_http_version) {
  // --http2 is accepted but leaves HTTPVersion empty, while the other two flags store a value of
  // their own. The last case also shows that options may follow the URL.
  EXPECT_EQ(parseCurl("curl --http2 https://h/").value().HTTPVersion, "");
  EXPECT_EQ(parseCurl("curl --http1.1 https://h/").value().HTTPVersion, "1.1");
  EXPECT_EQ(parseCurl("curl https://h/ --http2-prior-knowledge -s").value().HTTPVersion,
            "2-prior-knowledge");
}

TEST(ParseCurl, user_credentials_go_to_the_tab_in_their_scheme_not_to_the_request) {
  struct Case {
    std::string_view command;
    Authentication authentication;
  };
  const Case cases[] = {
      {"curl https://h/", {.Mode = "none"}},
      {"curl --digest -ualice https://h/", {"digest", "alice", ""}},
      {"curl -u 'alice:pa:ss' https://h/ --digest", {"digest", "alice", "pa:ss"}},
      {"curl --ntlm --user 'DOM\\bob:pw' https://h/", {"ntlm", "DOM\\bob", "pw"}},
      {"curl --aws-sigv4 aws:amz:eu-west-1:s3 -u AK:SK https://h/",
       {"aws-sigv4", "AK", "SK", "", "eu-west-1", "s3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseCurlAuthentication(c.command).value(), c.authentication) << c.command;
    Request request = parseCurl(c.command).value();
    EXPECT_EQ(request.Headers, "") << c.command;
    EXPECT_EQ(request.URL, "https://h/") << c.command;
  }
  // Without a scheme -u is Basic, as curl sends it.
  EXPECT_EQ(parseCurlAuthentication("curl -u sk_test_1: https://h/").value(),
            (Authentication{"basic", "sk_test_1", ""}));
  EXPECT_EQ(parseCurlAuthentication("curl --user=ACxx:token https://h/").value(),
            (Authentication{"basic", "ACxx", "token"}));
  EXPECT_EQ(parseCurl("curl -u a:b https://h/")->Headers, "");
  EXPECT_EQ(errorMessage(parseCurlAuthentication("curl --aws-sigv4 aws:amz:r https://h/")),
            "Use --aws-sigv4 aws:amz:REGION:SERVICE");
  EXPECT_EQ(errorMessage(parseCurlAuthentication("curl --aws-sigv4 aws:amz:r:s https://h/")),
            "Add -u with the access key ID and the secret");
}

TEST(ParseCurl, data_pieces_make_a_form_post) {
  // Data pieces are joined with & in command order, and their presence alone turns the method into
  // POST. The -s flag is accepted and has no effect on the request.
  Request request = parseCurl("curl -s -d a=1 --data=b=2 https://h/").value();
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Body, "a=1&b=2");
  EXPECT_EQ(request.Headers, "Content-Type: application/x-www-form-urlencoded");

  Request json = parseCurl("curl --json '{}' https://h/").value();
  EXPECT_EQ(json.Headers, "Content-Type: application/json\nAccept: application/json");
  EXPECT_EQ(json.Body, "{}");

  // A content type given with -H, in any letter case, takes the place of the form default, so the
  // request ends up with one such header and not two.
  Request typed = parseCurl("curl -H 'content-type: text/plain' -d x https://h/").value();
  EXPECT_EQ(typed.Headers, "content-type: text/plain");
}

TEST(ParseCurl, options_take_attached_split_or_following_values) {
  // Covers a value attached to a short option, one joined with =, and one in the next word. A -b
  // value of the form name=value becomes a Cookie header, whereas a bare word such as cookies.txt
  // is refused as a cookie file further down.
  Request request =
      parseCurl("curl -XPATCH --max-time=90 -H 'X-A: 1' -b 's=1' --url https://h/").value();
  EXPECT_EQ(request.Method, "PATCH");
  EXPECT_EQ(request.TimeoutSeconds, 90);
  EXPECT_EQ(request.Headers, "X-A: 1\nCookie: s=1");
  // The method keeps its letter case, since a server may tell patch from PATCH.
  EXPECT_EQ(parseCurl("curl -X patch https://h/")->Method, "patch");
  // The value of -d is the next word even when it begins with a dash.
  EXPECT_EQ(parseCurl("curl -d -x https://h/")->Body, "-x");
}

TEST(ParseCurl, files_become_placeholders) {
  // No file is read: the path only supplies a name, so ID is empty and Size is 0. Unlike -d, a
  // binary body adds no Content-Type header.
  Request binary = parseCurl("curl --data-binary @dir/file.bin https://h/").value();
  EXPECT_EQ(binary.Method, "POST");
  EXPECT_EQ(binary.Payload->Mode, "binary");
  EXPECT_EQ(binary.Payload->Binary, (Attachment{"", "file.bin", 0}));
  EXPECT_EQ(binary.Headers, "");

  // After C++ unescaping the path is C:\docs\a.pdf, which the single quotes keep intact. With -F,
  // @ makes a file part and < a text part read from a file, while --form-string takes both @ and ;
  // literally.
  Request multipart =
      parseCurl(
          "curl -F 'doc=@C:\\docs\\a.pdf' -F 'notes=<n.txt' --form-string 'x=@y;z' https://h/")
          .value();
  const auto& rows = *multipart.Payload->Multipart;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Name, "doc");
  EXPECT_EQ(rows[0].File->Name, "a.pdf");
  EXPECT_FALSE(rows[0].FileText);
  EXPECT_TRUE(rows[1].FileText);
  EXPECT_EQ(rows[1].File->Name, "n.txt");
  EXPECT_EQ(rows[2].Value, "@y;z");
  EXPECT_FALSE(rows[2].File);

  // The name is URL-decoded, so a+b%21 becomes "a b!", but the value is taken as it stands. For
  // f@dir/ the trailing slash is ignored when the last path element is picked, and the row is
  // marked FileText.
  Request form =
      parseCurl("curl --data-urlencode 'a+b%21=x y' --data-urlencode 'f@dir/' https://h/").value();
  EXPECT_EQ(form.Payload->Mode, "form");
  EXPECT_EQ(form.Payload->Form->at(0).Name, "a b!");
  EXPECT_EQ(form.Payload->Form->at(0).Value, "x y");
  EXPECT_EQ(form.Payload->Form->at(1).Name, "f");
  EXPECT_EQ(form.Payload->Form->at(1).File, (Attachment{"", "dir", 0}));
  EXPECT_TRUE(form.Payload->Form->at(1).FileText);
  EXPECT_EQ(form.Method, "POST");
}

TEST(ParseCurl, refuses_what_it_cannot_carry_over) {
  struct Case {
    std::string command;
    std::string message;
  };
  const Case cases[] = {
      {"curl $URL",
       "Paste a single literal curl command without shell operations. Replace $URL with its "
       "value"},
      {"curl https://h/ | jq", "Paste a single literal curl command without shell operations"},
      {"curl -ss https://h/", "Unsupported option -s"},
      {"curl -k https://h/", "Unsupported option -k"},
      {"curl https://h/ -H", "Unsupported or incomplete option -H"},
      {"curl https://a/ https://b/", "Only one URL is supported"},
      {"curl https://a/ --url https://b/", "Multiple URLs"},
      {"curl -H 'NoColon' https://h/", "Expected a single Name: value header"},
      {"curl -H $'A: 1\\nB: 2' https://h/", "Expected a single Name: value header"},
      {"curl -b cookies.txt https://h/", "Cookie files are unsupported"},
      {"curl -m 0 https://h/", "Use a whole timeout from 1 to 3600 seconds"},
      {"curl -m 1e3 https://h/", "Use a whole timeout from 1 to 3600 seconds"},
      {"curl -m -2 https://h/", "Use a whole timeout from 1 to 3600 seconds"},
      {"curl -F a=b -d x https://h/", "Mixed body formats are unsupported"},
      {"curl -d x -F a=b https://h/", "Use a single body format"},
      {"curl --data-urlencode a=1 -F b=2 https://h/", "Use a single body format"},
      {"curl -d a=1 -d @file.json https://h/", "File input is unsupported"},
      {"curl -T up.bin -d a=1 https://h/", "Mixed body formats are unsupported"},
      {"curl --data-urlencode '%zz=1' https://h/", "Invalid form name"},
      {"curl -F 'a=@x;filename=y' https://h/",
       "Multipart attributes are unsupported. Use --form-string for literal text"},
      {"curl -F 'a=x;type=' https://h/",
       "Multipart attributes are unsupported. Use --form-string for literal text"},
      {"curl -F '=x' https://h/", "Use a named form field"},
      {"curl -F novalue https://h/", "Use a named form field"},
      {"curl -s", "Missing URL"},
      {"curl -X 'GET /' https://h/", "Invalid method"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.command), c.message) << c.command;
  EXPECT_EQ(parseCurl("curl --data-raw @literal https://h/")->Body, "@literal");
}

TEST(ParseCurl, the_options_of_everyday_api_documentation) {
  Request follow = parseCurl("curl -L -N -g https://api.github.com/repos/o/r").value();
  EXPECT_TRUE(follow.FollowRedirects);
  EXPECT_EQ(follow.Method, "GET");
  EXPECT_EQ(parseCurl("curl -I https://h/")->Method, "HEAD");
  EXPECT_EQ(parseCurl("curl --head -X GET https://h/")->Method, "GET");
  EXPECT_EQ(parseCurl("curl --max-time 2.92 https://h/")->TimeoutSeconds, 3);
  EXPECT_EQ(parseCurl("curl -m 0.2 https://h/")->TimeoutSeconds, 1);
  EXPECT_EQ(parseCurl("curl -m 7200 https://h/")->TimeoutSeconds, 3600);
  // -H "Host:" sends no such header, so none is kept.
  EXPECT_EQ(parseCurl("curl -H 'Host:' -H 'Accept: */*' https://h/")->Headers, "Accept: */*");

  Request upload = parseCurl("curl -T ./photos/cat.png https://h/upload").value();
  EXPECT_EQ(upload.Method, "PUT");
  EXPECT_EQ(upload.Payload->Binary, (Attachment{"", "cat.png", 0}));

  Request typed =
      parseCurl(
          "curl -F 'file=@speech.mp3;type=audio/mpeg' -F 'meta={};type=application/json' "
          "https://h/")
          .value();
  const auto& parts = *typed.Payload->Multipart;
  EXPECT_EQ(parts[0].File->Name, "speech.mp3");
  EXPECT_EQ(parts[0].ContentType, "audio/mpeg");
  EXPECT_EQ(parts[1].Value, "{}");
  EXPECT_EQ(parts[1].ContentType, "application/json");

  // A body from a file is a file the user chooses again.
  Request json = parseCurl("curl --json @body.json https://h/").value();
  EXPECT_EQ(json.Payload->Binary, (Attachment{"", "body.json", 0}));
  EXPECT_EQ(json.Headers, "Content-Type: application/json\nAccept: application/json");
  Request data = parseCurl("curl -d @form.txt https://h/").value();
  EXPECT_EQ(data.Payload->Binary, (Attachment{"", "form.txt", 0}));
  EXPECT_EQ(data.Headers, "Content-Type: application/x-www-form-urlencoded");
  EXPECT_EQ(data.Method, "POST");

  // Pieces of --json follow one another, as curl sends them, with one pair of headers.
  Request pieces =
      parseCurl(R"(curl --json '{"tool": "curl",' --json ' "age": "old"}' https://h/)").value();
  EXPECT_EQ(pieces.Body, R"({"tool": "curl", "age": "old"})");
  EXPECT_EQ(pieces.Headers, "Content-Type: application/json\nAccept: application/json");
}

TEST(ExportCurl, braces_in_the_url_turn_globbing_off_and_a_part_keeps_its_type) {
  EXPECT_EQ(exportCurl(draft("GET", "{{base_url}}/2010-04-01/Accounts/{AccountSid}", "", ""), {}),
            "curl -X 'GET' --url '{{base_url}}/2010-04-01/Accounts/{AccountSid}' --globoff");
  EXPECT_EQ(exportCurl(draft("GET", "https://h/a", "", ""), {}),
            "curl -X 'GET' --url 'https://h/a'");
  Request upload = parseCurl("curl -F 'f=@a.mp3;type=audio/mpeg' https://h/").value();
  std::string exported = exportCurl(upload, {});
  EXPECT_EQ(exported, "curl -X 'POST' --url 'https://h/' -F 'f=@/PATH/TO/FILE;type=audio/mpeg'");
  EXPECT_EQ(parseCurl(exported)->Payload->Multipart->at(0).ContentType, "audio/mpeg");
  EXPECT_TRUE(parseCurl(exportCurl(draft("GET", "{{base}}/[x]", "", ""), {})));
}

TEST(ExportCurl, masks_queries_credentials_and_sensitive_values) {
  EXPECT_EQ(exportCurl(draft("GET", "https://h/x?token=1&a=2", "", ""), {}),
            "curl -X 'GET' --url 'https://h/x?REDACTED'");
  EXPECT_EQ(exportCurl(draft("GET", "https://u:p@h/x", "", ""), {}),
            "curl -X 'GET' --url 'REDACTED'");
  EXPECT_EQ(exportCurl(draft("GET", "https://h/", "", ""), {"query", "key", "k"}),
            "curl -X 'GET' --url 'https://h/?REDACTED'");
  EXPECT_EQ(
      exportCurl(draft("GET", "https://h/",
                       "Authorization: Bearer x\nX-Api-Key: k\n\n  \nAccept: */*", ""),
                 {"header", "X-Token", "t"}),
      "curl -X 'GET' --url 'https://h/' -H 'Authorization: REDACTED' -H 'X-Api-Key: REDACTED' "
      "-H 'Accept: */*' -H 'X-Token: REDACTED'");
  EXPECT_EQ(exportCurl(draft("it's", "https://h/", "", "don't"), {"basic", "u", "p"}),
            "curl -X 'it'\\''s' --url 'https://h/' -H 'Authorization: Basic REDACTED' "
            "--data-raw 'don'\\''t'");
  Request prior = draft("GET", "http://h/", "", "");
  prior.HTTPVersion = "2-prior-knowledge";
  EXPECT_EQ(exportCurl(prior, {}), "curl -X 'GET' --url 'http://h/' --http2-prior-knowledge");
  EXPECT_EQ(parseCurl(exportCurl(prior, {})).value().HTTPVersion, "2-prior-knowledge");
  // Schemes whose header curl computes: their flags and user, never their secrets,
  // and read back as they were.
  Request get = draft("GET", "https://h/", "", "");
  EXPECT_EQ(exportCurl(get, {"digest", "alice", "pw"}),
            "curl -X 'GET' --url 'https://h/' --digest -u 'alice:REDACTED'");
  EXPECT_EQ(exportCurl(get, {"ntlm", "DOM\\bob", "pw"}),
            "curl -X 'GET' --url 'https://h/' --ntlm -u 'DOM\\bob:REDACTED'");
  Authentication aws{"aws-sigv4", "AKID", "secret", "token", "us-east-1", "s3"};
  std::string signed_ = exportCurl(get, aws);
  EXPECT_EQ(signed_,
            "curl -X 'GET' --url 'https://h/' --aws-sigv4 'aws:amz:us-east-1:s3' "
            "-u 'AKID:REDACTED' -H 'X-Amz-Security-Token: REDACTED'");
  EXPECT_EQ(parseCurlAuthentication(signed_).value(),
            (Authentication{"aws-sigv4", "AKID", "REDACTED", "", "us-east-1", "s3"}));
  // A sign-in's token, masked where its settings send it.
  Request signedIn = get;
  signedIn.OAuth = OAuthSettings{.ClientID = "app"};
  EXPECT_EQ(exportCurl(signedIn, {"oauth2", "", "client-secret"}),
            "curl -X 'GET' --url 'https://h/' -H 'Authorization: Bearer REDACTED'");
  signedIn.OAuth->Placement = "query";
  EXPECT_EQ(exportCurl(signedIn, {"oauth2", "", "client-secret"}),
            "curl -X 'GET' --url 'https://h/?REDACTED'");
}

TEST(ExportCurl, writes_each_body_mode) {
  // The Content-Type here comes from the payload's Format, as the draft has no headers, and it
  // follows the authentication header.
  Request json = draft("POST", "https://h/", "", "{\"a\":1}");
  json.Payload = Payload{.Format = "json", .Mode = "text"};
  EXPECT_EQ(exportCurl(json, {"bearer", "", "t"}),
            "curl -X 'POST' --url 'https://h/' -H 'Authorization: Bearer REDACTED' "
            "-H 'Content-Type: application/json' --data-raw '{\"a\":1}'");

  // In form mode neither the draft's own Content-Type nor its Body reaches the command. Names are
  // encoded here because curl encodes only the value after =, so "x y" stays raw. The disabled row
  // is left out, and the file's real name gives way to a fixed path.
  Request form = draft("POST", "https://h/", "Content-Type: text/plain", "ignored");
  form.Payload =
      Payload{.Mode = "form",
              .Form = std::vector<FormField>{{.Name = "a b&{{v}}", .Value = "x y"},
                                             {.Name = "password", .Value = "pw"},
                                             {.Name = "off", .Value = "1", .Disabled = true},
                                             {.Name = "f", .File = Attachment{"ID", "f.txt", 3}}}};
  EXPECT_EQ(exportCurl(form, {}),
            "curl -X 'POST' --url 'https://h/' --data-urlencode 'a+b%26{{v}}=x y' "
            "--data-urlencode 'password=REDACTED' --data-urlencode 'f@/PATH/TO/FILE'");

  // FileText chooses < over @. Literal values go through --form-string, as -F would interpret a
  // leading @ or a ; in them.
  Request multipart = draft("POST", "https://h/", "", "");
  multipart.Payload = Payload{
      .Mode = "multipart",
      .Multipart = std::vector<FormField>{{.FileText = true, .Name = "t", .File = Attachment{}},
                                          {.Name = "u", .File = Attachment{}},
                                          {.Name = "api_key", .Value = "k"}}};
  EXPECT_EQ(exportCurl(multipart, {}),
            "curl -X 'POST' --url 'https://h/' -F 't=</PATH/TO/FILE' -F 'u=@/PATH/TO/FILE' "
            "--form-string 'api_key=REDACTED'");

  Request binary = draft("PUT", "https://h/", "", "");
  binary.Payload = Payload{.Mode = "binary"};
  EXPECT_EQ(exportCurl(binary, {}),
            "curl -X 'PUT' --url 'https://h/' --data-binary '@/PATH/TO/FILE'");

  // The variables are parsed and written again as JSON, which is why the space in {"id": 1} is
  // gone. An array isn't accepted as variables, so the second export is empty.
  Request graph = draft("POST", "https://h/", "", "");
  graph.Payload = Payload{.Query = "{ a }", .Variables = "{\"id\": 1}", .Mode = "graphql"};
  EXPECT_EQ(exportCurl(graph, {}),
            "curl -X 'POST' --url 'https://h/' -H 'Content-Type: application/json' "
            "--data-raw '{\"query\":\"{ a }\",\"variables\":{\"id\":1}}'");
  graph.Payload->Variables = "[1]";
  EXPECT_EQ(exportCurl(graph, {}), "");
}

TEST(EncodeValue, escapes_around_references) {
  // Only the text outside {{ }} is encoded: the space becomes +, and the two UTF-8 bytes of é
  // become %C3%A9, while the spaces inside the reference survive.
  EXPECT_EQ(encodeValue("a b&{{ name }}/\u00e9"), "a+b%26{{ name }}%2F%C3%A9");
  // Spaces around the name are tolerated, but the whole name must match and a line without a colon
  // doesn't count.
  EXPECT_TRUE(hasContentType("Accept: x\n content-TYPE : y"));
  EXPECT_FALSE(hasContentType("X-Content-Type: y\nContent-Type"));
}

TEST(CurlRoundTrip, exported_commands_parse_back_to_the_same_request) {
  // The samples avoid queries, credentials and sensitive names, because masked values could not
  // come back equal. They do hold what quoting and encoding might damage: a single quote, a line
  // break, &, =, ;, a repeated header and a lower-case method.
  Request jsonBody =
      draft("PUT", "https://h/items/1", "Content-Type: application/json\nAccept: */*",
            "{\"name\": \"it's <b>\"}");
  Request plain = draft("delete", "http://127.0.0.1:8080/x", "X-Multi: 1\nX-Multi: 2", "");
  Request text =
      draft("POST", "https://h/", "Content-Type: text/plain", "line one\nline two & more");
  Request form = draft("POST", "https://h/", "", "");
  form.Payload =
      Payload{.Mode = "form", .Form = std::vector<FormField>{{.Name = "a b", .Value = "c=d&e"}}};
  Request multipart = draft("POST", "https://h/", "", "");
  multipart.Payload = Payload{.Mode = "multipart",
                              .Multipart = std::vector<FormField>{{.Name = "t", .Value = "x;y=z"}}};
  for (const Request& request : {jsonBody, plain, text, form, multipart}) {
    std::string command = exportCurl(request, {});
    auto parsed = parseCurl(command);
    // Must stop the test on failure, as the lines below dereference the result.
    ASSERT_TRUE(parsed) << command << ": " << parsed.error().message();
    EXPECT_EQ(parsed->Method, request.Method) << command;
    EXPECT_EQ(parsed->Headers, request.Headers) << command;
    EXPECT_EQ(parsed->Body, request.Body) << command;
    EXPECT_EQ(parsed->Payload, request.Payload) << command;
  }
}

}  // namespace
}  // namespace vantrel

#include "prepare/payload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prepare/prepare.hpp"
#include "prepare/prepare_testing.hpp"

namespace vantrel {
namespace {

using ::testing::MatchesRegex;
using namespace testing;

std::string readAll(UploadBody& body) {
  std::string out;
  char buffer[7];  // small, so reads cross segment ends
  while (true) {
    auto got = body.read(buffer);
    EXPECT_TRUE(got) << got.error().message();
    // A failed read is recorded by the expectation above but does not stop the test, so the loop
    // has to end here too.
    if (!got || *got == 0) return out;
    out.append(buffer, *got);
  }
}

class PayloadTest : public FilesTest {
 protected:
  // Prepares, builds and attaches `request` as execution or the preview does.
  Expected<HttpRequest> send(Request request, Preview preview = Preview::No,
                             std::string* description = nullptr) {
    // Defaults let a test give nothing but the payload.
    if (request.Method.empty()) request.Method = "POST";
    if (request.URL.empty()) request.URL = "https://h/";
    Request prepared = TRY(prepare(environment, preview, VaultVariables::Refused,
                                   std::move(request), {uploads, keychain}));
    HttpRequest http = TRY(buildRequest(prepared));
    std::string described = TRY(attach(http, prepared.Payload, preview, uploads));
    // Filled in once every step has succeeded; after a failure the caller's string is unchanged.
    if (description) *description = described;
    return http;
  }
  std::string failure(Request request, Preview preview = Preview::No) {
    auto sent = send(std::move(request), preview);
    // An unexpected success shows up as "sent" in the failed comparison.
    return sent ? "sent" : sent.error().message();
  }

  // The value has a space, so the tests can see how each format encodes an expanded variable.
  Environment environment{"Dev", TextMap{{"v", "x y"}}};
  MemoryKeychain keychain;
};

Request withPayload(Payload payload, std::string headers = "") {
  Request request;
  request.Payload = std::move(payload);
  request.Headers = std::move(headers);
  return request;
}

TEST_F(PayloadTest, a_form_sends_its_enabled_rows_with_the_form_type) {
  auto sent = send(
      withPayload({.Mode = "form",
                   .Form = std::vector<FormField>{{.Name = "a", .Value = "1"},
                                                  {.Name = "b", .Value = "x y", .Disabled = true},
                                                  {.Name = "c&d", .Value = "{{v}}"}}},
                  "Content-Type: text/plain"));
  ASSERT_TRUE(sent) << sent.error().message();
  // The disabled row "b" is missing, the "&" in the name is escaped so that it does not split the
  // pair, and {{v}} becomes "x y" and then "x+y".
  EXPECT_EQ(std::get<std::string>(sent->body), "a=1&c%26d=x+y");
  // The text/plain given with the request has been replaced.
  EXPECT_EQ(sent->headers.get("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(PayloadTest, form_file_rows_inline_their_text_within_one_budget) {
  Attachment notes = choose("notes.txt", "line one\nline two");
  auto sent = send(
      withPayload({.Mode = "form", .Form = std::vector<FormField>{{.Name = "n", .File = notes}}}));
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(std::get<std::string>(sent->body), "n=line+one%0Aline+two");

  // Either file alone fits into the 2 MiB; after the first, 0.5 MiB is left for the second.
  std::string half(1'572'864, 'a');  // 1.5 MiB
  Attachment first = choose("first.txt", half);
  Attachment second = choose("second.txt", half);
  EXPECT_EQ(failure(withPayload({.Mode = "form",
                                 .Form = std::vector<FormField>{{.Name = "a", .File = first},
                                                                {.Name = "b", .File = second}}})),
            "Use UTF-8 text files totalling up to 2 MiB");
}

TEST_F(PayloadTest, the_preview_names_text_files_without_reading_them) {
  Attachment notes = choose("notes.txt", "secret text");
  // With the file gone, a preview that tried to read it could not succeed.
  std::filesystem::remove(folder.path() / "notes.txt");
  Request request = withPayload(
      {.Mode = "multipart",
       .Multipart = std::vector<FormField>{{.FileText = true, .Name = "n", .File = notes}}});
  std::string description;
  auto sent = send(request, Preview::Yes, &description);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(description, "n = [text file: notes.txt]\n");
  // The same request fails outside the preview, where the text is really needed.
  EXPECT_EQ(failure(request), "Reselect the text file");
  // The name is compared before the preview branch, so even a preview notices the mismatch.
  notes.Name = "renamed.txt";
  request.Payload->Multipart->front().File = notes;
  EXPECT_EQ(failure(request, Preview::Yes), "Reselect the text file");
}

TEST_F(PayloadTest, multipart_streams_part_headers_files_and_the_closing_boundary) {
  Attachment photo = choose("photo.png", "PNGDATA");
  std::string description;
  auto sent =
      send(withPayload({.Mode = "multipart",
                        .Multipart = std::vector<FormField>{{.Name = "title", .Value = "{{v}}"},
                                                            {.Name = "api_key", .Value = "k-123"},
                                                            {.Name = "photo", .File = photo}}},
                       "Content-Type: text/plain"),
           Preview::No, &description);
  ASSERT_TRUE(sent) << sent.error().message();
  std::string type(sent->headers.get("Content-Type").value());
  ASSERT_THAT(type, MatchesRegex("multipart/form-data; boundary=[0-9a-f]{60}"));
  std::string boundary = type.substr(type.find('=') + 1);
  auto& body = std::get<UploadBody>(sent->body);
  EXPECT_FALSE(sent->replayable());
  // The text up to the end of the photo's headers, the file itself, and the closing boundary. The
  // two text fields share the first segment because a flush happens just before a file and at the
  // end.
  EXPECT_EQ(body.segmentCount(), 3u);
  // Text fields have their names quoted in every case, while a file part writes tokens such as
  // photo.png bare and puts the filename first.
  std::string expected =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nx y\r\n--" +
      boundary + "\r\nContent-Disposition: form-data; name=\"api_key\"\r\n\r\nk-123\r\n--" +
      boundary +
      "\r\nContent-Disposition: form-data; filename=photo.png; name=photo\r\n"
      "Content-Type: image/png\r\n\r\nPNGDATA\r\n--" +
      boundary + "--\r\n";
  EXPECT_EQ(readAll(body), expected);
  // The length adds up text and file sizes and must match the bytes streamed, delimiters included.
  EXPECT_EQ(sent->contentLength, static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(description,
            "title = x y\napi_key = REDACTED\nphoto = [file photo.png \u00b7 7 bytes]\n");
}

TEST_F(PayloadTest, a_part_with_its_own_media_type_says_so_and_one_of_two_lines_does_not) {
  Attachment clip = choose("clip.bin", "MP3");
  auto sent =
      send(withPayload({.Mode = "multipart",
                        .Multipart =
                            std::vector<FormField>{
                                {.Name = "file", .File = clip, .ContentType = "audio/mpeg"},
                                {.Name = "meta", .Value = "{}", .ContentType = "application/json"},
                                {.Name = "odd", .Value = "x", .ContentType = "a/b\r\nX-Evil: 1"}}}),
           Preview::No);
  ASSERT_TRUE(sent) << sent.error().message();
  std::string type(sent->headers.get("Content-Type").value());
  std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(readAll(std::get<UploadBody>(sent->body)),
            "--" + boundary +
                "\r\nContent-Disposition: form-data; filename=clip.bin; name=file\r\n"
                "Content-Type: audio/mpeg\r\n\r\nMP3\r\n--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"meta\"\r\nContent-Type: "
                "application/json\r\n\r\n{}\r\n--" +
                boundary + "\r\nContent-Disposition: form-data; name=\"odd\"\r\n\r\nx\r\n--" +
                boundary + "--\r\n");
}

TEST_F(PayloadTest, part_parameters_are_quoted_or_encoded_as_needed) {
  // The accented letters force the encoded form, in which the space and parentheses are escaped
  // too. The field name "my file" is ASCII with a space, so quoting is enough.
  Attachment file = choose("r\u00e9sum\u00e9 (1).pdf", "%PDF");
  auto sent = send(
      withPayload({.Mode = "multipart",
                   .Multipart = std::vector<FormField>{{.Name = "my file", .File = file},
                                                       {.Name = "say \"hi\"\\", .Value = "v"}}}));
  ASSERT_TRUE(sent) << sent.error().message();
  std::string body = readAll(std::get<UploadBody>(sent->body));
  EXPECT_NE(body.find("Content-Disposition: form-data; "
                      "filename*=utf-8''r%C3%A9sum%C3%A9%20%281%29.pdf; name=\"my file\"\r\n"
                      "Content-Type: application/pdf\r\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("name=\"say \\\"hi\\\"\\\\\"\r\n"), std::string::npos) << body;
}

TEST_F(PayloadTest, a_binary_body_is_the_file_with_its_type) {
  // The upper-case extension must still find image/png, and the content is four bytes, the first
  // of them not ASCII.
  Attachment png = choose("IMAGE.PNG", "\x89PNG");
  auto sent = send(withPayload({.Mode = "binary", .Binary = png}));
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(sent->headers.get("Content-Type"), "image/png");
  EXPECT_EQ(sent->contentLength, 4);
  EXPECT_EQ(readAll(std::get<UploadBody>(sent->body)), "\x89PNG");

  // A content type set by the user is kept for a binary body.
  sent = send(withPayload({.Mode = "binary", .Binary = png}, "Content-Type: image/x-mine"));
  EXPECT_EQ(sent->headers.get("Content-Type"), "image/x-mine");
  sent = send(withPayload({.Mode = "binary", .Binary = choose("data.unknownext", "1")}));
  EXPECT_EQ(sent->headers.get("Content-Type"), "application/octet-stream");

  // An empty file is accepted but leaves no body to stream.
  sent = send(withPayload({.Mode = "binary", .Binary = choose("empty.bin", "")}));
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(sent->body));
  EXPECT_EQ(sent->contentLength, 0);
}

TEST_F(PayloadTest, file_problems_name_the_file_and_leave_nothing_open) {
  Attachment good = choose("good.bin", "good");
  Attachment changed = choose("changed.bin", "1234");
  // Rewritten after it was chosen, with five bytes instead of four.
  writeFile(folder.path() / "changed.bin", "12345");
  // An ID that was not handed out by choose, so the lookup finds nothing.
  Attachment unknown{"NOSUCHID", "lost.bin", 3};
  // Keeps the valid ID, so the lookup succeeds and the name comparison has to catch it.
  Attachment renamed = good;
  renamed.Name = "other.bin";
  struct Case {
    Payload payload;
    std::string message;
  };
  // The good file comes first and is already open when the second one fails, which makes a leaked
  // descriptor visible.
  auto multipart = [&](Attachment second) {
    return Payload{.Mode = "multipart",
                   .Multipart = std::vector<FormField>{{.Name = "a", .File = good},
                                                       {.Name = "b", .File = second}}};
  };
  const Case cases[] = {
      {{.Mode = "binary"}, "Choose a file first"},
      {{.Mode = "binary", .Binary = unknown}, "Reselect lost.bin before sending"},
      {{.Mode = "binary", .Binary = renamed}, "File selection changed. Reselect it"},
      {multipart(changed), "changed.bin changed. Reselect it"},
      {multipart(unknown), "Reselect lost.bin before sending"},
      {{.Mode = "xml"}, "Choose a supported body format"},
  };
  // Taken after the files were chosen, so the count covers sending alone.
  std::size_t before = openDescriptors();
  for (const auto& c : cases) {
    EXPECT_EQ(failure(withPayload(c.payload)), c.message);
    EXPECT_EQ(openDescriptors(), before) << c.message;
  }
  // The selections of good.bin and changed.bin are still registered: a failed send does not drop
  // them.
  EXPECT_EQ(uploads.size(), 2u);
}

TEST_F(PayloadTest, form_rows_need_single_line_names) {
  // The undefined variable is reported by the expansion, which runs before the name is checked.
  for (std::string name : {"", "a\nb", "{{missing}}"}) {
    std::string message = failure(withPayload(
        {.Mode = "form", .Form = std::vector<FormField>{{.Name = name, .Value = "1"}}}));
    EXPECT_EQ(message, name == "{{missing}}" ? "Undefined variable missing"
                                             : "Give each enabled field a single-line name");
  }
}

TEST(GraphBody, writes_query_variables_and_operation) {
  struct Case {
    Payload payload;
    // Either the JSON document or the error message, whichever graphBody yields.
    std::string outcome;
  };
  const Case cases[] = {
      {{.Query = "{ a }"}, R"({"query":"{ a }"})"},
      {{.Query = " query Q($id: ID) { b(id: $id) } ",
        .Variables = " {\n \"id\": \"<1>\" } ",
        .Operation = " Q "},
       R"({"query":" query Q($id: ID) { b(id: $id) } ","variables":{"id":"\u003c1\u003e"},"operationName":"Q"})"},
      {{.Query = "  "}, "Enter a GraphQL query or mutation"},
      {{.Query = "{ a }", .Variables = "[1]"}, "GraphQL variables must be a JSON object"},
      {{.Query = "{ a }", .Variables = "{\"a\":"}, "GraphQL variables must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto body = graphBody(c.payload);
    EXPECT_EQ(body ? *body : body.error().message(), c.outcome);
  }
}

TEST_F(PayloadTest, a_graphql_payload_is_expanded_and_sent_as_json) {
  auto sent = send(withPayload({.Query = "{ user(name: \"{{v}}\") }", .Mode = "graphql"}));
  ASSERT_TRUE(sent) << sent.error().message();
  // The variable is expanded inside the query first; the quotes around it are escaped afterwards,
  // when the JSON is written.
  EXPECT_EQ(std::get<std::string>(sent->body), R"({"query":"{ user(name: \"x y\") }"})");
  EXPECT_EQ(sent->headers.get("Content-Type"), "application/json");
}

TEST_F(PayloadTest, none_sends_no_body) {
  Request request = withPayload({.Mode = "none"});
  // Leftover body text must be cleared by preparePayload and not sent.
  request.Body = "ignored";
  auto sent = send(request);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(sent->body));
  EXPECT_FALSE(sent->headers.has("Content-Type"));
}

TEST(FileType, looks_up_the_lower_cased_extension) {
  EXPECT_EQ(fileType("a.JSON"), "application/json");
  // The dot belongs to the directory, so the file has no extension.
  EXPECT_EQ(fileType("dir.d/archive"), "application/octet-stream");
  EXPECT_EQ(fileType("x.nosuchextension"), "application/octet-stream");
  EXPECT_EQ(fileType("photo.JpG"), "image/jpeg");
}

}  // namespace
}  // namespace vantrel

#include "core/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/json_reader.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using testing::errorMessage;

// Mixes filled, empty and absent values on purpose: Form is a present empty list, while Binary and
// Fields->Headers stay absent, and the round trip has to keep them apart. The markup characters in
// Notes let the same request show how the writer escapes them.
Request fullRequest() {
  Request request;
  request.Notes = "a <b> & c";
  request.Favorite = true;
  request.TimeoutSeconds = 90;
  request.FollowRedirects = true;
  request.Payload.emplace();
  request.Payload->Mode = "multipart";
  request.Payload->Format = "json";
  request.Payload->Form.emplace();  // present but empty
  request.Payload->Multipart = std::vector<FormField>{
      {.FileText = false,
       .Name = "file",
       .Value = "",
       .Disabled = false,
       .File = Attachment{"ATT", "photo.png", 1234}},
      {.FileText = true, .Name = "note", .Value = "{{v}}", .Disabled = true, .File = {}},
  };
  request.Fields.emplace();
  request.Fields->Path = TextMap{{"id", "42"}, {"Org", "x"}};
  request.Fields->Query = std::vector<DisabledRow>{{2, "debug=1"}};
  request.ID = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  request.Name = "Billing/Invoices/List";
  request.Method = "POST";
  request.URL = "https://api.example.com/:id";
  request.Headers = "Accept: */*\nX-A: 1";
  request.Body = "{\"a\":1}";
  request.HTTPVersion = "1.1";
  return request;
}

// HTTPVersion is missing from the expected text because its schema entry is memberIfSet and its
// default is empty. The other members are written even when they hold nothing.
TEST(RequestJson, an_empty_request_writes_every_member_in_field_order) {
  EXPECT_EQ(toJson(Request{}),
            R"({"Notes":"","Favorite":false,"TimeoutSeconds":0,"FollowRedirects":false,)"
            R"("Payload":null,"Fields":null,"ID":"","Name":"","Method":"","URL":"",)"
            R"("Headers":"","Body":""})");
}

TEST(RequestJson, the_http_version_is_written_last_and_only_when_chosen) {
  Request request;
  request.HTTPVersion = "2-prior-knowledge";
  std::string chosen = toJson(request);
  EXPECT_TRUE(chosen.ends_with(R"("Body":"","HTTPVersion":"2-prior-knowledge"})")) << chosen;
  // Both forms are what the writer writes, so either is handed on unread;
  // an empty version written out is not.
  StoredFormCheck check;
  EXPECT_TRUE(check.matches<Request>(chosen));
  EXPECT_TRUE(check.matches<Request>(toJson(Request{})));
  std::string empty = toJson(Request{});
  // The last character is the closing brace, so inserting at size() - 1 puts the new member last
  // inside the object.
  empty.insert(empty.size() - 1, R"(,"HTTPVersion":"")");
  EXPECT_FALSE(check.matches<Request>(empty));
  // Failing the stored-form check does not make a text unreadable: the same text still reads as an
  // empty request.
  EXPECT_EQ(fromJson<Request>(empty).value(), Request{});
  // An unknown member in the place where HTTPVersion may stand must fail the check too, since the
  // writer does not produce it.
  std::string other = toJson(Request{});
  other.insert(other.size() - 1, R"(,"Other":"x")");
  EXPECT_FALSE(check.matches<Request>(other));
}

TEST(RequestJson, nested_records_keep_their_field_order_and_absent_is_null) {
  Payload payload;
  payload.Mode = "binary";
  payload.Binary = Attachment{"", "body.bin", 3};
  EXPECT_EQ(toJson(payload),
            R"({"Format":"","Query":"","Variables":"","Operation":"","Mode":"binary",)"
            R"("Form":null,"Multipart":null,"Binary":{"ID":"","Name":"body.bin","Size":3}})");
  EXPECT_EQ(toJson(FormField{}),
            R"({"FileText":false,"Name":"","Value":"","Disabled":false,"File":null})");
  Fields fields;
  // Present but empty, so it is written as [] while its two absent neighbours become null.
  fields.Headers.emplace();
  EXPECT_EQ(toJson(fields), R"({"Path":null,"Query":null,"Headers":[]})");
}

TEST(RequestJson, map_keys_are_written_in_ascending_byte_order) {
  // The order follows the bytes: "B" is 0x42, "a" 0x61, "b" 0x62, and the accented letter starts
  // with 0xc3 and so comes last. That letter is written as UTF-8, not as an escape.
  Environment environment{"dev", TextMap{{"b", "2"}, {"\u00e9", "4"}, {"B", "1"}, {"a", "3"}}};
  EXPECT_EQ(toJson(environment),
            "{\"Name\":\"dev\",\"Values\":{\"B\":\"1\",\"a\":\"3\",\"b\":\"2\",\"\u00e9\":\"4\"}}");
}

TEST(RequestJson, round_trips_every_field) {
  Request request = fullRequest();
  std::string text = toJson(request);
  EXPECT_NE(text.find(R"("Notes":"a \u003cb\u003e \u0026 c")"), std::string::npos);
  auto read = fromJson<Request>(text);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, request);
  // The absent list and the empty one stay apart.
  EXPECT_FALSE(read->Payload->Binary);
  EXPECT_TRUE(read->Payload->Form && read->Payload->Form->empty());
  EXPECT_FALSE(read->Fields->Headers);
}

// Every text of a request is visited, however deep, and nothing else:
// each text the JSON form holds is among them.
TEST(RequestJson, each_text_of_a_request_is_visited) {
  Request request = fullRequest();
  std::vector<std::string> texts;
  forEachText(request, [&](std::string_view text) { texts.emplace_back(text); });
  EXPECT_THAT(texts, ::testing::IsSupersetOf({"a <b> & c", "multipart", "json", "file", "ATT",
                                              "photo.png", "note", "{{v}}", "id", "42", "Org", "x",
                                              "debug=1", "https://api.example.com/:id",
                                              "Accept: */*\nX-A: 1", "{\"a\":1}", "1.1"}));
  std::string json = toJson(request);
  for (const std::string& text : texts)
    EXPECT_NE(json.find(toJson(text)), std::string::npos) << text;
}

TEST(RequestJson, indented_form_reads_back_the_same) {
  Request request = fullRequest();
  // fromJson is not told the layout, so the white space added by the indented form must make no
  // difference to it.
  auto read = fromJson<Request>(toJson(request, JsonLayout::Indented));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, request);
}

TEST(RequestJson, keys_match_without_regard_to_case_and_unknown_keys_are_skipped) {
  // The unknown "extra" holds an object within a list, so skipping it means stepping over nested
  // values. Folded names also have to match inside the nested records.
  auto read = fromJson<Request>(
      R"({"name":"a/b","METHOD":"GET","extra":{"deep":[1,{"x":null}]},"payload":{"mode":"none",)"
      R"("FORM":[{"NAME":"f"}]},"timeoutseconds":5,"Fields":{"path":{"id":"1"}}})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Name, "a/b");
  EXPECT_EQ(read->Method, "GET");
  EXPECT_EQ(read->TimeoutSeconds, 5);
  EXPECT_EQ(read->Payload->Mode, "none");
  ASSERT_EQ(read->Payload->Form->size(), 1u);
  EXPECT_EQ(read->Payload->Form->front().Name, "f");
  EXPECT_EQ(read->Fields->Path->at("id"), "1");
}

TEST(RequestJson, an_exact_key_wins_over_a_case_folded_one_in_either_order) {
  // The exact name is tried after, before and between folded spellings, so neither "first wins"
  // nor "last wins" alone would pass.
  for (const char* text :
       {R"({"name":"folded","Name":"exact"})", R"({"Name":"exact","name":"folded"})",
        R"({"NAME":"first","Name":"exact","name":"last"})"}) {
    auto read = fromJson<Request>(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Name, "exact") << text;
  }
  // Without an exact spelling, the later of the folded names counts.
  auto read = fromJson<Request>(R"({"NAME":"first","name":"last"})");
  EXPECT_EQ(read->Name, "last");
}

TEST(RequestJson, missing_and_null_members_give_empty_values) {
  auto read = fromJson<Request>(
      R"({"Notes":null,"Favorite":null,"TimeoutSeconds":null,"Payload":null,"Fields":null})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, Request{});
  auto plan = fromJson<ImportPlan>(R"({"Requests":null})");
  ASSERT_TRUE(plan);
  // The lists of ImportPlan are plain vectors and have no absent state: a null or missing list
  // reads as empty and is written back as [].
  EXPECT_EQ(toJson(*plan), R"({"Requests":[],"Environments":[],"Warnings":[]})");
}

// The message names the record that directly holds the member, not the path from the root: a bad
// Form gives "Payload.Form" without "Request". A wrong value inside a map is reported under the
// map's member, without its key.
TEST(RequestJson, a_value_of_the_wrong_type_names_the_field) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"TimeoutSeconds":"30"})",
       "Cannot read Request.TimeoutSeconds: expected a whole number, found a text"},
      {R"({"TimeoutSeconds":1.5})",
       "Cannot read Request.TimeoutSeconds: expected a whole number, found a number"},
      {R"({"Favorite":1})", "Cannot read Request.Favorite: expected true or false, found a number"},
      {R"({"Name":["a"]})", "Cannot read Request.Name: expected a text, found a list"},
      {R"({"Payload":"text"})", "Cannot read Payload: expected an object, found a text"},
      {R"({"Payload":{"Form":{}}})", "Cannot read Payload.Form: expected a list, found an object"},
      {R"({"Fields":{"Path":{"id":7}}})",
       "Cannot read Fields.Path: expected a text, found a number"},
      {R"([])", "Cannot read Request: expected an object, found a list"},
  };
  for (const auto& c : cases) {
    auto read = fromJson<Request>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(errorMessage(read), c.message);
  }
}

TEST(RequestJson, malformed_documents_are_errors) {
  // In turn: no text, an unclosed object, a trailing comma, text after the document, and a byte
  // that is not UTF-8.
  for (const char* text :
       {"", "{", R"({"Name":"a",})", R"({"Name":"a"} x)", "{\"Name\":\"\xff\"}"}) {
    auto read = fromJson<Request>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_TRUE(errorMessage(read).starts_with("Invalid JSON: ")) << read.error().message();
  }
}

TEST(RequestJson, documents_nested_too_deep_are_refused) {
  // The brackets balance, so only the depth can be the reason for refusing. They sit under an
  // unknown key, which shows that skipped values count towards the depth as well.
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  auto read = fromJson<Request>(R"({"Notes":"[[[[","x":)" + deep + "}");
  ASSERT_FALSE(read);
  EXPECT_THAT(errorMessage(read),
              ::testing::StartsWith("Invalid JSON: The JSON document was too deep"));
  // Brackets inside strings do not count, wherever escapes put the string's end.
  std::string brackets(5000, '[');
  EXPECT_TRUE(fromJson<Request>("{\"Body\":\"" + brackets + "\"}"));
  // The string starts with an escaped quote, backslash and quote, and ends with an escaped
  // backslash. Taking an escaped quote for the end of the string would make the brackets count.
  EXPECT_TRUE(fromJson<Request>(R"({"Body":"\"\\\")" + brackets + R"(\\"})"));
  // The opposite case: each string really ends after an escaped backslash. If its closing quote
  // were taken as escaped, the deep value behind it would pass for string text.
  for (std::string body : {R"("\\")", R"("\\\\")", R"("a\"b\\")"}) {
    auto refused = fromJson<Request>(R"({"Body":)" + body + R"(,"x":)" + deep + "}");
    EXPECT_THAT(errorMessage(refused),
                ::testing::StartsWith("Invalid JSON: The JSON document was too deep"))
        << body;
  }
}

TEST(RequestJson, a_large_body_with_markup_round_trips_unchanged) {
  Request request;
  request.Body = std::string(2 << 20, 'x');
  // Twelve characters replace eleven, so the body grows to 2 MiB and one byte, with the markup
  // between two long plain runs.
  request.Body.replace(1000, 11, "<tag>&</tag>");
  std::string text = toJson(request);
  EXPECT_EQ(text.find('<'), std::string::npos);
  auto read = fromJson<Request>(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Body, request.Body);
}

// Large documents share parsers kept for a moment: readers on several
// threads each get whole, right answers, also while the kept ones are freed.
TEST(RequestJson, large_documents_read_at_once_on_many_threads_stay_apart) {
  std::vector<std::thread> readers;
  std::atomic<int> wrong = 0;
  for (int thread = 0; thread < 4; ++thread) {
    readers.emplace_back([thread, &wrong] {
      for (int round = 0; round < 6; ++round) {
        Request request{.Body = std::string((2 << 20) + round, static_cast<char>('a' + thread))};
        std::string text = toJson(request);
        auto read = fromJson<Request>(text);
        if (!read || read->Body != request.Body || !validateJson(text)) ++wrong;
        if (round % 2 == 1) releaseLargeParsers();
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(validateJson(R"({"Body":")" + std::string(2 << 20, 'x')));
}

TEST(ResultJson, writes_every_member_in_field_order) {
  Result result;
  result.Links = std::vector<std::string>{"https://a.example/"};
  // Too large for 32 bits, so it shows that the number is written in full and without an exponent.
  result.Millis = 1234567890123;
  EXPECT_EQ(toJson(result),
            R"({"Stats":"","GraphErrors":0,"HTML":"","Links":["https://a.example/"],)"
            R"("Journey":null,"DownloadID":"","Image":"","Filename":"","Status":"","Headers":"",)"
            R"("Body":"","Millis":1234567890123,"Bytes":0,"Truncated":false,"Binary":false})");
}

}  // namespace
}  // namespace vantrel

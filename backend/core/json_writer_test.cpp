/*
 * Checks escaping, layout and compaction by comparing whole output strings. The string tests go
 * through asJson, which appends to an empty buffer, so the result is the quoted text alone. Both
 * layout tests replay the calls of writeSample, so their expected texts differ only in white
 * space.
 */
#include "core/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

std::string asJson(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

TEST(JsonString, escapes_as_the_stored_form_asks) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nfeed\r\ttab\b\f", R"("line\nfeed\r\ttab\b\f")"},
      {std::string("nul\0one\x1f", 8), R"("nul\u0000one\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"sep\u2028par\u2029", R"("sep\u2028par\u2029")"},
      {"caf\u00e9 \u20ac \U0001F600", "\"caf\u00e9 \u20ac \U0001F600\""},
  };
  for (const auto& c : cases) EXPECT_EQ(asJson(c.text), c.json) << c.text;
}

// Plain text is copied eight bytes at a time: each case again at every
// place within and across those words, between runs of plain text.
TEST(JsonString, escapes_wherever_the_character_falls) {
  struct Case {
    std::string text;
    std::string json;
  };
  // The expected texts carry no quotes here; the loop adds them around the plain runs.
  const Case cases[] = {
      {"\"", R"(\")"},       {"\\", R"(\\)"},
      {"<", R"(\u003c)"},    {">", R"(\u003e)"},
      {"&", R"(\u0026)"},    {"\n", R"(\n)"},
      {"\x01", R"(\u0001)"}, {std::string(1, '\0'), R"(\u0000)"},
      {"\x1f", R"(\u001f)"}, {"\x7f", "\x7f"},
      {"\u00e9", "\u00e9"},  {"\u2028", R"(\u2028)"},
      {"\xff", R"(\ufffd)"},
  };
  for (const auto& c : cases) {
    // From 0 to 16 plain bytes come first: at 7 the three bytes of U+2028 straddle bytes 7 to 9,
    // at 16 two whole words are skipped before the character. The nine b's leave enough bytes for
    // a word load at the character, then one word and a single byte after it.
    for (std::size_t before = 0; before < 17; ++before) {
      std::string plain(before, 'a');
      EXPECT_EQ(asJson(plain + c.text + "bbbbbbbbb"), '"' + plain + c.json + "bbbbbbbbb\"")
          << c.json << " after " << before;
    }
  }
}

TEST(JsonString, replaces_each_byte_of_invalid_utf8) {
  struct Case {
    std::string bytes;
    std::string json;
  };
  // After a failed sequence the writer moves on one byte and tries again, so e2 82 z gives two
  // replacements and z is still copied.
  const Case cases[] = {
      {"a\x80z", R"("a\ufffdz")"},                            // lone continuation byte
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // truncated at the end
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},                    // truncated before ASCII
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xf5\xff", R"("\ufffd\ufffd")"},
      {"\xf0\x9f\x98\x80\x80", "\"\U0001F600\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(asJson(c.bytes), c.json);
}

void writeSample(JsonWriter& writer) {
  writer.beginObject();
  writer.key("Format");
  writer.string("vantrel");
  writer.key("Version");
  writer.integer(1);
  writer.key("Empty");
  // Nothing is written before the end, so close() adds no line break and the indented form stays
  // [].
  writer.beginArray();
  writer.endArray();
  writer.key("None");
  writer.beginObject();
  writer.endObject();
  writer.key("List");
  writer.beginArray();
  writer.beginObject();
  writer.key("On");
  writer.boolean(true);
  writer.key("Off");
  writer.null();
  writer.endObject();
  // Follows a closed object, so its comma depends on the outer array's own entry in hasMembers_.
  writer.integer(-7);
  writer.endArray();
  writer.endObject();
}

TEST(JsonWriter, compact_layout_has_no_white_space) {
  JsonWriter writer;
  writeSample(writer);
  EXPECT_EQ(
      std::move(writer).take(),
      R"({"Format":"vantrel","Version":1,"Empty":[],"None":{},"List":[{"On":true,"Off":null},-7]})");
}

TEST(JsonWriter, indented_layout_uses_two_spaces_and_no_final_line_break) {
  JsonWriter writer(JsonLayout::Indented);
  writeSample(writer);
  EXPECT_EQ(std::move(writer).take(), R"({
  "Format": "vantrel",
  "Version": 1,
  "Empty": [],
  "None": {},
  "List": [
    {
      "On": true,
      "Off": null
    },
    -7
  ]
})");
}

TEST(CompactJson, drops_white_space_between_tokens_and_escapes_markup_in_strings) {
  EXPECT_EQ(
      compactJson(" {\n  \"a b\" : [1, true,\tnull],\r\n \"c\": \"<\\\" &>\u2028\\u0041\" } "),
      R"({"a b":[1,true,null],"c":"\u003c\" \u0026\u003e\u2028\u0041"})");
}

}  // namespace
}  // namespace vantrel

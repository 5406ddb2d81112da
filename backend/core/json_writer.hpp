// The one JSON writer of the stored form: used for stored rows, bridge
// results, backups and exports alike.
//
// Strings are escaped so the text is safe inside HTML and JavaScript: "<",
// ">" and "&" become \u003c, \u003e and \u0026, U+2028 and U+2029 are
// escaped, and every byte that is not part of valid UTF-8 becomes \ufffd.
// The indented layout puts each member on its own line, two spaces deeper
// per level, writes empty objects and arrays as {} and [], and ends without a
// line break.
//
//   JsonWriter writer(JsonLayout::Indented);
//   writer.beginObject();
//   writer.key("Format");
//   writer.string("vantrel");
//   writer.endObject();
//   std::string text = std::move(writer).take();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

enum class JsonLayout { Compact, Indented };

class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout = JsonLayout::Compact) : layout_(layout) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // A member's key; the next value written is its value.
  void key(std::string_view name);
  void string(std::string_view text);
  void integer(std::int64_t number);
  void boolean(bool flag);
  void null();

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  std::string take() && { return std::move(out_); }

 private:
  void beforeValue();
  void open(char bracket);
  void close(char bracket);
  void newline();

  JsonLayout layout_;
  std::string out_;
  // One entry per open object or array: whether it has a member yet.
  std::vector<bool> hasMembers_;
  bool afterKey_ = false;
};

// Text that is already JSON, handed on as it stands.
struct JsonText {
  std::string text;
};

// Appends `text` as a quoted JSON string in the stored form's escaping.
void appendJsonString(std::string& out, std::string_view text);

// Valid JSON text without the white space between its tokens, with "<", ">",
// "&", U+2028 and U+2029 inside strings escaped as the stored form does.
// Other escapes stay as written. `json` must be valid JSON.
std::string compactJson(std::string_view json);

}  // namespace vantrel

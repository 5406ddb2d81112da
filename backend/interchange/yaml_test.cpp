#include "interchange/yaml.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

using ::testing::StartsWith;

TEST(YamlToJson, reads_scalars_by_the_core_schema_and_keys_as_text) {
  struct Case {
    const char* yaml;
    const char* json;
  } cases[] = {
      {"a: 1\nb: 1.5e3\nc: -0\nd: true\ne: ~\nf: null\ng:\n",
       R"({"a":1,"b":1.5e3,"c":-0,"d":true,"e":null,"f":null,"g":null})"},
      {"a: '1'\nb: \"true\"\nc: 0x1F\nd: .inf\ne: 01\nf: yes",
       R"({"a":"1","b":"true","c":"0x1F","d":".inf","e":"01","f":"yes"})"},
      {"200: ok\n3.5: x\ntrue: y", R"({"200":"ok","3.5":"x","true":"y"})"},
      {"[1, {a: b}, [], {}]", R"([1,{"a":"b"},[],{}])"},
      {"- \"<a & b>\"\n- |\n  line one\n  line two\n",
       R"(["\u003ca \u0026 b\u003e","line one\nline two\n"])"},
      {"base: &b {x: 1}\ncopy: *b\nname: &n hi\nagain: *n",
       R"({"base":{"x":1},"copy":{"x":1},"name":"hi","again":"hi"})"},
      {"first: 1\n---\nsecond: 2", R"({"first":1})"},
      {"- [&z : [1, 2]]\n- {: x}", R"([[{"":[1,2]}],{"":"x"}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(yamlToJson(c.yaml), c.json) << c.yaml;
}

TEST(YamlToJson, refuses_what_would_exhaust_it_and_names_where) {
  // Nine levels of ten aliases each: a billion strings from a few lines.
  std::string laughs =
      "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  for (char level = 'b'; level <= 'j'; ++level) {
    std::string previous(1, static_cast<char>(level - 1));
    laughs += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 10; ++i) laughs += (i ? ",*" : "*") + previous;
    laughs += "]\n";
  }
  EXPECT_THAT(yamlToJson(laughs).error().message(),
              StartsWith("The YAML document expands too far through its aliases at line "));
  // Aliases add at most the document's own size and 16 MiB: a 1 MiB value
  // may be repeated 17 times, not 18.
  auto repeated = [](int times) {
    std::string yaml = "a: &a \"" + std::string(1 << 20, 'x') + "\"\nb: [";
    for (int i = 0; i < times; ++i) yaml += i ? ",*a" : "*a";
    return yaml + "]";
  };
  EXPECT_TRUE(yamlToJson(repeated(16)));
  EXPECT_THAT(yamlToJson(repeated(18)).error().message(),
              StartsWith("The YAML document expands too far through its aliases at line 2"));
  // Nested anchors are shared with what was written, not kept once per level.
  EXPECT_EQ(yamlToJson("[&a [&b [&c [1, 2]]], *a, *b, *c]"), "[[[[1,2]]],[[[1,2]]],[[1,2]],[1,2]]");
  for (int depth : {65, 5000}) {
    std::string nested = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_THAT(yamlToJson(nested).error().message(),
                StartsWith("The YAML document is nested too deeply at line 1, column "))
        << depth;
  }
  std::string flat = std::string(64, '[') + std::string(64, ']');
  EXPECT_TRUE(yamlToJson(flat)) << "64 levels are allowed";
  EXPECT_EQ(yamlToJson("a: [1, 2\nb: 3").error().message().substr(0, 13), "Invalid YAML:");
  EXPECT_THAT(yamlToJson("? [1]\n: x").error().message(),
              StartsWith("Use text keys in the YAML document at line 1"));
  EXPECT_EQ(yamlToJson("").error().message(), "The YAML document is empty");
}

}  // namespace
}  // namespace vantrel

#include "interchange/yaml.hpp"

#include <re2/re2.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <map>
#include <sstream>
#include <vector>

#include "core/json_writer.hpp"

namespace vantrel {
namespace {

constexpr std::string_view kExpandsTooFar = "The YAML document expands too far through its aliases";

// Ends the parse from inside an event, with the message to return.
struct Refusal {
  std::string message;
};

std::string where(const YAML::Mark& mark) {
  // The parser counts lines and columns from zero.
  return " at line " + std::to_string(mark.line + 1) + ", column " +
         std::to_string(mark.column + 1);
}

// A plain scalar as the YAML 1.2 core schema reads it, in JSON.
std::string plainScalar(const std::string& value) {
  // The empty last alternative makes an empty plain scalar null.
  static const RE2 null("null|Null|NULL|~|");
  static const RE2 truth("true|True|TRUE");
  static const RE2 falsity("false|False|FALSE");
  // JSON's own number grammar, which the core schema's integers and floats
  // include; other forms (0x1F, .inf) stay text.
  static const RE2 number(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
  if (RE2::FullMatch(value, null)) return "null";
  if (RE2::FullMatch(value, truth)) return "true";
  if (RE2::FullMatch(value, falsity)) return "false";
  // A number is passed on as written, so 1.5e3 and -0 keep their form and no digits are lost. 01
  // does not match and becomes a string.
  if (RE2::FullMatch(value, number)) return value;
  std::string text;
  appendJsonString(text, value);
  return text;
}

class JsonEvents final : public YAML::EventHandler {
 public:
  JsonEvents(std::size_t limit, std::size_t aliasLimit) : limit_(limit), aliasLimit_(aliasLimit) {}

  std::string take() && { return std::move(out_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // An empty key is the member name "".
    if (expectingKey()) {
      value(mark, anchor, "\"\"", true);
    } else {
      value(mark, anchor, "null", false);
    }
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (++aliases_ > kMaxYamlAliases) {
      throw Refusal{"The YAML document uses too many aliases" + where(mark)};
    }
    auto found = anchors_.find(anchor);
    if (found == anchors_.end()) throw Refusal{"Unknown YAML alias" + where(mark)};
    // The anchored value is copied from where it was written, never kept apart.
    Anchored anchored = found->second;
    separate(mark, anchored.isText);
    aliasBytes_ += anchored.size;
    if (aliasBytes_ > aliasLimit_) {
      throw Refusal{std::string(kExpandsTooFar) + where(mark)};
    }
    reserve(mark, anchored.size);
    out_.append(out_.data() + anchored.start, anchored.size);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& scalar) override {
    // "?" marks a plain scalar; quoted and tagged ones are text.
    std::string text;
    if (tag == "?") {
      text = plainScalar(scalar);
    } else {
      appendJsonString(text, scalar);
    }
    bool isText = text.front() == '"';
    if (expectingKey() && !isText) {
      // A plain key such as 200 is still a member name.
      text.clear();
      appendJsonString(text, scalar);
      isText = true;
    }
    value(mark, anchor, text, isText);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, anchor, '[', false);
  }
  void OnSequenceEnd() override { close(']'); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, anchor, '{', true);
  }
  void OnMapEnd() override { close('}'); }

 private:
  struct Frame {
    bool map;
    // In a map an even count means a key comes next and an odd one its value.
    std::size_t items = 0;  // values so far; in a map, keys and values
    YAML::anchor_t anchor;
    std::size_t start;
  };

  bool expectingKey() const {
    return !frames_.empty() && frames_.back().map && frames_.back().items % 2 == 0;
  }

  // What goes before the next item of the open sequence or map.
  void separate(const YAML::Mark& mark, bool isText) {
    if (frames_.empty()) return;
    Frame& frame = frames_.back();
    if (frame.map) {
      // For {"a":1,"b":2} the counts 0, 1, 2, 3 put nothing, a colon, a comma and a colon before
      // the items.
      if (frame.items % 2 == 0) {
        if (!isText) throw Refusal{"Use text keys in the YAML document" + where(mark)};
        if (frame.items > 0) out_ += ',';
      } else {
        out_ += ':';
      }
    } else if (frame.items > 0) {
      out_ += ',';
    }
    ++frame.items;
  }

  // Room for `size` more bytes, after which out_ does not move while they
  // are appended (an alias's bytes come from out_ itself).
  void reserve(const YAML::Mark& mark, std::size_t size) {
    if (out_.size() + size > limit_) {
      throw Refusal{std::string(kExpandsTooFar) + where(mark)};
    }
    if (out_.capacity() < out_.size() + size) {
      out_.reserve(std::max(out_.size() + size, 2 * out_.capacity()));
    }
  }

  void value(const YAML::Mark& mark, YAML::anchor_t anchor, const std::string& text, bool isText) {
    separate(mark, isText);
    reserve(mark, text.size());
    if (anchor != 0) anchors_[anchor] = {out_.size(), text.size(), isText};
    out_ += text;
  }

  void open(const YAML::Mark& mark, YAML::anchor_t anchor, char bracket, bool map) {
    // Must run before the start offset is taken, or an anchored value would be stored with a
    // leading comma or colon. Passing false also refuses a sequence or map as a key.
    separate(mark, false);
    // With 64 frames open, the 65th is refused.
    if (frames_.size() >= static_cast<std::size_t>(kMaxYamlDepth)) {
      throw Refusal{"The YAML document is nested too deeply" + where(mark)};
    }
    frames_.push_back({map, 0, anchor, out_.size()});
    out_ += bracket;
  }

  void close(char bracket) {
    Frame frame = frames_.back();
    frames_.pop_back();
    out_ += bracket;
    if (frame.anchor != 0) anchors_[frame.anchor] = {frame.start, out_.size() - frame.start, false};
  }

  // Where an anchored value stands in out_.
  struct Anchored {
    std::size_t start;
    std::size_t size;
    bool isText;
  };

  std::size_t limit_;
  std::size_t aliasLimit_;
  std::size_t aliasBytes_ = 0;
  std::string out_;
  std::vector<Frame> frames_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  std::size_t aliases_ = 0;
};

}  // namespace

Expected<std::string> yamlToJson(std::string_view text) {
  JsonEvents events(16 * text.size() + (1 << 20), text.size() + (16 << 20));
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(events)) return fail("The YAML document is empty");
  } catch (const Refusal& refusal) {
    return fail(refusal.message);
  } catch (const YAML::DeepRecursion& error) {
    return fail("The YAML document is nested too deeply" + where(error.mark));
  } catch (const YAML::Exception& error) {
    return fail("Invalid YAML: " + error.msg + where(error.mark));
  } catch (const std::exception& error) {
    return fail(std::string("Invalid YAML: ") + error.what());
  }
  std::string json = std::move(events).take();
  if (json.empty()) return fail("The YAML document is empty");
  return json;
}

}  // namespace vantrel

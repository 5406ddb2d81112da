#include "execute/body_filter.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace vantrel {
namespace {

constexpr const char* kTooMany = "Filter exceeds 8 MiB or 100,000 matches. Narrow the path.";
constexpr const char* kNotJson = "Expected a JSON response.";
constexpr const char* kTooManySteps =
    "Filter takes over 10,000,000 steps and 16 a byte of the body. Narrow the path.";
constexpr const char* kTooManyWays =
    "Filter follows over 1,000,000 paths at once. Narrow the path.";
constexpr const char* kTooDeep = "Filter stops at JSON nested over 10,000 levels deep.";
constexpr const char* kUnsupported =
    "The whole body takes names, wildcards, indices, slices and \"..\"; filter expressions and "
    "negative positions work on the first 2 MiB only";
constexpr std::int64_t kLargestIndex = (std::int64_t{1} << 53) - 1;
constexpr std::size_t kLongestKey = 64 * 1024;
constexpr std::size_t kBlockBytes = 1 << 20;
// Matching may take this many steps, and this many more for each byte read.
constexpr std::int64_t kFilterSteps = 10'000'000;
constexpr std::int64_t kFilterStepsPerByte = 16;
constexpr std::size_t kFilterDepthLimit = 10'000;
constexpr std::size_t kFilterLiveWays = 1'000'000;

// The defaults describe a wildcard, and also a slice with nothing given: from 0, without an end,
// by 1. An index uses only start. QueryReader lets no negative number through to these fields.
struct Selector {
  enum class Kind { Name, Wildcard, Index, Slice } kind = Kind::Wildcard;
  std::string name;
  std::int64_t start = 0;
  std::int64_t end = std::numeric_limits<std::int64_t>::max();
  std::int64_t step = 1;
};

// Holds at least one selector once read. Selectors are applied independently, so $[0,0] finds the
// first element twice.
struct Segment {
  bool descendant = false;
  std::vector<Selector> selectors;
};

// Reads the escapes of a JSON or JSONPath string from `text` at `at` (just
// past the backslash) into `out`; false when they are not well formed.
bool readEscape(std::string_view text, std::size_t& at, std::string& out) {
  if (at >= text.size()) return false;
  char c = text[at++];
  switch (c) {
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case '/':
    case '\\':
    case '"':
    case '\'':
      out.push_back(c);
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  auto four = [&](std::uint32_t& code) {
    // `at` moves on only after all four digits have proved good.
    if (at + 4 > text.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hexDigitValue(text[at + i]);
      if (digit < 0) return false;
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    at += 4;
    return true;
  };
  std::uint32_t code;
  if (!four(code)) return false;
  if (code >= 0xD800 && code <= 0xDBFF) {
    std::uint32_t low;
    if (at + 1 >= text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
    at += 2;
    if (!four(low) || low < 0xDC00 || low > 0xDFFF) return false;
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  } else if (code >= 0xDC00 && code <= 0xDFFF) {
    return false;
  }
  appendUtf8(out, static_cast<char32_t>(code));
  return true;
}

// Each method starts reading at at_ and leaves it just past what it took, so the order of calls is
// the grammar. The segments own copies of their names and do not depend on the expression's
// storage.
class QueryReader {
 public:
  explicit QueryReader(std::string_view text) : text_(text) {}

  Expected<std::vector<Segment>> read() {
    if (text_.size() > kFilterExpressionLimit) return fail("Filter exceeds 4096 characters.");
    if (text_.empty() || text_[0] != '$') return fail("Start the JSONPath with $");
    at_ = 1;
    std::vector<Segment> segments;
    while (true) {
      skipBlank();
      // "$" alone ends here with no segments, which makes the root value itself the match.
      if (at_ >= text_.size()) return segments;
      Segment segment;
      // Has to be tested before the single dot, or "$..a" would be read as a dot without a name.
      if (text_.substr(at_, 2) == "..") {
        at_ += 2;
        segment.descendant = true;
        if (peek() == '[') {
          TRY(bracketed(segment));
        } else {
          TRY(dotted(segment));
        }
      } else if (peek() == '.') {
        ++at_;
        TRY(dotted(segment));
      } else if (peek() == '[') {
        TRY(bracketed(segment));
      } else {
        return fail(fault("expected \".\" or \"[\""));
      }
      segments.push_back(std::move(segment));
    }
  }

 private:
  // The end of the text looks like a NUL, which no rule accepts, so callers get their usual fault
  // without a bounds check of their own.
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void skipBlank() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  Error fault(std::string_view what) const {
    return Error("Invalid JSONPath at character " + std::to_string(at_ + 1) + ": " +
                 std::string(what));
  }
  // Bytes from 0x80 count as letters, so names in UTF-8 work without quotes.
  static bool nameFirst(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  }

  Expected<void> dotted(Segment& segment) {
    if (peek() == '*') {
      ++at_;
      // An empty initializer is a wildcard by Selector's defaults.
      segment.selectors.push_back({});
      return {};
    }
    if (!nameFirst(peek())) return fail(fault("expected a name or *"));
    std::size_t from = at_;
    while (at_ < text_.size() &&
           (nameFirst(text_[at_]) || (text_[at_] >= '0' && text_[at_] <= '9'))) {
      ++at_;
    }
    segment.selectors.push_back(
        {Selector::Kind::Name, std::string(text_.substr(from, at_ - from))});
    return {};
  }

  Expected<void> bracketed(Segment& segment) {
    ++at_;  // '['
    while (true) {
      skipBlank();
      // Every round demands a selector, so "[]" and "[1,]" fail inside selector().
      segment.selectors.push_back(TRY(selector()));
      skipBlank();
      if (peek() == ',') {
        ++at_;
      } else if (peek() == ']') {
        ++at_;
        return {};
      } else {
        return fail(fault("expected \",\" or \"]\""));
      }
    }
  }

  Expected<Selector> selector() {
    char c = peek();
    if (c == '\'' || c == '"') return Selector{Selector::Kind::Name, TRY(quoted())};
    if (c == '*') {
      ++at_;
      return Selector{};
    }
    if (c == '?') return fail(kUnsupported);
    // A colon may come first because a slice can leave out its start, as in [:3].
    if (c != ':' && c != '-' && !(c >= '0' && c <= '9')) return fail(fault("expected a selector"));
    Selector selector;
    std::optional<std::int64_t> start = TRY(integer());
    skipBlank();
    if (peek() != ':') {
      if (!start) return fail(fault("expected an index"));
      if (*start < 0) return fail(kUnsupported);
      selector.kind = Selector::Kind::Index;
      selector.start = *start;
      return selector;
    }
    ++at_;
    selector.kind = Selector::Kind::Slice;
    skipBlank();
    std::optional<std::int64_t> end = TRY(integer());
    skipBlank();
    std::optional<std::int64_t> step;
    if (peek() == ':') {
      ++at_;
      skipBlank();
      step = TRY(integer());
    }
    // Omitted parts take values that pass this test. Negative ones would count from the end of the
    // array, whose length is not known while its elements stream past.
    if (start.value_or(0) < 0 || end.value_or(0) < 0 || step.value_or(1) < 0) {
      return fail(kUnsupported);
    }
    selector.start = start.value_or(0);
    if (end) selector.end = *end;
    // A step of 0 is accepted and selects nothing; selects() tests for it before it divides.
    selector.step = step.value_or(1);
    return selector;
  }

  // Returns an empty optional, not an error, when no number stands here, so slices can omit their
  // parts. `digits` differs from `from` exactly when a minus was read.
  Expected<std::optional<std::int64_t>> integer() {
    std::size_t from = at_;
    if (peek() == '-') ++at_;
    std::size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    if (at_ == digits) {
      if (at_ != from) return fail(fault("expected a digit"));
      return std::optional<std::int64_t>();
    }
    std::string_view number = text_.substr(digits, at_ - digits);
    // Refuses 01 as well as -0.
    if ((number.size() > 1 && number[0] == '0') || (number == "0" && digits != from)) {
      return fail(fault("integers do not start with 0"));
    }
    // Sixteen digits fit in 64 bits, so stoll cannot throw; the exact limit is tested after it.
    if (number.size() > 16) return fail(fault("the integer is too large"));
    std::int64_t value = std::stoll(std::string(number));
    if (value > kLargestIndex) return fail(fault("the integer is too large"));
    return std::optional<std::int64_t>(digits != from ? -value : value);
  }

  Expected<std::string> quoted() {
    char quote = text_[at_++];
    std::string out;
    while (true) {
      if (at_ >= text_.size()) return fail(fault("the string is not closed"));
      char c = text_[at_];
      if (c == quote) {
        ++at_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail(fault("control character in a string"));
      ++at_;
      if (c == '\\') {
        if (!readEscape(text_, at_, out)) return fail(fault("bad escape"));
      } else {
        out.push_back(c);
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Where a node found stands in the result: for each segment, the node the
// selector was applied to (0 for a child segment), the selector's place and
// the child's. Sorting by it gives the order the RFC's nodelists have.
using SortKey = std::vector<std::array<std::int64_t, 3>>;

// The ways a value was reached that wait for the same segment. All of them
// take the same selectors, so a child is matched once per group, not once
// per way.
struct Group {
  std::uint32_t segment;
  std::vector<SortKey> keys;
};

// A range of bytes in the body with `end` exclusive; `end` stays -1 until the value closes.
struct Found {
  SortKey key;
  std::int64_t start;
  std::int64_t end = -1;
};

class Evaluator {
 public:
  Evaluator(const CallContext& call, const std::vector<Segment>& segments)
      : call_(call), segments_(segments) {}

  // The next bytes of the body, from `offset`.
  Expected<void> take(std::string_view bytes, std::int64_t offset) {
    budget_ =
        kFilterSteps + kFilterStepsPerByte * (offset + static_cast<std::int64_t>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      std::int64_t at = offset + static_cast<std::int64_t>(i);
      if (inString_) {
        // Runs of plain characters go in one step.
        std::size_t from = i;
        while (i < bytes.size()) {
          if (escaped_) {
            escaped_ = false;
            ++i;
            continue;
          }
          i += plainJsonStringBytes(bytes.substr(i));
          if (i == bytes.size() || bytes[i] != '\\') break;
          escaped_ = true;
          ++i;
        }
        if (wantKey_ && key_.size() < kLongestKey) key_.append(bytes.substr(from, i - from));
        if (i == bytes.size()) return {};
        if (static_cast<unsigned char>(bytes[i]) < 0x20) return fail(kNotJson);
        inString_ = false;
        TRY(endString(offset + static_cast<std::int64_t>(i) + 1));
        continue;
      }
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        TRY(endToken(at));
        continue;
      }
      bool structural =
          c == '{' || c == '[' || c == '}' || c == ']' || c == ',' || c == ':' || c == '"';
      if (!structural) {
        if (token_.empty()) {
          if (!valueHere()) return fail(kNotJson);
          TRY(beginValue(at, false));
        }
        if (token_.size() > 4096) return fail(kNotJson);
        token_.push_back(c);
        continue;
      }
      TRY(endToken(at));
      TRY(structure(c, at));
    }
    return {};
  }

  Expected<std::vector<Found>> finish(std::int64_t size) {
    // A number at the top level has no following character to end it, so the end of the body does.
    TRY(endToken(size));
    if (inString_ || !stack_.empty() || !rootDone_) return fail(kNotJson);
    // Values are found in body order, which is not the order of the result. For $['b','a'] on
    // {"a":1,"b":2} the keys are {0,1,5} and {0,0,11}, so 2 comes before 1.
    std::stable_sort(found_.begin(), found_.end(),
                     [](const Found& a, const Found& b) { return a.key < b.key; });
    return std::move(found_);
  }

 private:
  enum class Expect { Value, ValueOrClose, KeyOrClose, Key, Colon, CommaOrClose };
  struct Frame {
    char type;
    std::int64_t start;
    std::int64_t index = 0;
    Expect expect;
    std::vector<Group> groups;  // the ways this value was reached
    std::vector<std::size_t> results;
  };

  bool valueHere() const {
    // A second value at the top level is refused, whether or not the first has ended.
    if (stack_.empty()) return !rootDone_ && !rootStarted_;
    Expect e = stack_.back().expect;
    return e == Expect::Value || e == Expect::ValueOrClose;
  }

  bool descends(const Frame& frame) const {
    return std::ranges::any_of(frame.groups,
                               [&](const Group& g) { return segments_[g.segment].descendant; });
  }

  // Matching work is bounded by the body's size, and the call is looked
  // at every few thousand steps, so no query keeps it busy past cancel.
  Expected<void> spend(std::int64_t steps) {
    steps_ += steps;
    if (steps_ > budget_) return fail(kTooManySteps);
    if ((steps_ & 0xfff) < steps) {
      if (auto error = call_.error()) return fail(*error);
    }
    return {};
  }

  Expected<void> structure(char c, std::int64_t at) {
    switch (c) {
      case '{':
      case '[': {
        if (!valueHere()) return fail(kNotJson);
        if (stack_.size() >= kFilterDepthLimit) return fail(kTooDeep);
        TRY(beginValue(at, true));
        Frame frame{c,
                    at,
                    0,
                    c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose,
                    std::move(groups_),
                    std::move(results_)};
        groups_.clear();
        results_.clear();
        if (descends(frame)) descending_.push_back(stack_.size());
        stack_.push_back(std::move(frame));
        return {};
      }
      case '}':
      case ']': {
        if (stack_.empty()) return fail(kNotJson);
        Frame& frame = stack_.back();
        bool closes = frame.type == (c == '}' ? '{' : '[') &&
                      (frame.expect == Expect::CommaOrClose || frame.expect == Expect::KeyOrClose ||
                       frame.expect == Expect::ValueOrClose);
        if (!closes) return fail(kNotJson);
        results_ = std::move(frame.results);
        for (const Group& group : frame.groups) live_ -= group.keys.size();
        if (!descending_.empty() && descending_.back() == stack_.size() - 1) descending_.pop_back();
        stack_.pop_back();
        return endValue(at + 1);
      }
      case ',': {
        if (stack_.empty() || stack_.back().expect != Expect::CommaOrClose) return fail(kNotJson);
        Frame& frame = stack_.back();
        frame.expect = frame.type == '{' ? Expect::Key : Expect::Value;
        if (frame.type == '[') ++frame.index;
        return {};
      }
      case ':':
        if (stack_.empty() || stack_.back().expect != Expect::Colon) return fail(kNotJson);
        stack_.back().expect = Expect::Value;
        return {};
      default:  // '"'
        inString_ = true;
        if (!stack_.empty() &&
            (stack_.back().expect == Expect::Key || stack_.back().expect == Expect::KeyOrClose)) {
          // The name matters when some query may select a member by it.
          wantKey_ = !stack_.back().groups.empty() || !descending_.empty();
          readingKey_ = true;
          key_.clear();
          return {};
        }
        if (!valueHere()) return fail(kNotJson);
        readingKey_ = false;
        wantKey_ = false;
        return beginValue(at, false);
    }
  }

  Expected<void> endString(std::int64_t after) {
    if (readingKey_) {
      readingKey_ = false;
      stack_.back().expect = Expect::Colon;
      if (wantKey_) {
        std::string raw = std::move(key_);
        key_.clear();
        // Such a name may be cut short, so it is not decoded and matches no name selector;
        // wildcards still select its value.
        keyTooLong_ = raw.size() >= kLongestKey;
        std::size_t at = 0;
        while (at < raw.size() && !keyTooLong_) {
          char c = raw[at++];
          if (c != '\\') {
            key_.push_back(c);
          } else if (!readEscape(raw, at, key_)) {
            return fail(kNotJson);
          }
        }
      }
      return {};
    }
    return endValue(after);
  }

  Expected<void> endToken(std::int64_t at) {
    if (token_.empty()) return {};
    // take gathers these characters without judging them, so "tru" or "01" is caught here.
    if (!isJsonScalar(token_)) return fail(kNotJson);
    token_.clear();
    return endValue(at);
  }

  // The selectors of `group`'s segment applied to the value starting at
  // `at` in the innermost open value; the ways on are added to groups_.
  Expected<void> apply(const Group& group, std::int64_t at, bool container) {
    const Frame& parent = stack_.back();
    const Segment& segment = segments_[group.segment];
    std::uint32_t next = group.segment + 1;
    bool last = next == segments_.size();
    // A scalar has no children for the rest of the query to reach.
    if (!last && !container) return {};
    for (std::size_t s = 0; s < segment.selectors.size(); ++s) {
      TRY(spend(1));
      if (!selects(segment.selectors[s], parent)) continue;
      TRY(spend(static_cast<std::int64_t>(group.keys.size())));
      std::array<std::int64_t, 3> step{segment.descendant ? parent.start : 0,
                                       static_cast<std::int64_t>(s), at};
      for (const SortKey& key : group.keys) {
        SortKey longer;
        longer.reserve(key.size() + 1);
        longer = key;
        longer.push_back(step);
        TRY(reach(next, std::move(longer), at));
      }
    }
    return {};
  }

  Expected<void> reach(std::uint32_t segment, SortKey key, std::int64_t at) {
    if (segment == segments_.size()) {
      if (found_.size() >= kFilterMatchLimit) return fail(kTooMany);
      results_.push_back(found_.size());
      found_.push_back({std::move(key), at});
      return {};
    }
    auto group = std::ranges::find(groups_, segment, &Group::segment);
    if (group == groups_.end()) group = groups_.insert(groups_.end(), Group{segment, {}});
    if (++reached_ > kFilterMatchLimit) return fail(kTooMany);
    if (++live_ > kFilterLiveWays) return fail(kTooManyWays);
    group->keys.push_back(std::move(key));
    return {};
  }

  // A value starts at `at`: which queries reach it, and whether it is found.
  Expected<void> beginValue(std::int64_t at, bool container) {
    groups_.clear();
    results_.clear();
    reached_ = 0;
    if (stack_.empty()) {
      rootStarted_ = true;
      if (segments_.empty() || container) TRY(reach(0, {}, at));
      return {};
    }
    // The groups of the parent, and the descendant groups of every value
    // around it, which reach all values beneath them.
    const Frame& parent = stack_.back();
    for (const Group& group : parent.groups) TRY(apply(group, at, container));
    for (std::size_t frame : descending_) {
      if (frame == stack_.size() - 1) continue;
      for (const Group& group : stack_[frame].groups) {
        if (segments_[group.segment].descendant) TRY(apply(group, at, container));
      }
    }
    return {};
  }

  bool selects(const Selector& selector, const Frame& parent) const {
    using Kind = Selector::Kind;
    if (selector.kind == Kind::Wildcard) return true;
    if (parent.type == '{')
      return selector.kind == Kind::Name && !keyTooLong_ && selector.name == key_;
    std::int64_t i = parent.index;
    if (selector.kind == Kind::Index) return i == selector.start;
    // The slice 1:8:3 takes the elements 1, 4 and 7. A name selector ends up here for an array and
    // gives false.
    return selector.kind == Kind::Slice && selector.step > 0 && i >= selector.start &&
           i < selector.end && (i - selector.start) % selector.step == 0;
  }

  Expected<void> endValue(std::int64_t after) {
    for (std::size_t result : results_) {
      found_[result].end = after;
      // Counts what the match adds to the result, with one byte for its comma or bracket. Nested
      // matches, as from $..*, are counted in full each time because each is copied out.
      bytes_ += static_cast<std::size_t>(after - found_[result].start) + 1;
      if (bytes_ > kFilterResultBytes) return fail(kTooMany);
    }
    results_.clear();
    if (stack_.empty()) {
      rootDone_ = true;
    } else {
      stack_.back().expect = Expect::CommaOrClose;
    }
    return {};
  }

  const CallContext& call_;
  const std::vector<Segment>& segments_;
  std::vector<Frame> stack_;
  // The places in stack_ of the values that hold descendant groups.
  std::vector<std::size_t> descending_;
  std::vector<Found> found_;
  std::size_t bytes_ = 0;
  std::int64_t steps_ = 0;
  std::int64_t budget_ = kFilterSteps;
  // The value being read: the queries that reach it, and its finds.
  std::vector<Group> groups_;
  std::size_t reached_ = 0;
  std::size_t live_ = 0;  // ways kept in groups, in the open values and the one being read
  std::vector<std::size_t> results_;
  std::string token_;
  bool inString_ = false;
  bool escaped_ = false;
  bool readingKey_ = false;
  bool wantKey_ = false;
  std::string key_;  // the last member name, decoded
  bool keyTooLong_ = false;
  bool rootStarted_ = false;
  bool rootDone_ = false;
};

}  // namespace

// Follows the JSON grammar for true, false, null and numbers; a quoted string gives false.
bool isJsonScalar(std::string_view text) {
  if (text == "true" || text == "false" || text == "null") return true;
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  // A leading zero stands alone: for "01" the reading stops after the 0, and the final comparison
  // fails.
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < text.size() && text[i] == '.' && (++i, !digits())) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

Expected<FilterResult> filterBody(const CallContext& call, const HeldResponse& held,
                                  std::string_view expression) {
  std::vector<Segment> segments = TRY(QueryReader(expression).read());
  Evaluator evaluator(call, segments);
  std::string block(kBlockBytes, '\0');
  std::int64_t offset = 0;
  while (offset < held.size()) {
    if (auto error = call.error()) return fail(*error);
    auto got = static_cast<std::size_t>(
        std::min<std::int64_t>(held.size() - offset, static_cast<std::int64_t>(block.size())));
    TRY(held.readExactly(offset, std::span(block).first(got)));
    TRY(evaluator.take(std::string_view(block).substr(0, got), offset));
    offset += static_cast<std::int64_t>(got);
  }
  std::vector<Found> found = TRY(evaluator.finish(held.size()));
  FilterResult result;
  result.Count = static_cast<std::int64_t>(found.size());
  result.Text = "[";
  for (const Found& node : found) {
    if (result.Text.size() > 1) result.Text.push_back(',');
    std::size_t at = result.Text.size();
    result.Text.resize(at + static_cast<std::size_t>(node.end - node.start));
    TRY(held.readExactly(node.start, std::span(result.Text).subspan(at)));
  }
  result.Text.push_back(']');
  return result;
}

}  // namespace vantrel

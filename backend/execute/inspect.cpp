#include "execute/inspect.hpp"

#include <gumbo.h>

#include <array>
#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "execute/capture.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

class LinkCollector {
 public:
  // The base is the final URL without its query and fragment.
  LinkCollector(Result& result, std::string_view url)
      : result_(result), base_(url.substr(0, url.find_first_of("?#"))) {}

  bool full() const { return result_.Links && result_.Links->size() >= kMaxLinks; }

  void offer(std::string_view candidate) {
    candidate = trimSpace(candidate);
    if (candidate.empty() || candidate.starts_with('#') || candidate.size() > 8192) return;
    if (full() || candidate.find_first_of("\\\r\n\t") != std::string_view::npos) return;
    // curl reads "http:///x" as host "x"; an absolute candidate is judged as written.
    if (candidate.find("://") != std::string_view::npos) {
      auto absolute = parseUrl(candidate);
      if (absolute && (absolute->host.empty() || absolute->hasUserInfo)) return;
    }
    auto resolved = resolveReference(base_, candidate);
    if (!resolved || resolved->hasUserInfo || resolved->host.empty()) return;
    if (resolved->scheme != "http" && resolved->scheme != "https") return;
    if (!seen_.insert(resolved->url).second) return;
    if (!result_.Links) result_.Links.emplace();
    result_.Links->push_back(std::move(resolved->url));
  }

 private:
  Result& result_;
  std::string base_;
  std::set<std::string> seen_;
};

// Whether the text between a string token's quotes is a JSON string: no
// control character, only JSON's escapes, and UTF-8 throughout.
bool isStringContent(std::string_view raw) {
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  bool ascii = true;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20) return false;
    ascii = ascii && c < 0x80;
    if (c != '\\') continue;
    if (++i == raw.size()) return false;
    if (raw[i] == 'u') {
      if (raw.size() - i <= 4 || !hex(raw[i + 1]) || !hex(raw[i + 2]) || !hex(raw[i + 3]) ||
          !hex(raw[i + 4]))
        return false;
      i += 4;
    } else {
      switch (raw[i]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        default:
          return false;
      }
    }
  }
  return ascii || isValidUtf8(raw);
}

// The bytes between JSON tokens (white space and structure), and those
// that end a literal (the same but for the opening brackets), looked up
// rather than compared one by one.
struct JsonBytes {
  std::array<bool, 256> between{};
  std::array<bool, 256> endsLiteral{};
  constexpr JsonBytes() {
    for (unsigned char c : std::string_view(" \t\r\n,]}:")) between[c] = endsLiteral[c] = true;
    between['{'] = between['['] = true;
  }
};
constexpr JsonBytes kJsonBytes;

// Reads JSON tokens until a syntax error, the end, or a full collector;
// every string token that looks like a URL or a path is a candidate. Only
// such a token is decoded: the rest are checked where they stand.
void offerJsonStrings(std::string_view json, LinkCollector& links) {
  std::size_t i = 0;
  auto isLinkLike = [](std::string_view text) {
    return text.starts_with("http://") || text.starts_with("https://") || text.starts_with("/") ||
           text.starts_with("./") || text.starts_with("../");
  };
  while (i < json.size() && !links.full()) {
    char c = json[i];
    if (kJsonBytes.between[static_cast<unsigned char>(c)]) {
      ++i;
      continue;
    }
    if (c == '"') {
      // Runs of plain bytes up to the closing quote; an escape is stepped
      // over and checked with the rest below, a control character ends it.
      std::size_t end = i + 1;
      bool escaped = false;
      bool ascii = true;
      // Most strings are short and plain: byte by byte first.
      while (end < json.size()) {
        auto b = static_cast<unsigned char>(json[end]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++end;
      }
      while (end >= json.size() || json[end] != '"') {
        ascii = false;
        end += plainJsonStringBytes(json.substr(std::min(end, json.size())));
        if (end >= json.size() || static_cast<unsigned char>(json[end]) < 0x20) return;
        if (json[end] == '"') break;
        escaped = true;
        end += 2;
        if (end > json.size()) return;
      }
      std::string_view raw = json.substr(i + 1, end - i - 1);
      // Decoded, a string starts with its first character, or with what an
      // escape there stands for.
      char first = raw.empty() ? '\0' : raw[0];
      bool candidate = first == 'h' || first == '/' || first == '.' || first == '\\';
      if (candidate) {
        auto text = fromJson<std::string>(json.substr(i, end - i + 1));
        if (!text) return;
        if (isLinkLike(*text)) links.offer(*text);
      } else if (escaped ? !isStringContent(raw) : !ascii && !isValidUtf8(raw)) {
        return;
      }
      i = end + 1;
      continue;
    }
    std::size_t end = i;
    while (end < json.size() && !kJsonBytes.endsLiteral[static_cast<unsigned char>(json[end])]) {
      ++end;
    }
    std::string_view literal = json.substr(i, end - i);
    bool number =
        !literal.empty() && (literal[0] == '-' || (literal[0] >= '0' && literal[0] <= '9'));
    if (literal != "true" && literal != "false" && literal != "null" && !number) return;
    i = end;
  }
}

bool isKept(std::string_view name) {
  static const std::set<std::string_view> kept = {
      "b",     "i",     "p",      "s",       "em",      "dl",        "dt",   "dd",    "li",
      "ol",    "ul",    "tr",     "td",      "th",      "h1",        "h2",   "h3",    "h4",
      "h5",    "h6",    "div",    "pre",     "sub",     "sup",       "code", "small", "table",
      "thead", "tbody", "strong", "article", "section", "blockquote"};
  return kept.contains(name);
}

bool isDropped(std::string_view name) {
  static const std::set<std::string_view> dropped = {"svg",    "head",     "math",    "audio",
                                                     "style",  "video",    "script",  "iframe",
                                                     "object", "noscript", "template"};
  return dropped.contains(name);
}

std::string_view tagName(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece original = element.original_tag;
  gumbo_tag_from_original_text(&original);
  return {original.data, original.length};
}

bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() &&
         equalsIgnoringAsciiCase(text.substr(at, prefix.size()), prefix);
}

// Elements that never hold children or whose end tag may be left out; an
// estimate of nesting depth does not count them.
bool isFlat(std::string_view name) {
  static const std::set<std::string, std::less<>> flat = {
      "area",   "base",     "br",      "col",      "embed",    "hr",   "img",  "input", "link",
      "meta",   "param",    "source",  "track",    "wbr",      "p",    "li",   "dt",    "dd",
      "tr",     "td",       "th",      "option",   "optgroup", "rb",   "rt",   "rp",    "rtc",
      "thead",  "tbody",    "tfoot",   "colgroup", "caption",  "html", "head", "body",  "image",
      "keygen", "basefont", "bgsound", "frame",    "menuitem"};
  return flat.contains(name);
}

// An upper estimate of how deeply the elements of `html` nest, read from
// its tags alone. The parser's scope checks cost time in proportion to the
// depth for every element, so deep documents are refused before parsing.
std::size_t estimatedDepth(std::string_view html) {
  std::size_t depth = 0, deepest = 0;
  std::size_t i = 0;
  auto nameAt = [&](std::size_t at) {
    std::size_t end = at;
    while (end < html.size() && (std::isalnum(static_cast<unsigned char>(html[end])) ||
                                 html[end] == '-' || html[end] == ':')) {
      ++end;
    }
    return toLowerAscii(html.substr(at, end - at));
  };
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (startsWithIgnoringCase(html, i, "<!--")) {
      std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    bool closing = i + 1 < html.size() && html[i + 1] == '/';
    std::size_t at = i + (closing ? 2 : 1);
    if (at >= html.size() || !std::isalpha(static_cast<unsigned char>(html[at]))) {
      ++i;
      continue;
    }
    std::string name = nameAt(at);
    i = at + name.size();
    if (isFlat(name)) continue;
    if (closing) {
      if (depth > 0) --depth;
      continue;
    }
    deepest = std::max(deepest, ++depth);
    // The contents of raw-text elements hold no tags.
    if (name == "script" || name == "style" || name == "textarea" || name == "title" ||
        name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes") {
      std::string end = "</" + name;
      std::size_t found = i;
      while ((found = html.find("</", found)) != std::string_view::npos &&
             !startsWithIgnoringCase(html, found, end)) {
        found += 2;
      }
      if (found == std::string_view::npos) break;
      i = found;
    }
    if (name == "plaintext") break;
  }
  return deepest;
}

// The parser's memory: every block it takes is counted and linked, so that
// a parse that goes over its bounds can be abandoned at once and all of its
// memory freed. The parser is C and keeps no state outside its blocks, so
// jumping out of it from the allocator leaves nothing behind.
class ParserMemory {
 public:
  static constexpr std::size_t kMaxBytes = 256u << 20;

  explicit ParserMemory(const CallContext& context) : context_(context) {}
  ParserMemory(const ParserMemory&) = delete;
  ParserMemory& operator=(const ParserMemory&) = delete;
  ~ParserMemory() {
    while (head_ != nullptr) std::free(std::exchange(head_, head_->next));
  }

  static void* allocate(void* user, std::size_t size) {
    auto& memory = *static_cast<ParserMemory*>(user);
    memory.live_ += size;
    bool stop = memory.live_ > kMaxBytes;
    // The clock and the cancel flag are read every few hundred blocks.
    if (!stop && ++memory.count_ % 256 == 0) stop = memory.context_.error().has_value();
    void* raw = stop ? nullptr : std::malloc(sizeof(Block) + size);
    if (raw == nullptr) std::longjmp(memory.abandon_, 1);
    auto* block = new (raw) Block{nullptr, memory.head_, size};
    if (memory.head_ != nullptr) memory.head_->previous = block;
    memory.head_ = block;
    return block + 1;
  }

  static void release(void* user, void* pointer) {
    if (pointer == nullptr) return;
    auto& memory = *static_cast<ParserMemory*>(user);
    Block* block = static_cast<Block*>(pointer) - 1;
    memory.live_ -= block->size;
    (block->previous != nullptr ? block->previous->next : memory.head_) = block->next;
    if (block->next != nullptr) block->next->previous = block->previous;
    std::free(block);
  }

  // Parses `html`; nothing when the parse went over its bounds.
  GumboOutput* parse(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParserMemory::allocate;
    options.deallocator = &ParserMemory::release;
    options.userdata = this;
    if (setjmp(abandon_) != 0) return nullptr;
    return gumbo_parse_with_options(&options, html.data(), html.size());
  }

 private:
  struct alignas(std::max_align_t) Block {
    Block* previous;
    Block* next;
    std::size_t size;
  };

  const CallContext& context_;
  std::jmp_buf abandon_;
  Block* head_ = nullptr;
  std::size_t live_ = 0;
  std::size_t count_ = 0;
};

// Writes the tree depth first with a stack of its own, so that no document
// can exhaust the thread's stack.
void writeTree(const GumboNode* root, std::string& out,
               const std::function<void(std::string_view)>& onLink) {
  struct Frame {
    const GumboVector* children;
    unsigned next;
    std::string written;  // the tag written for this element, if any
  };
  std::vector<Frame> stack;
  stack.push_back({&root->v.document.children, 0, ""});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.children->length) {
      if (!frame.written.empty()) out += "</" + frame.written + ">";
      stack.pop_back();
      continue;
    }
    const auto* node = static_cast<const GumboNode*>(frame.children->data[frame.next++]);
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        appendMarkupEscaped(out, node->v.text.text);
        continue;
      case GUMBO_NODE_ELEMENT:
        break;
      default:  // comments, templates
        continue;
    }
    const GumboElement& element = node->v.element;
    std::string name = toLowerAscii(tagName(element));
    if (isDropped(name)) continue;
    if (name == "br" || name == "hr") {
      out += "<" + name + ">";
      continue;
    }
    std::string written;
    if (name == "a") {
      written = "u";
      if (const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href")) {
        onLink(href->value);
      }
    } else if (isKept(name)) {
      written = name;
    }
    if (!written.empty()) out += "<" + written + ">";
    stack.push_back({&element.children, 0, std::move(written)});
  }
}

}  // namespace

std::string sanitiseHtml(std::string_view html, const CallContext& context,
                         const std::function<void(std::string_view)>& onLink) {
  if (estimatedDepth(html) > kMaxHtmlDepth) return {};
  ParserMemory memory(context);
  GumboOutput* document = memory.parse(html);
  if (document == nullptr) return {};
  // A document abandoned while parsing offers no links; once parsed, the
  // tree is written whole.
  std::string out;
  writeTree(document->document, out, onLink);
  // The memory goes with `memory`; the tree needs no walk to free it.
  return out;
}

void inspect(Result& result, const HttpHeaders& headers, std::string_view url,
             const CallContext& context) {
  LinkCollector links(result, url);
  for (const HttpHeader& header : headers.all()) {
    if (header.name == "Location") {
      links.offer(header.value);
      break;
    }
  }
  for (const HttpHeader& header : headers.all()) {
    if (header.name != "Link") continue;
    std::string_view value = header.value;
    for (std::size_t open = value.find('<'); open != std::string_view::npos;
         open = value.find('<', open + 1)) {
      std::size_t close = value.find('>', open);
      if (close == std::string_view::npos) break;
      links.offer(value.substr(open + 1, close - open - 1));
    }
  }
  bool readable = !result.Binary && !result.Truncated;
  std::string mediaType = mediaTypeOf(headers.get("Content-Type").value_or(""));
  if (readable && (mediaType == "application/json" || mediaType.ends_with("+json") ||
                   isValidJson(result.Body))) {
    offerJsonStrings(result.Body, links);
  }
  if (readable && mediaType == "text/html") {
    result.HTML =
        sanitiseHtml(result.Body, context, [&](std::string_view href) { links.offer(href); });
  }
}

}  // namespace vantrel

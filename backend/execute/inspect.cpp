#include "execute/inspect.hpp"

#include <curl/curl.h>
#include <gumbo.h>

#include <memory>
#include <set>
#include <string>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "execute/capture.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

class LinkCollector {
 public:
  LinkCollector(Result& result, std::string_view url) : result_(result) {
    // The base is the final URL without its query and fragment.
    std::string_view base = url.substr(0, url.find_first_of("?#"));
    base_.reset(curl_url());
    if (curl_url_set(base_.get(), CURLUPART_URL, std::string(base).c_str(),
                     CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
      base_.reset();
    }
  }

  bool full() const { return result_.Links && result_.Links->size() >= kMaxLinks; }

  void offer(std::string_view candidate) {
    candidate = trimSpace(candidate);
    if (candidate.empty() || candidate.starts_with('#') || candidate.size() > 8192) return;
    if (full() || candidate.find_first_of("\\\r\n\t") != std::string_view::npos) return;
    if (!base_) return;
    // curl reads "http:///x" as host "x"; an absolute candidate is judged as written.
    if (candidate.find("://") != std::string_view::npos) {
      auto absolute = parseUrl(candidate);
      if (absolute && (absolute->host.empty() || absolute->hasUserInfo)) return;
    }
    CurlUrl url(curl_url_dup(base_.get()));
    if (curl_url_set(url.get(), CURLUPART_URL, std::string(candidate).c_str(),
                     CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
      return;
    }
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
      char* text = nullptr;
      if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
      }
      std::string value(text);
      curl_free(text);
      return value;
    };
    if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD)) return;
    auto host = part(CURLUPART_HOST);
    std::string scheme = toLowerAscii(part(CURLUPART_SCHEME).value_or(""));
    if (!host || host->empty() || (scheme != "http" && scheme != "https")) return;
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    auto text = part(CURLUPART_URL);
    if (!text || !seen_.insert(*text).second) return;
    if (!result_.Links) result_.Links.emplace();
    result_.Links->push_back(std::move(*text));
  }

 private:
  Result& result_;
  CurlUrl base_;
  std::set<std::string> seen_;
};

// Reads JSON tokens until a syntax error, the end, or a full collector;
// every string token that looks like a URL or a path is a candidate.
void offerJsonStrings(std::string_view json, LinkCollector& links) {
  std::size_t i = 0;
  auto isLinkLike = [](std::string_view text) {
    return text.starts_with("http://") || text.starts_with("https://") || text.starts_with("/") ||
           text.starts_with("./") || text.starts_with("../");
  };
  while (i < json.size() && !links.full()) {
    char c = json[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '{' || c == '}' || c == '[' ||
        c == ']' || c == ':' || c == ',') {
      ++i;
      continue;
    }
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
      if (end >= json.size()) return;
      auto text = fromJson<std::string>(json.substr(i, end - i + 1));
      if (!text) return;
      if (isLinkLike(*text)) links.offer(*text);
      i = end + 1;
      continue;
    }
    std::size_t end = i;
    while (end < json.size() &&
           std::string_view(" \t\r\n,]}:").find(json[end]) == std::string_view::npos)
      ++end;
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

void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out.push_back(c);
    }
  }
}

std::string_view tagName(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece original = element.original_tag;
  gumbo_tag_from_original_text(&original);
  return {original.data, original.length};
}

void writeNode(const GumboNode* node, std::string& out, LinkCollector& links) {
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      appendEscaped(out, node->v.text.text);
      return;
    case GUMBO_NODE_COMMENT:
      return;
    case GUMBO_NODE_DOCUMENT:
      for (unsigned i = 0; i < node->v.document.children.length; ++i) {
        writeNode(static_cast<const GumboNode*>(node->v.document.children.data[i]), out, links);
      }
      return;
    case GUMBO_NODE_TEMPLATE:
      return;
    case GUMBO_NODE_ELEMENT:
      break;
  }
  const GumboElement& element = node->v.element;
  std::string name = toLowerAscii(tagName(element));
  if (isDropped(name)) return;
  if (name == "br" || name == "hr") {
    out += "<" + name + ">";
    return;
  }
  std::string written;
  if (name == "a") {
    written = "u";
    if (const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href")) {
      links.offer(href->value);
    }
  } else if (isKept(name)) {
    written = name;
  }
  if (!written.empty()) out += "<" + written + ">";
  for (unsigned i = 0; i < element.children.length; ++i) {
    writeNode(static_cast<const GumboNode*>(element.children.data[i]), out, links);
  }
  if (!written.empty()) out += "</" + written + ">";
}

}  // namespace

void inspect(Result& result, const HttpHeaders& headers, std::string_view url) {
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
    GumboOutput* document =
        gumbo_parse_with_options(&kGumboDefaultOptions, result.Body.data(), result.Body.size());
    if (document != nullptr) {
      writeNode(document->document, result.HTML, links);
      gumbo_destroy_output(&kGumboDefaultOptions, document);
    }
  }
}

}  // namespace vantrel

#include "prepare/url.hpp"

#include <curl/curl.h>

#include <memory>
#include <vector>

#include "core/patterns.hpp"
#include "core/text.hpp"
#include "prepare/keychain.hpp"

namespace vantrel {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Passing '%' as space selects "%20"; another character is written for the space itself. Bytes are
// escaped one by one, so "/" (0x2F) becomes "%2F" and a two-byte UTF-8 letter becomes two escapes.
// The unsigned type keeps the table index within 0 to 15 for bytes above 0x7F.
template <class Keep>
std::string percentEscape(std::string_view text, char space, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && space != '%') {
      out.push_back(space);
    } else if (c == ' ') {
      out += "%20";
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0xf]);
    }
  }
  return out;
}

// Spaces are allowed so that a value with one reaches the check for a
// usable URL rather than a parse error; they are escaped when sent.
constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// curl allocates the text it returns, so it is copied and then released with curl_free. A part
// that is absent comes back as an empty string.
std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

// The authority as written: after "://" up to the first "/", "?" or "#".
std::string_view authorityOf(std::string_view text) {
  std::size_t start = text.find("://");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start + 3);
  return text.substr(0, text.find_first_of("/?#"));
}

// Literal text keeps the escapes it already has and only its spaces change, while an expanded
// value is escaped in full. With term set to "a b&c", "q=x y&r={{term}}" becomes
// "q=x%20y&r=a+b%26c", so the "&" in the value cannot start another parameter.
Expected<std::string> expandQuery(std::string_view query, const Values& values) {
  // Without a possible reference the pointer stays null, the loop is skipped and the whole query
  // is treated as literal.
  const RE2* reference = referencesMayStart(query) ? &patterns().escapableReference.re() : nullptr;
  std::string out;
  re2::StringPiece input(query.data(), query.size());
  re2::StringPiece match[2];
  std::size_t position = 0;
  std::optional<Error> lastError;
  auto appendLiteral = [&](std::string_view literal) {
    for (char c : literal) {
      if (c == ' ') {
        out += "%20";
      } else {
        out.push_back(c);
      }
    }
  };
  while (reference && position < query.size() &&
         reference->Match(input, position, query.size(), RE2::UNANCHORED, match, 2)) {
    // The match points into the query's own buffer, so the difference is the offset of the match.
    std::size_t start = match[0].data() - query.data();
    appendLiteral(query.substr(position, start - position));
    position = start + match[0].size();
    auto expanded = expand(std::string_view(match[0].data(), match[0].size()), values);
    if (!expanded) {
      // The loop goes on after a failure, so with several bad references the last one is reported.
      lastError = expanded.error();
      continue;
    }
    out += escapeQueryComponent(*expanded);
  }
  if (lastError) return fail(*lastError);
  appendLiteral(query.substr(position));
  return out;
}

}  // namespace

std::string escapePathSegment(std::string_view text) {
  return percentEscape(text, '%', [](unsigned char c) {
    return isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
  });
}

std::string escapeQueryComponent(std::string_view text) {
  return percentEscape(text, '+', isUnreserved);
}

std::optional<std::string> queryUnescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // Two digits must follow the "%": "%4" is refused, while "%41" gives 4 << 4 | 1, the letter
      // A.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high << 4 | low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string ParsedUrl::hostWithPort() const { return port.empty() ? host : host + ":" + port; }

std::string ParsedUrl::origin() const {
  std::string http = scheme == "ws" ? "http" : scheme == "wss" ? "https" : scheme;
  return toLowerAscii(http + "://" + hostWithPort());
}

bool ParsedUrl::overHttp() const { return scheme == "http" || scheme == "https" || webSocket(); }

Expected<ParsedUrl> parseUrl(std::string_view text) {
  CurlUrl url(curl_url());
  if (!url) return fail("Out of memory");
  std::string copy(text);
  CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), kUrlFlags);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  ParsedUrl parsed;
  parsed.scheme = toLowerAscii(part(url.get(), CURLUPART_SCHEME));
  parsed.port = part(url.get(), CURLUPART_PORT);
  parsed.path = part(url.get(), CURLUPART_PATH);
  char* query = nullptr;
  if (curl_url_get(url.get(), CURLUPART_QUERY, &query, 0) == CURLUE_OK && query != nullptr) {
    parsed.query = query;
    parsed.hasQuery = true;
    curl_free(query);
  }
  // curl reads "http:///x" as host "x"; the authority as written decides.
  std::string_view authority = authorityOf(text);
  std::size_t at = authority.rfind('@');
  parsed.hasUserInfo = at != std::string_view::npos;
  std::string_view hostAndPort = parsed.hasUserInfo ? authority.substr(at + 1) : authority;
  if (!hostAndPort.empty() && hostAndPort.front() != ':')
    parsed.host = part(url.get(), CURLUPART_HOST);
  return parsed;
}

Expected<ResolvedUrl> resolveReference(std::string_view base, std::string_view reference) {
  CurlUrl url(curl_url());
  if (!url) return fail("Out of memory");
  for (std::string_view text : {base, reference}) {
    CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), kUrlFlags);
    if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  }
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  ResolvedUrl resolved;
  resolved.url = part(url.get(), CURLUPART_URL);
  resolved.scheme = toLowerAscii(part(url.get(), CURLUPART_SCHEME));
  resolved.host = part(url.get(), CURLUPART_HOST);
  resolved.hasUserInfo =
      !part(url.get(), CURLUPART_USER).empty() || !part(url.get(), CURLUPART_PASSWORD).empty();
  return resolved;
}

// A parameter's value is expanded before it is escaped, so a "/" inside it becomes "%2F" and
// cannot add a segment. Its braces are escaped as well, so the later expansion of the joined path
// finds no reference in it.
Expected<std::string> resolveURL(const Values& values, const Request& request) {
  std::string_view text = trimSpace(request.URL);
  text = text.substr(0, text.find('#'));
  std::size_t mark = text.find('?');
  std::string_view base = text.substr(0, mark);
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    std::size_t slash = base.find('/', start);
    pieces.emplace_back(base.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::size_t fixed = base.find("://") != std::string_view::npos ? 3 : 1;
  const Pattern& parameter = patterns().pathParameter;
  for (std::size_t i = fixed; i < pieces.size(); ++i) {
    std::string& piece = pieces[i];
    // A backslash keeps a leading colon literal: "\:id" is sent as ":id".
    if (piece.size() >= 2 && piece.starts_with("\\:")) {
      piece.erase(0, 1);
      continue;
    }
    std::string colonName, braceName;
    if (!piece.starts_with(':') && !piece.starts_with('{')) continue;
    // The whole piece must match, so "{x}y" stays as it is.
    if (!RE2::FullMatch(piece, parameter, &colonName, &braceName)) continue;
    const std::string& name = colonName.empty() ? braceName : colonName;
    const std::string* value = nullptr;
    if (request.Fields && request.Fields->Path) {
      if (auto found = request.Fields->Path->find(name); found != request.Fields->Path->end()) {
        value = &found->second;
      }
    }
    if (value == nullptr || value->empty()) return fail("Enter a value for path parameter " + name);
    std::string expanded = TRY(expand(*value, values));
    // Checked after expansion, because a reference can yield an empty value or dots. Escaping
    // leaves dots alone, and a segment of "." or ".." would be resolved away and change the path.
    if (expanded.empty() || expanded == "." || expanded == "..") {
      return fail("Invalid path parameter " + name);
    }
    piece = escapePathSegment(expanded);
  }
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined.push_back('/');
    joined += pieces[i];
  }
  std::string url = TRY(expand(joined, values));
  // The test is for the mark and not for text after it, so a bare "?" at the end is kept.
  if (mark == std::string_view::npos) return url;
  url.push_back('?');
  url += TRY(expandQuery(text.substr(mark + 1), values));
  return url;
}

Expected<std::string> vaultAccount(std::string_view url, std::string_view environmentName,
                                   std::string_view name) {
  auto parsed = parseUrl(trimSpace(url));
  if (!parsed || parsed->host.empty() || parsed->hasUserInfo || !parsed->overHttp()) {
    return fail("Set a valid HTTP endpoint first");
  }
  if (!RE2::FullMatch(name, patterns().vaultName)) {
    return fail("Choose a variable name starting with a letter or underscore, up to 64 characters");
  }
  return quoteText(environmentName) + " " + parsed->origin() + " " + std::string(name);
}

}  // namespace vantrel

#include "prepare/prepare.hpp"

#include "core/json_reader.hpp"
#include "core/patterns.hpp"
#include "core/text.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

// The views point into text, which must outlive them. Empty text gives one empty line and "a\n"
// gives "a" and "", so there is one line more than there are line breaks.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// Bytes that may not stand in a path as sent are percent-escaped; escapes
// already written stay as they are.
std::string wirePath(std::string_view path) {
  // The percent sign is in the allowed set, so "%20" passes through and is not escaped again to
  // "%2520".
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/%";
  std::string out;
  // The byte is read as unsigned so that the shift and mask below stay within kHex: 0xC3 gives 12
  // and 3, written "%C3".
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

}  // namespace

Expected<std::string> expandHeader(std::string_view line, std::string_view url,
                                   const Environment& environment, Preview preview,
                                   VaultVariables vault, Keychain& keychain) {
  // Most lines refer to nothing, and then the pattern need not compile.
  const RE2* reference = referencesMayStart(line) ? &patterns().vaultReference.re() : nullptr;
  re2::StringPiece input(line.data(), line.size());
  re2::StringPiece match[2];
  std::string out;
  std::size_t position = 0;
  // Each pass expands the plain text between position and the next vault reference, then adds the
  // secret or its mask directly. A secret that itself contains "{{" is therefore not expanded
  // again.
  while (reference && position < line.size() &&
         reference->Match(input, position, line.size(), RE2::UNANCHORED, match, 2)) {
    std::size_t start = match[0].data() - line.data();
    // Any colon earlier in the line places the reference in the value, so in "X-{{vault.k}}: 1"
    // the reference is refused.
    if (line.substr(0, start).find(':') == std::string_view::npos) {
      return fail("Use Keychain variables in header values only");
    }
    out += TRY(expand(line.substr(position, start - position), environment.Values));
    position = start + match[0].size();
    // This comes before the Refused check and the keychain read, so a preview can show a reference
    // even where sending would be refused.
    if (preview == Preview::Yes) {
      out += kRedacted;
      continue;
    }
    if (vault == VaultVariables::Refused) {
      return fail("Enable Keychain variables under Headers for this tab before sending");
    }
    std::string name(match[1].data(), match[1].size());
    // The account depends on the request URL and the environment name as well as the variable
    // name, so a secret stored for one origin is not found for another.
    std::string account = TRY(vaultAccount(url, environment.Name, name));
    auto secret = keychain.read(kVariablesService, account);
    // A failed read and an empty secret give the same message, so a header is not sent with a
    // blank where the secret belongs.
    if (!secret || secret->empty()) {
      return fail("Keychain variable unavailable for this environment and origin");
    }
    out += *secret;
  }
  out += TRY(expand(line.substr(position), environment.Values));
  // The finished line is checked, which covers variables and secrets alike. A line break in either
  // would become an extra header line when buildRequest splits the text.
  if (out.find_first_of("\r\n") != std::string::npos) {
    return fail("Header variables cannot contain line breaks");
  }
  return out;
}

// The request is taken by value, so the caller's own copy keeps its references.
Expected<Request> prepare(const Environment& environment, Preview preview, VaultVariables vault,
                          Request request, Sources sources) {
  std::string url = TRY(resolveURL(environment.Values, request));
  if (!request.Payload || request.Payload->Mode.empty() || request.Payload->Mode == "text") {
    request.Body = TRY(expand(request.Body, environment.Values));
  } else {
    TRY(preparePayload(request, environment.Values, preview, sources.uploads));
  }
  std::string headers;
  bool first = true;
  for (std::string_view line : splitLines(request.Headers)) {
    // Lines ending in CRLF lose the CR here; left in place, it would make expandHeader refuse the
    // line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Blank lines are kept, so the line numbers in buildRequest's errors match the text the user
    // typed.
    if (!first) headers.push_back('\n');
    first = false;
    headers += TRY(expandHeader(line, url, environment, preview, vault, sources.keychain));
  }
  request.URL = std::move(url);
  request.Headers = std::move(headers);
  return request;
}

Expected<HttpRequest> buildRequest(const Request& prepared) {
  if (!isHttpToken(prepared.Method)) {
    return fail("Enter a valid HTTP method");
  }
  auto url = parseUrl(trimSpace(prepared.URL));
  // ws:// and wss:// open a WebSocket over the same transport.
  if (!url || url->host.empty() || !url->overHttp()) {
    return fail("Enter a complete http:// or https:// URL");
  }
  if (url->hasUserInfo) return fail("Remove credentials from the URL");

  HttpRequest request;
  if (prepared.HTTPVersion == "1.1") {
    request.version = HttpRequest::Version::Http11;
  } else if (prepared.HTTPVersion == "2-prior-knowledge") {
    request.version = HttpRequest::Version::Http2PriorKnowledge;
  } else if (!prepared.HTTPVersion.empty()) {
    return fail("Unknown HTTP version " + prepared.HTTPVersion);
  }
  request.method = prepared.Method;
  request.url = url->scheme + "://" + url->hostWithPort() + wirePath(url->path);
  if (url->hasQuery) request.url += "?" + url->query;
  if (!prepared.Body.empty()) {
    request.contentLength = static_cast<std::int64_t>(prepared.Body.size());
    request.body = prepared.Body;
  }

  int number = 0;
  for (std::string_view line : splitLines(prepared.Headers)) {
    ++number;
    if (trimSpace(line).empty()) continue;
    std::size_t colon = line.find(':');
    std::string name(trimSpace(line.substr(0, colon)));
    if (colon == std::string_view::npos || !isHttpToken(name)) {
      return fail("Expected Name: value on header line " + std::to_string(number));
    }
    std::string lower = toLowerAscii(name);
    if (lower == "host" || lower == "content-length" || lower == "transfer-encoding") {
      return fail(name + " is managed by the HTTP client");
    }
    request.headers.add(name, std::string(trimSpace(line.substr(colon + 1))));
  }
  if (!request.headers.has("Content-Type")) {
    if (std::string type = textType(prepared); !type.empty()) {
      request.headers.set("Content-Type", std::move(type));
    }
  }
  return request;
}

std::string textType(const Request& request) {
  if (request.Payload && request.Payload->Mode == "text") {
    const std::string& format = request.Payload->Format;
    if (format == "raw") return "text/plain";
    if (format == "xml") return "application/xml";
    if (format == "json") return "application/json";
    if (format == "yaml") return "text/yaml";
  }
  // Reached without a text payload or with a format not listed above. Only a body that parses as
  // JSON gets a type: "[1,2]" does, "[1," does not.
  if (!request.Body.empty() && isValidJson(request.Body)) return "application/json";
  return {};
}

}  // namespace vantrel

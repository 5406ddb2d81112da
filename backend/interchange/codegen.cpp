/*
 * Renders a request as HTTPie, Python or JavaScript source text. exportCode first builds the
 * masked curl command, reads it back and gives the resulting request to generateCode. That
 * function turns the header lines into one ordered list of names and raw values, which the chosen
 * language's writer then quotes in its own way. The functions share no state, and what cannot be
 * expressed ends in the kCodeFallback error.
 */
#include "interchange/codegen.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "interchange/curl.hpp"
#include "interchange/json_document.hpp"

namespace vantrel {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A JavaScript object's property names that are array indices come first,
// in ascending order; the others keep the order they were added in.
bool isArrayIndex(std::string_view name) {
  // "0" is an index by itself, while "09" has a leading zero and stays an ordinary name.
  if (name.empty() || (name.size() > 1 && name[0] == '0')) return false;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  // A name such as "10a" stops the parse before its end and is no index. The largest index is
  // 4294967294.
  return error == std::errc() && end == name.data() + name.size() && value < 4294967295u;
}

// The header lines as the page's object of lower-cased names.
Expected<Headers> headerMap(std::string_view headers) {
  Headers map;
  while (!headers.empty()) {
    // The last line may lack a newline, so npos is clamped to the size here and again when the
    // line is removed.
    std::size_t end = std::min(headers.find('\n'), headers.size());
    std::string_view line = headers.substr(0, end);
    headers.remove_prefix(std::min(end + 1, headers.size()));
    if (trimSpace(line).empty()) continue;
    std::size_t colon = line.find(':');
    std::string name = toLowerAscii(trimSpace(line.substr(0, colon)));
    // A line without a colon is kept as a name with an empty value.
    std::string value(colon == std::string_view::npos ? "" : trimSpace(line.substr(colon + 1)));
    // Assigning a text to this name changes no property of a plain object.
    if (name == "__proto__") continue;
    // Names are compared after lower-casing, so "A: 1" and "a: 2" collide and the request is
    // refused rather than one value being dropped.
    if (std::ranges::any_of(map, [&](const auto& entry) { return entry.first == name; })) {
      return fail(kCodeFallback);
    }
    map.emplace_back(std::move(name), std::move(value));
  }
  // The stable form matters for the names that are no index: b, 10, 9, 09 becomes 10, 9, b, 09,
  // and the sort below then touches just the first two.
  auto others = std::stable_partition(map.begin(), map.end(),
                                      [](const auto& entry) { return isArrayIndex(entry.first); });
  // Indices have no leading zeros, so the shorter one is the smaller.
  std::sort(map.begin(), others, [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
  });
  return map;
}

// JSON.stringify(members, null, step) of an object whose values are JSON
// text already, opened at `indent` spaces.
std::string object(const Headers& members, int step, int indent = 0) {
  if (members.empty()) return "{}";
  std::string inner(static_cast<std::size_t>(indent + step), ' ');
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Values go in unquoted, which lets an object built earlier be nested as a member.
    out +=
        (i == 0 ? "\n" : ",\n") + inner + quotedJson(members[i].first) + ": " + members[i].second;
  }
  return out + "\n" + std::string(static_cast<std::size_t>(indent), ' ') + "}";
}

// Works on its own copy, so the caller's values stay raw.
Headers quotedValues(Headers headers) {
  for (auto& entry : headers) entry.second = quotedJson(entry.second);
  return headers;
}

// A single-quoted shell word; a quote inside closes, escapes and reopens.
std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The bare "--" ends the options, so a method or URL that starts with a dash is still taken as an
// argument. --ignore-stdin keeps the command from reading its body from standard input.
std::string httpie(const Request& request, const Headers& headers) {
  std::string out = "http --ignore-stdin";
  if (!request.Body.empty()) out += " --raw=" + shellQuote(request.Body);
  out += " -- " + shellQuote(request.Method) + " " + shellQuote(request.URL);
  for (const auto& [name, value] : headers) out += " " + shellQuote(name + ":" + value);
  return out;
}

std::string python(const Request& request, const Headers& headers) {
  // Without a body the whole data argument is left out, line break included.
  std::string data =
      request.Body.empty() ? "" : "\n    data=" + quotedJson(request.Body) + ".encode(\"utf-8\"),";
  return "import requests\n\nresponse = requests.request(\n    " + quotedJson(request.Method) +
         ", " + quotedJson(request.URL) + ",\n    headers=" + object(quotedValues(headers), 4) +
         "," + data +
         "\n    timeout=30, allow_redirects=False,\n)\nprint(response.status_code, "
         "response.text)";
}

Expected<std::string> javascript(const Request& request, const Headers& headers) {
  // The upper-cased copy serves the test alone, because fetch refuses a body on "get" as well; the
  // code shows the method as it was given.
  std::string method = toUpperAscii(request.Method);
  if (!request.Body.empty() && (method == "GET" || method == "HEAD")) return fail(kCodeFallback);
  // Opened at indent 2, the nested headers have their entries at four spaces and their closing
  // brace at two.
  Headers options{{"method", quotedJson(request.Method)},
                  {"headers", object(quotedValues(headers), 2, 2)}};
  if (!request.Body.empty()) options.emplace_back("body", quotedJson(request.Body));
  options.emplace_back("redirect", quotedJson("manual"));
  options.emplace_back("credentials", quotedJson("omit"));
  return "const response = await fetch(" + quotedJson(request.URL) + ", " + object(options, 2) +
         ");\nconsole.log(response.status, await response.text());";
}

}  // namespace

Expected<std::string> generateCode(const Request& request, CodeLanguage language) {
  // The writers read Body alone, so a structured payload would vanish from the code without this
  // test.
  if (request.Payload) return fail(kCodeFallback);
  Headers headers = TRY(headerMap(request.Headers));
  switch (language) {
    case CodeLanguage::HTTPie:
      return httpie(request, headers);
    case CodeLanguage::Python:
      return python(request, headers);
    case CodeLanguage::JavaScript:
      return javascript(request, headers);
  }
  return fail(kCodeFallback);
}

Expected<std::string> exportCode(const Request& request, const Authentication& authentication,
                                 std::optional<CodeLanguage> language) {
  // Runs for code as well, so a GraphQL body that cannot be built gets its own message instead of
  // the general fallback.
  std::string command = exportCurl(request, authentication);
  if (command.empty()) return fail("Check the GraphQL query and variables before exporting.");
  if (!language) return command;
  // A header computed from a challenge or a signature has no place in code.
  const std::string& mode = authentication.Mode;
  // parseCurl accepts the flags of these modes but returns just the request, so the code would
  // otherwise come out with no authentication at all.
  if (mode == "digest" || mode == "ntlm" || mode == "aws-sigv4") return fail(kCodeFallback);
  auto parsed = parseCurl(command);
  if (!parsed) return fail(kCodeFallback);
  return generateCode(*parsed, *language);
}

}  // namespace vantrel

#include "execute/checks.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

#include "core/json_reader.hpp"
#include "core/patterns.hpp"
#include "core/text.hpp"
#include "execute/body_filter.hpp"
#include "execute/event_stream.hpp"

namespace vantrel {
namespace {

constexpr std::array<std::string_view, 12> kSources = {
    "status", "header",   "cookie", "body", "jsonpath",    "xpath",
    "regex",  "duration", "bytes",  "url",  "certificate", "event"};

constexpr std::array<std::string_view, 20> kPredicates = {
    "equals",      "notEquals", "greaterThan", "greaterOrEqual", "lessThan",
    "lessOrEqual", "contains",  "notContains", "startsWith",     "endsWith",
    "matches",     "exists",    "notExists",   "isNumber",       "isString",
    "isBoolean",   "isNull",    "isArray",     "isObject",       "count"};

// What a source found in the answer.
struct Found {
  enum class Kind { Text, Number, String, Boolean, Null, Array, Object };
  bool exists = false;
  std::string text;
  Kind kind = Kind::Text;  // the JSON type, for JSONPath matches
  std::int64_t count = 0;  // matches, values or array items
  std::string error;       // why the source could not be read
};

Found found(std::string text, Found::Kind kind = Found::Kind::Text) {
  return {true, std::move(text), kind, 1, ""};
}

Found failed(std::string error) {
  Found none;
  none.error = std::move(error);
  return none;
}

std::optional<double> number(std::string_view text) {
  text = trimSpace(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (problem != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The header lines of the answer (Result.Headers: "Name: value" per line).
std::vector<std::pair<std::string_view, std::string_view>> headerLines(std::string_view headers) {
  std::vector<std::pair<std::string_view, std::string_view>> lines;
  while (!headers.empty()) {
    std::size_t end = headers.find('\n');
    std::string_view line = headers.substr(0, end);
    headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    lines.emplace_back(trimSpace(line.substr(0, colon)), trimSpace(line.substr(colon + 1)));
  }
  return lines;
}

Found header(const Result& result, std::string_view name) {
  Found value;
  for (const auto& [key, text] : headerLines(result.Headers)) {
    if (!equalsIgnoringAsciiCase(key, name)) continue;
    if (value.exists) value.text += ", ";
    value.text += text;
    value.exists = true;
    ++value.count;
  }
  return value;
}

Found cookie(const Result& result, std::string_view name) {
  for (const auto& [key, text] : headerLines(result.Headers)) {
    if (!equalsIgnoringAsciiCase(key, "Set-Cookie")) continue;
    std::string_view pair = text.substr(0, text.find(';'));
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || trimSpace(pair.substr(0, equals)) != name) continue;
    std::string_view value = trimSpace(pair.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return found(std::string(value));
  }
  return {};
}

// The whole body as text, up to kCheckTextLimit.
Expected<std::string> bodyText(const Result& result, const HeldResponse* held) {
  if (held == nullptr) return result.Body;
  if (held->size() > kCheckTextLimit) {
    return fail("The body is larger than 64 MiB, the most this check reads");
  }
  std::string text(static_cast<std::size_t>(held->size()), '\0');
  TRY(held->readExactly(0, text));
  return text;
}

// The answer the checks of one exchange read; its body text is read once,
// when a check first needs it.
struct Answer {
  const Result& result;
  const HeldResponse* held;
  std::string_view url;
  std::optional<Expected<std::string>> text;

  const Expected<std::string>& body() {
    if (!text) text = bodyText(result, held);
    return *text;
  }
};

Found::Kind jsonKind(simdjson::ondemand::json_type type) {
  using simdjson::ondemand::json_type;
  switch (type) {
    case json_type::number:
      return Found::Kind::Number;
    case json_type::string:
      return Found::Kind::String;
    case json_type::boolean:
      return Found::Kind::Boolean;
    case json_type::null:
      return Found::Kind::Null;
    case json_type::array:
      return Found::Kind::Array;
    case json_type::object:
      return Found::Kind::Object;
    default:
      return Found::Kind::Text;
  }
}

Found jsonPath(const CallContext& call, const HeldResponse* held, std::string_view expression) {
  auto filtered = held != nullptr ? filterBody(call, *held, expression)
                                  : Expected<FilterResult>(fail("The answer has no held body"));
  if (!filtered) return failed(filtered.error().message());
  auto matches = fromJson<std::vector<RawJson>>(filtered->Text);
  if (!matches) return failed(matches.error().message());
  Found value;
  value.count = filtered->Count;
  if (matches->empty()) return value;
  RawJson& first = matches->front();
  value.exists = true;
  value.kind = jsonKind(first.type);
  if (first.is(simdjson::ondemand::json_type::string)) {
    value.text = fromJson<std::string>(first.text).value_or("");
  } else {
    value.text = std::move(first.text);
  }
  // One match that is an array counts its items.
  if (value.count == 1 && value.kind == Found::Kind::Array) {
    value.count = static_cast<std::int64_t>(
        fromJson<std::vector<RawJson>>(value.text).value_or(std::vector<RawJson>{}).size());
  }
  return value;
}

// libxml2 reports through a handler of the thread; checks stay quiet.
void quiet(void*, const char*, ...) {}
void quietStructured(void*, xmlErrorPtr) {}

struct XmlDocument {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XPathContext {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XPathObject {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

std::string xmlText(xmlChar* text) {
  std::string copy = text == nullptr ? "" : reinterpret_cast<const char*>(text);
  xmlFree(text);
  return copy;
}

Found xpath(Answer& answer, std::string_view expression) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  xmlSetGenericErrorFunc(nullptr, quiet);
  xmlSetStructuredErrorFunc(nullptr, quietStructured);
  const auto& text = answer.body();
  if (!text) return failed(text.error().message());
  bool html = header(answer.result, "Content-Type").text.find("html") != std::string::npos;
  // Neither network nor entities: a body is read as it stands.
  std::unique_ptr<xmlDoc, XmlDocument> doc(
      html ? htmlReadMemory(
                 text->data(), static_cast<int>(text->size()), nullptr, nullptr,
                 HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET)
           : xmlReadMemory(text->data(), static_cast<int>(text->size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return failed(html ? "The body is not HTML" : "The body is not well-formed XML");
  std::unique_ptr<xmlXPathContext, XPathContext> context(xmlXPathNewContext(doc.get()));
  std::string query(expression);
  std::unique_ptr<xmlXPathObject, XPathObject> object(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(query.c_str()), context.get()));
  if (!object) return failed("The XPath expression does not parse: " + query);
  Found value;
  if (object->type == XPATH_NODESET) {
    xmlNodeSet* nodes = object->nodesetval;
    value.count = nodes == nullptr ? 0 : nodes->nodeNr;
    if (value.count > 0) {
      value.exists = true;
      value.text = xmlText(xmlXPathCastNodeToString(nodes->nodeTab[0]));
    }
    return value;
  }
  value = found(xmlText(xmlXPathCastToString(object.get())));
  if (object->type == XPATH_NUMBER) value.kind = Found::Kind::Number;
  if (object->type == XPATH_BOOLEAN) value.kind = Found::Kind::Boolean;
  return value;
}

Found regex(Answer& answer, const std::string& pattern) {
  RE2 re(pattern, RE2::Quiet);
  if (!re.ok()) return failed("The pattern does not parse: " + re.error());
  const auto& text = answer.body();
  if (!text) return failed(text.error().message());
  int groups = std::min(re.NumberOfCapturingGroups(), 1);
  std::array<re2::StringPiece, 2> match;
  re2::StringPiece input(*text);
  Found value;
  std::size_t at = 0;
  while (at <= text->size() &&
         re.Match(input, at, text->size(), RE2::UNANCHORED, match.data(), groups + 1)) {
    if (!value.exists) {
      value.exists = true;
      value.text = std::string(groups == 1 ? match[1] : match[0]);
    }
    ++value.count;
    std::size_t end = static_cast<std::size_t>(match[0].data() - text->data()) + match[0].size();
    at = match[0].empty() ? end + 1 : end;
  }
  return value;
}

// A line of the certificate block of Result.Stats ("Issued to   name").
std::optional<std::string> statsLine(std::string_view stats, std::string_view label) {
  for (std::string_view rest = stats; !rest.empty();) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.starts_with(label)) return std::string(trimSpace(line.substr(label.size())));
  }
  return std::nullopt;
}

Found certificate(const Result& result, std::string_view part) {
  std::string_view label = part == "subject"                          ? "Issued to"
                           : part == "issuer"                         ? "Issued by"
                           : part == "expires" || part == "days-left" ? "Expires"
                                                                      : "";
  if (label.empty()) {
    return failed("Choose subject, issuer, expires or days-left for the certificate");
  }
  auto line = statsLine(result.Stats, label);
  if (!line) return {};
  if (part != "days-left") return found(std::move(*line));
  std::tm expiry{};
  if (strptime(line->c_str(), "%Y-%m-%dT%H:%M:%SZ", &expiry) == nullptr) return {};
  auto left =
      std::chrono::system_clock::from_time_t(timegm(&expiry)) - std::chrono::system_clock::now();
  return found(std::to_string(std::chrono::duration_cast<std::chrono::hours>(left).count() / 24),
               Found::Kind::Number);
}

// The last event of an event stream (of the Argument's type, when given)
// and how many there were.
Found lastEvent(const CallContext& call, const HeldResponse* held, std::string_view type) {
  if (held == nullptr) return failed("The answer has no held body");
  Found value;
  auto read = forEachEvent(call, *held, [&](const ServerEvent& event, std::string_view) {
    if (event.Event.empty() || (!type.empty() && event.Event != type)) return;
    value.exists = true;
    value.text = event.Data;
    ++value.count;
  });
  return read ? value : failed(read.error().message());
}

Found read(const CallContext& call, std::string_view source, const std::string& argument,
           Answer& answer) {
  const Result& result = answer.result;
  if (source == "status") {
    std::string_view status = result.Status;
    return found(std::string(status.substr(0, status.find(' '))), Found::Kind::Number);
  }
  if (source == "header") return header(result, argument);
  if (source == "cookie") return cookie(result, argument);
  if (source == "body") {
    const auto& text = answer.body();
    return text ? found(*text) : failed(text.error().message());
  }
  if (source == "jsonpath") return jsonPath(call, answer.held, argument);
  if (source == "xpath") return xpath(answer, argument);
  if (source == "regex") return regex(answer, argument);
  if (source == "duration") return found(std::to_string(result.Millis), Found::Kind::Number);
  if (source == "bytes") return found(std::to_string(result.Bytes), Found::Kind::Number);
  if (source == "url") return found(std::string(answer.url));
  if (source == "certificate") return certificate(result, argument);
  if (source == "event") return lastEvent(call, answer.held, argument);
  return failed("Unknown check source " + std::string(source));
}

bool isNumberValue(const Found& value) {
  if (value.kind == Found::Kind::Number) return true;
  return value.kind == Found::Kind::Text && number(value.text).has_value();
}

// The verdict of `predicate`, or why it cannot be given.
Expected<bool> test(std::string_view predicate, const Found& value, const std::string& expected) {
  using Kind = Found::Kind;
  if (predicate == "exists") return value.exists;
  if (predicate == "notExists") return !value.exists;
  if (predicate == "isNull") return !value.exists || value.kind == Kind::Null;
  if (predicate == "count") {
    auto wanted = number(expected);
    if (!wanted) return fail("Enter a number to count: " + expected);
    return static_cast<double>(value.count) == *wanted;
  }
  if (!value.exists) return fail("Nothing found");
  if (predicate == "isNumber") return isNumberValue(value);
  if (predicate == "isString") {
    return value.kind == Kind::String || (value.kind == Kind::Text && !isNumberValue(value));
  }
  if (predicate == "isBoolean") {
    return value.kind == Kind::Boolean ||
           (value.kind == Kind::Text && (value.text == "true" || value.text == "false"));
  }
  if (predicate == "isArray") return value.kind == Kind::Array;
  if (predicate == "isObject") return value.kind == Kind::Object;
  auto parsedActual = value.kind == Kind::String ? std::nullopt : number(value.text);
  auto parsedWanted = number(expected);
  bool numbers = parsedActual.has_value() && parsedWanted.has_value();
  double actual = parsedActual.value_or(0), wanted = parsedWanted.value_or(0);
  if (predicate == "equals" || predicate == "notEquals") {
    bool same = numbers ? actual == wanted : value.text == expected;
    return predicate == "equals" ? same : !same;
  }
  if (predicate == "greaterThan" || predicate == "greaterOrEqual" || predicate == "lessThan" ||
      predicate == "lessOrEqual") {
    if (!parsedActual) return fail("Not a number: " + value.text);
    if (!parsedWanted) return fail("Enter a number to compare with: " + expected);
    if (predicate == "greaterThan") return actual > wanted;
    if (predicate == "greaterOrEqual") return actual >= wanted;
    if (predicate == "lessThan") return actual < wanted;
    return actual <= wanted;
  }
  if (predicate == "contains") return value.text.find(expected) != std::string::npos;
  if (predicate == "notContains") return value.text.find(expected) == std::string::npos;
  if (predicate == "startsWith") return value.text.starts_with(expected);
  if (predicate == "endsWith") return value.text.ends_with(expected);
  if (predicate == "matches") {
    RE2 re(expected, RE2::Quiet);
    if (!re.ok()) return fail("The pattern does not parse: " + re.error());
    return RE2::PartialMatch(value.text, re);
  }
  return fail("Unknown check predicate " + std::string(predicate));
}

// What a check reads is secret when a secret capture reads the same, or
// when it is a header or cookie with a sensitive name.
bool secretSource(const Request& request, std::string_view source, std::string_view argument) {
  if ((source == "header" || source == "cookie") && isSensitiveName(argument)) return true;
  if (!request.Captures) return false;
  return std::ranges::any_of(*request.Captures, [&](const Capture& capture) {
    return capture.Secret && capture.Source == source && capture.Argument == argument;
  });
}

// Long values are shortened for the outcome: the page and reports show them.
std::string shown(std::string text) {
  constexpr std::size_t kShownBytes = 1024;
  if (text.size() <= kShownBytes) return text;
  std::size_t cut = kShownBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  text.resize(cut);
  return text + "…";
}

}  // namespace

bool isCheckSource(std::string_view source) {
  return std::ranges::find(kSources, source) != kSources.end();
}

bool isCheckPredicate(std::string_view predicate) {
  return std::ranges::find(kPredicates, predicate) != kPredicates.end();
}

Expected<void> checkChecks(const Request& request) {
  for (const Check& check : request.Checks.value_or(std::vector<Check>{})) {
    if (!isCheckSource(check.Source)) return fail("Unknown check source " + check.Source);
    if (!isCheckPredicate(check.Predicate)) {
      return fail("Unknown check predicate " + check.Predicate);
    }
  }
  for (const Capture& capture : request.Captures.value_or(std::vector<Capture>{})) {
    if (!isCheckSource(capture.Source)) return fail("Unknown capture source " + capture.Source);
    if (trimSpace(capture.Name).empty() || capture.Name.find_first_of("{}") != std::string::npos) {
      return fail("Name each capture as a variable is named");
    }
  }
  return {};
}

void evaluateChecks(const CallContext& call, const Request& request, Result& result,
                    const HeldResponse* held, std::string_view url,
                    const ExpandValue& expandValue) {
  Answer answer{result, held, url, std::nullopt};
  if (request.Checks && !request.Checks->empty()) {
    std::vector<CheckOutcome> outcomes;
    for (std::size_t i = 0; i < request.Checks->size(); ++i) {
      const Check& check = (*request.Checks)[i];
      if (check.Disabled) continue;
      CheckOutcome outcome{static_cast<std::int64_t>(i), check.Source, check.Argument,
                           check.Predicate};
      auto expected = expandValue(check.Value);
      if (!expected) {
        outcome.Message = expected.error().message();
        outcomes.push_back(std::move(outcome));
        continue;
      }
      outcome.Expected = shown(*expected);
      Found value = isCheckSource(check.Source) ? read(call, check.Source, check.Argument, answer)
                                                : failed("Unknown check source " + check.Source);
      if (value.exists) {
        outcome.Actual = secretSource(request, check.Source, check.Argument)
                             ? std::string(kRedacted)
                             : shown(value.text);
      }
      if (!value.error.empty()) {
        outcome.Message = value.error;
      } else if (auto verdict = test(check.Predicate, value, *expected); !verdict) {
        outcome.Message = verdict.error().message();
      } else {
        outcome.Passed = *verdict;
      }
      outcomes.push_back(std::move(outcome));
    }
    if (!outcomes.empty()) result.Checks = std::move(outcomes);
  }
  if (request.Captures && !request.Captures->empty()) {
    std::vector<CapturedValue> captured;
    for (const Capture& capture : *request.Captures) {
      CapturedValue value{capture.Name, "", capture.Secret};
      Found found = isCheckSource(capture.Source)
                        ? read(call, capture.Source, capture.Argument, answer)
                        : failed("Unknown capture source " + capture.Source);
      if (!found.error.empty()) {
        value.Message = found.error;
      } else if (!found.exists) {
        value.Message = "Nothing found to capture as " + capture.Name;
      } else {
        value.Value = std::move(found.text);
      }
      captured.push_back(std::move(value));
    }
    result.Captured = std::move(captured);
  }
}

bool checksPassed(const Result& result) {
  if (!result.Checks) return true;
  return std::ranges::all_of(*result.Checks, &CheckOutcome::Passed);
}

}  // namespace vantrel

#include "interchange/readers.hpp"

#include "core/patterns.hpp"
#include "core/text.hpp"
#include "interchange/curl.hpp"

namespace vantrel {
namespace {

constexpr std::string_view kDash = " \u2014 ";

}  // namespace

std::string label(std::string_view text, std::string_view fallback) {
  std::string replaced;
  for (char c : text) {
    if (c == '/') {
      replaced += "\u2215";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // A name is one line: line breaks and other controls become one space.
      if (!replaced.ends_with(' ')) replaced.push_back(' ');
    } else {
      replaced.push_back(c);
    }
  }
  std::string trimmed(trimSpace(replaced));
  return trimmed.empty() ? std::string(fallback) : trimmed;
}

void addRequest(ImportPlan& plan, const std::string& folder, const HttpieRequest& source) {
  Request request;
  request.Name = folder + "/" + label(source.Name, "Untitled");
  request.Method = source.Method;
  request.URL = source.URL;
  const std::string& name = request.Name;
  if (!RE2::FullMatch(request.Method, patterns().lettersOnly) || request.URL.empty()) {
    warn(plan, name, "Skipped incomplete request");
    return;
  }
  if (source.Auth && !source.Auth->Type.empty() && source.Auth->Type != "none") {
    warn(plan, name, "Reconfigure authentication in Auth");
  }
  Fields fields{TextMap{}, std::vector<DisabledRow>{}, std::vector<DisabledRow>{}};

  std::vector<std::string> headerLines;
  std::int64_t kept = 0;
  for (const HttpieField& row : source.Headers) {
    // A blank row of an editor's table is no header.
    if (trimSpace(row.Name).empty() && trimSpace(row.Value).empty()) continue;
    if (isSensitiveName(row.Name) || row.Name.find_first_of("\r\n") != std::string::npos ||
        row.Value.find_first_of("\r\n") != std::string::npos) {
      warn(plan, name, "Potential credential or multiline header omitted");
      continue;
    }
    std::string line = row.Name + ": " + row.Value;
    if (row.Enabled) {
      headerLines.push_back(std::move(line));
    } else {
      fields.Headers->push_back({kept, std::move(line)});
    }
    ++kept;
  }
  std::string headers;
  for (std::size_t i = 0; i < headerLines.size(); ++i) {
    if (i > 0) headers.push_back('\n');
    headers += headerLines[i];
  }

  for (const HttpieField& row : source.PathParams) {
    if (!row.Enabled) {
      warn(plan, name, "Disabled path parameter omitted");
    } else if (isSensitiveName(row.Name)) {
      warn(plan, name, "Sensitive path value omitted");
    } else {
      (*fields.Path)[row.Name] = row.Value;
    }
  }

  if (!source.QueryParams.empty()) {
    std::string url = request.URL;
    std::optional<std::string> fragment;
    if (std::size_t hash = url.find('#'); hash != std::string::npos) {
      fragment = url.substr(hash + 1);
      url.resize(hash);
    }
    url = url.substr(0, url.find('?'));
    std::vector<std::string> pairs;
    std::int64_t position = 0;
    for (const HttpieField& row : source.QueryParams) {
      if (row.Name.empty() && row.Value.empty()) continue;
      if (isSensitiveName(row.Name)) {
        warn(plan, name, "Sensitive query parameter omitted");
        continue;
      }
      std::string pair = encodeValue(row.Name) + "=" + encodeValue(row.Value);
      if (row.Enabled) {
        pairs.push_back(std::move(pair));
      } else {
        fields.Query->push_back({position, std::move(pair)});
      }
      ++position;
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) url += (i == 0 ? "?" : "&") + pairs[i];
    if (fragment) url += "#" + *fragment;
    request.URL = std::move(url);
  }

  // Read where they lie: value_or would copy each body twice.
  static const HttpieBody kNoBody;
  static const HttpieText kNoText;
  const HttpieBody& body = source.Body ? *source.Body : kNoBody;
  std::string format;
  if (body.Type.empty() || body.Type == "none") {
  } else if (body.Type == "text") {
    const HttpieText& text = body.Text ? *body.Text : kNoText;
    request.Body = text.Value;
    format = text.Format;
  } else if (body.Type == "file") {
    request.Payload = Payload{
        .Mode = "binary", .Binary = placeholderAttachment(body.File.value_or(HttpieFile{}).Name)};
    warn(plan, name, "Reselect the binary file before sending");
  } else if (body.Type == "form") {
    HttpieForm form = body.Form.value_or(HttpieForm{});
    std::vector<FormField> converted;
    for (const HttpieField& row : form.Fields) {
      if (row.IsSecret || isSensitiveName(row.Name)) {
        warn(plan, name, "Potentially sensitive form field omitted");
        continue;
      }
      if (row.Type == "text") {
        converted.push_back({.Name = row.Name, .Value = row.Value, .Disabled = !row.Enabled});
      } else if (row.Type == "filetext" || (row.Type == "file" && form.IsMultipart)) {
        converted.push_back({.FileText = row.Type == "filetext",
                             .Name = row.Name,
                             .Disabled = !row.Enabled,
                             .File = placeholderAttachment(row.File.value_or(HttpieFile{}).Name)});
        warn(plan, name, "Reselect form files before sending");
      } else if (row.Type == "file") {
        warn(plan, name, "Skipped request with file in URL-encoded form");
        return;
      } else {
        warn(plan, name, "Skipped request with unsupported form field type");
        return;
      }
    }
    Payload payload{.Mode = form.IsMultipart ? "multipart" : "form"};
    (form.IsMultipart ? payload.Multipart : payload.Form) = std::move(converted);
    request.Payload = std::move(payload);
  } else if (body.Type == "graphql") {
    HttpieGraphQL graph = body.GraphQL.value_or(HttpieGraphQL{});
    request.Payload =
        Payload{.Query = graph.Query, .Variables = graph.Variables, .Mode = "graphql"};
  } else {
    warn(plan, name, "Skipped unsupported request body");
    return;
  }
  if (body.Type == "text" && !format.empty() && format.find_first_of("\r\n") == std::string::npos &&
      !hasContentType(headers)) {
    headers = std::string(trimSpace(headers + "\nContent-Type: " + format));
  }
  request.Headers = std::move(headers);
  request.Fields = std::move(fields);
  plan.Requests.push_back(std::move(request));
}

void warn(ImportPlan& plan, std::string_view subject, std::string_view reason) {
  plan.Warnings.push_back(std::string(subject) + std::string(kDash) + std::string(reason));
}

}  // namespace vantrel

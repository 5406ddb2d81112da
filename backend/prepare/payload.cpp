#include "prepare/payload.hpp"

#include <array>
#include <fstream>
#include <map>
#include <sstream>

#include "core/ids.hpp"
#include "core/json_reader.hpp"
#include "core/patterns.hpp"
#include "core/text.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

bool isTokenChar(unsigned char c) {
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return c > 0x20 && c < 0x7f && kSpecials.find(static_cast<char>(c)) == std::string_view::npos;
}

// One parameter of a media type (RFC 2045): bare when it is a token, quoted
// otherwise, and in the RFC 2231 form ("name*=utf-8''...") when it holds
// bytes outside printable ASCII.
void appendParameter(std::string& out, std::string_view name, std::string_view value) {
  out += "; ";
  out += name;
  // A tab does not call for encoding, but it is no token character either, so a value with a tab
  // ends up quoted.
  bool needsEncoding = std::any_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < ' ' || byte > '~') && byte != '\t';
  });
  if (needsEncoding) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "*=utf-8''";
    for (unsigned char c : value) {
      // Bytes are encoded one at a time, so a two-byte character gives two escapes: é becomes
      // %C3%A9. The specials are escaped as well, "(" as %28.
      if (c <= ' ' || c >= 0x7f || c == '*' || c == '\'' || c == '%' || !isTokenChar(c)) {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    return;
  }
  out.push_back('=');
  // An empty value is no token and is written as "".
  if (!value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return isTokenChar(static_cast<unsigned char>(c));
      })) {
    out += value;
    return;
  }
  out.push_back('"');
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Quotes even a plain token, unlike appendParameter, and leaves non-ASCII bytes as they are. Line
// breaks are not handled here: preparePayload has refused names that contain them.
std::string quotedFieldName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The media-type table by extension: the system's /etc/mime.types, with a
// few common types for machines without it.
const std::map<std::string, std::string, std::less<>>& mediaTypes() {
  // Built on the first call and shared afterwards; initialisation of a local static is
  // thread-safe.
  static const auto table = [] {
    std::map<std::string, std::string, std::less<>> types = {
        {".css", "text/css"},          {".gif", "image/gif"},         {".htm", "text/html"},
        {".html", "text/html"},        {".jpeg", "image/jpeg"},       {".jpg", "image/jpeg"},
        {".js", "text/javascript"},    {".json", "application/json"}, {".pdf", "application/pdf"},
        {".png", "image/png"},         {".svg", "image/svg+xml"},     {".txt", "text/plain"},
        {".wasm", "application/wasm"}, {".webp", "image/webp"},       {".xml", "text/xml"},
    };
    // If the file cannot be opened, the loop below does not run and the built-in types remain.
    std::ifstream file("/etc/mime.types");
    std::string line;
    while (std::getline(file, line)) {
      std::istringstream words(line);
      std::string type, extension;
      if (!(words >> type) || type.starts_with('#')) continue;
      // A line holds a type followed by its extensions, without dots; a word starting with "#"
      // begins a comment. An entry replaces a built-in type or an earlier line for the same
      // extension.
      while (words >> extension && !extension.starts_with('#')) {
        types["." + toLowerAscii(extension)] = type;
      }
    }
    return types;
  }();
  return table;
}

// 30 random bytes give 60 hexadecimal digits, within the 70 characters MIME allows for a boundary.
// The body is not searched for the boundary; its randomness is what keeps the two from colliding.
std::string multipartBoundary() {
  std::array<unsigned char, 30> bytes;
  secureRandom(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  for (unsigned char byte : bytes) {
    boundary.push_back(kHex[byte >> 4]);
    boundary.push_back(kHex[byte & 0xf]);
  }
  return boundary;
}

std::string fileLine(const Selection& selection) {
  return "[file " + selection.info.name + " \u00b7 " + std::to_string(selection.info.size) +
         " bytes]\n";
}

// Looks an attachment up and, unless previewing, opens it into `body`;
// returns the registered selection.
Expected<const Selection*> addFile(UploadBody& body, const std::optional<Attachment>& attachment,
                                   Preview preview, const Uploads& uploads, Selection& holder) {
  if (!attachment) return fail("Choose a file first");
  auto selection = uploads.load(attachment->ID);
  if (!selection) return fail("Reselect " + attachment->Name + " before sending");
  // The ID is known but the payload names another file, so the selection is no longer the one the
  // request was written for.
  if (selection->info.name != attachment->Name) return fail("File selection changed. Reselect it");
  holder = std::move(*selection);
  if (preview == Preview::No) {
    auto file = openSelection(holder);
    if (!file) {
      return fail(file.error() == OpenFailure::Changed
                      ? attachment->Name + " changed. Reselect it"
                      : "Reselect " + attachment->Name + " before sending");
    }
    body.addFile(std::move(*file), holder.info.size, holder.info.name);
  }
  // Points into the caller's `holder`, so the result is valid until the next call with the same
  // holder overwrites it.
  return &holder;
}

}  // namespace

std::string fileType(std::string_view fileName) {
  // Without a slash, find_last_of returns npos and adding 1 wraps to 0, which keeps the whole
  // name. Cutting the directory first stops "dir.d/archive" from yielding an extension.
  std::string_view base = fileName.substr(fileName.find_last_of('/') + 1);
  std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const auto& types = mediaTypes();
  // The dot stays part of the key, and the last one counts: "a.tar.gz" looks up ".gz".
  auto found = types.find(toLowerAscii(base.substr(dot)));
  return found == types.end() ? "application/octet-stream" : found->second;
}

Expected<std::string> graphBody(const Payload& payload) {
  if (trimSpace(payload.Query).empty()) return fail("Enter a GraphQL query or mutation");
  std::string_view variables = trimSpace(payload.Variables);
  // Valid JSON is not enough: the first character must open an object, so "[1]" is refused.
  if (!variables.empty() && (variables.front() != '{' || !isValidJson(variables))) {
    return fail("GraphQL variables must be a JSON object");
  }
  std::string_view operation = trimSpace(payload.Operation);
  std::string body = "{\"query\":";
  // The query goes out untrimmed, whereas the variables are compacted and the operation name is
  // trimmed. Blank variables or a blank operation leave their member out.
  appendJsonString(body, payload.Query);
  if (!variables.empty()) {
    body += ",\"variables\":";
    body += compactJson(variables);
  }
  if (!operation.empty()) {
    body += ",\"operationName\":";
    appendJsonString(body, operation);
  }
  body.push_back('}');
  return body;
}

Expected<void> preparePayload(Request& request, const Values& values, Preview preview,
                              const Uploads& uploads) {
  // Requires a payload to be present. The work is done on a copy that replaces the original on
  // success; the body text, however, is cleared at once.
  Payload payload = *request.Payload;
  request.Body.clear();
  const std::string& mode = payload.Mode;
  // Neither mode has body text. The file of a binary payload is picked up later by attach.
  if (mode == "none" || mode == "binary") {
    request.Payload = std::move(payload);
    return {};
  }
  if (mode == "graphql") {
    // Expansion comes first, so graphBody validates the variables as they will be sent.
    payload.Query = TRY(expand(payload.Query, values));
    payload.Variables = TRY(expand(payload.Variables, values));
    payload.Operation = TRY(expand(payload.Operation, values));
    request.Body = TRY(graphBody(payload));
    request.Payload = std::move(payload);
    return {};
  }
  if (mode != "form" && mode != "multipart") return fail("Choose a supported body format");

  bool form = mode == "form";
  const auto& rows = form ? payload.Form : payload.Multipart;
  std::vector<FormField> prepared;
  std::string pairs;
  // One allowance for the text files of all rows together, not one per file.
  std::size_t budget = kTextFileBudget;
  for (const FormField& source : rows.value_or(std::vector<FormField>{})) {
    // Skipped before expansion, so an undefined variable in a disabled row does no harm.
    if (source.Disabled) continue;
    FormField row = source;
    row.Name = TRY(expand(row.Name, values));
    // Checked after expansion, because a variable's value may be empty or bring in a line break.
    if (row.Name.empty() || row.Name.find_first_of("\r\n") != std::string::npos) {
      return fail("Give each enabled field a single-line name");
    }
    // A form has no way to carry a file, so its file rows are inlined as text; multipart does so
    // when the row asks for it.
    if (row.File && (form || row.FileText)) {
      auto selection = uploads.load(row.File->ID);
      if (!selection || selection->info.name != row.File->Name) {
        return fail("Reselect the text file");
      }
      if (preview == Preview::Yes) {
        row.Value = "[text file: " + row.File->Name + "]";
      } else {
        row.Value = TRY(readTextFile(*selection, budget));
        // The budget is unsigned, so this relies on readTextFile returning no more than the budget
        // passed to it.
        budget -= row.Value.size();
      }
      // Without its file the row counts as plain text, and attach writes it as an ordinary field.
      // Text read from a file is not expanded.
      row.File.reset();
    } else if (!row.File) {
      row.Value = TRY(expand(row.Value, values));
    }
    if (form) {
      if (!pairs.empty()) pairs.push_back('&');
      pairs += escapeQueryComponent(row.Name) + "=" + escapeQueryComponent(row.Value);
    } else {
      prepared.push_back(std::move(row));
    }
  }
  if (form) {
    request.Body = std::move(pairs);
  } else {
    // Holds enabled rows alone, which is why attach does not look at Disabled.
    payload.Multipart = std::move(prepared);
  }
  request.Payload = std::move(payload);
  return {};
}

Expected<std::string> attach(HttpRequest& request, const std::optional<Payload>& payload,
                             Preview preview, const Uploads& uploads) {
  if (!payload) return std::string();
  if (payload->Mode == "form") {
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    return std::string();
  }
  if (payload->Mode != "multipart" && payload->Mode != "binary") return std::string();

  // Files opened below belong to `body` and close with it on any failure.
  UploadBody body;
  std::int64_t count = 0;
  std::string description;
  Selection selection;
  if (payload->Mode == "binary") {
    const Selection* file = TRY(addFile(body, payload->Binary, preview, uploads, selection));
    count += file->info.size;
    description += fileLine(*file);
    if (!request.headers.has("Content-Type")) {
      request.headers.set("Content-Type", fileType(payload->Binary->Name));
    }
  } else {
    std::string boundary = multipartBoundary();
    std::string buffer;
    bool first = true;
    auto startPart = [&] {
      buffer += first ? "--" : "\r\n--";
      buffer += boundary;
      buffer += "\r\n";
      first = false;
    };
    auto flush = [&] {
      count += static_cast<std::int64_t>(buffer.size());
      if (preview == Preview::No) body.addText(std::move(buffer));
      buffer.clear();
    };
    for (const FormField& row : payload->Multipart.value_or(std::vector<FormField>{})) {
      startPart();
      // A part's own media type, where it is one line.
      bool given = !row.ContentType.empty() && !hasControlCharacter(row.ContentType);
      if (row.File) {
        std::string disposition = "form-data";
        appendParameter(disposition, "filename", row.File->Name);
        appendParameter(disposition, "name", row.Name);
        buffer += "Content-Disposition: " + disposition + "\r\n";
        buffer +=
            "Content-Type: " + (given ? row.ContentType : fileType(row.File->Name)) + "\r\n\r\n";
        flush();
        description += row.Name + " = ";
        const Selection* file = TRY(addFile(body, row.File, preview, uploads, selection));
        count += file->info.size;
        description += fileLine(*file);
        continue;
      }
      buffer += "Content-Disposition: form-data; name=" + quotedFieldName(row.Name) + "\r\n";
      if (given) buffer += "Content-Type: " + row.ContentType + "\r\n";
      buffer += "\r\n";
      buffer += row.Value;
      bool sensitive = isSensitiveName(row.Name);
      description += row.Name + " = " + (sensitive ? std::string(kRedacted) : row.Value) + "\n";
    }
    buffer += first ? "--" : "\r\n--";
    buffer += boundary;
    buffer += "--\r\n";
    flush();
    request.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
  }
  request.contentLength = count;
  if (preview == Preview::Yes || count == 0) {
    request.body = std::monostate{};
  } else {
    request.body = std::move(body);
  }
  return description;
}

}  // namespace vantrel

#include "interchange/export.hpp"

#include <algorithm>
#include <map>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/patterns.hpp"
#include "core/text.hpp"
#include "prepare/payload.hpp"
#include "prepare/prepare.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

// One header, query or path entry ready for writeRows. It owns its strings because they may be
// decoded or redacted copies rather than slices of the request.
struct Row {
  std::string name;
  std::string value;
  bool enabled = true;
};

// Writes the members of an object given in ascending key order.
class Object {
 public:
  // The braces follow the C++ scope: the constructor opens the object and the destructor closes
  // it. A nested Object must therefore end before its parent writes the next key, which is what
  // the bare blocks below are for. Nothing sorts the keys; callers must write them in order.
  explicit Object(JsonWriter& writer) : writer_(writer) { writer_.beginObject(); }
  ~Object() { writer_.endObject(); }
  // Returns the writer so that the caller can put the value right behind the key; exactly one
  // value must follow.
  JsonWriter& key(std::string_view name) {
    writer_.key(name);
    return writer_;
  }
  void text(std::string_view name, std::string_view value) { key(name).string(value); }
  void flag(std::string_view name, bool value) { key(name).boolean(value); }

 private:
  JsonWriter& writer_;
};

// Used for each request and each collection, so the workspace states that there is no
// authentication instead of omitting it.
void writeNoAuth(JsonWriter& writer) {
  Object auth(writer);
  auth.text("type", "none");
}

void writeRows(JsonWriter& writer, const std::vector<Row>& rows) {
  writer.beginArray();
  for (const Row& row : rows) {
    Object object(writer);
    object.flag("enabled", row.enabled);
    object.text("name", row.name);
    object.text("value", row.value);
  }
  writer.endArray();
}

// Header rows are split at line breaks and colons and then trimmed; Query rows are split at & and
// = and then URL-decoded.
enum class RowMode { Header, Query };

// Enabled rows from the text and the switched-off ones, merged by position.
std::vector<Row> exportRows(std::string_view text,
                            const std::optional<std::vector<DisabledRow>>& off, RowMode mode) {
  std::vector<std::string_view> enabled;
  char separator = mode == RowMode::Header ? '\n' : '&';
  if (!text.empty()) {
    for (std::size_t start = 0;;) {
      std::size_t end = text.find(separator, start);
      enabled.push_back(text.substr(start, end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  const std::vector<DisabledRow> disabled = off.value_or(std::vector<DisabledRow>{});
  std::vector<Row> rows;
  std::size_t i = 0, j = 0;
  while (i < enabled.size() || j < disabled.size()) {
    bool takeDisabled =
        j < disabled.size() &&
        (disabled[j].Position <= static_cast<std::int64_t>(i + j) || i == enabled.size());
    std::string_view raw = takeDisabled ? std::string_view(disabled[j++].Raw) : enabled[i++];
    if (trimSpace(raw).empty()) continue;
    std::size_t cut = raw.find(mode == RowMode::Header ? ':' : '=');
    std::string_view name = raw.substr(0, cut);
    std::string_view value = cut == std::string_view::npos ? "" : raw.substr(cut + 1);
    Row row;
    row.enabled = !takeDisabled;
    if (mode == RowMode::Header) {
      row.name = trimSpace(name);
      row.value = trimSpace(value);
    } else {
      row.name = queryUnescape(name).value_or(std::string(name));
      row.value = queryUnescape(value).value_or(std::string(value));
    }
    if (isSensitiveName(row.name)) row.value = kRedacted;
    rows.push_back(std::move(row));
  }
  return rows;
}

Expected<void> exportBody(JsonWriter& writer, const Request& request) {
  const std::string mode = request.Payload ? request.Payload->Mode : "";
  if (mode.empty() || mode == "text" || mode == "none") {
    Object body(writer);
    if (mode == "none" || request.Body.empty()) {
      body.text("type", "none");
      return {};
    }
    std::string format = textType(request);
    {
      Object text(body.key("text"));
      text.text("format", format.empty() ? "text/plain" : format);
      text.text("value", request.Body);
    }
    body.text("type", "text");
    return {};
  }
  const Payload& payload = *request.Payload;
  if (mode == "graphql") {
    if (!payload.Operation.empty()) {
      std::string json = TRY(graphBody(payload));
      Object body(writer);
      {
        Object text(body.key("text"));
        text.text("format", "application/json");
        text.text("value", json);
      }
      body.text("type", "text");
      return {};
    }
    Object body(writer);
    {
      Object graph(body.key("graphql"));
      graph.text("query", payload.Query);
      graph.text("variables", payload.Variables);
    }
    body.text("type", "graphql");
    return {};
  }
  if (mode == "binary") {
    if (!payload.Binary) return fail("Select a file for " + request.Name);
    Object body(writer);
    {
      Object file(body.key("file"));
      file.text("name", payload.Binary->Name);
    }
    body.text("type", "file");
    return {};
  }
  if (mode != "form" && mode != "multipart") return fail("Unsupported request body");
  Object body(writer);
  {
    Object form(body.key("form"));
    JsonWriter& fields = form.key("fields");
    fields.beginArray();
    for (const FormField& row :
         (mode == "form" ? payload.Form : payload.Multipart).value_or(std::vector<FormField>{})) {
      Object field(fields);
      field.flag("enabled", !row.Disabled);
      if (row.File) {
        {
          Object file(field.key("file"));
          file.text("name", row.File->Name);
        }
        field.text("name", row.Name);
        field.text("type", row.FileText || mode == "form" ? "filetext" : "file");
      } else {
        field.text("name", row.Name);
        field.text("type", "text");
        field.text("value", isSensitiveName(row.Name) ? std::string(kRedacted) : row.Value);
      }
    }
    fields.endArray();
    form.flag("isMultipart", mode == "multipart");
  }
  body.text("type", "form");
  return {};
}

// One request object of the workspace.
Expected<void> writeRequest(JsonWriter& writer, const Request& request, std::string_view name) {
  std::string_view url = request.URL;
  url = url.substr(0, url.find('#'));
  std::size_t mark = url.find('?');
  std::string_view base = url.substr(0, mark);
  std::string_view query = mark == std::string_view::npos ? "" : url.substr(mark + 1);
  std::string_view authority = base;
  if (std::size_t scheme = authority.find("://"); scheme != std::string_view::npos) {
    authority.remove_prefix(scheme + 3);
  } else if (authority.starts_with("//")) {
    authority.remove_prefix(2);
  }
  authority = authority.substr(0, authority.find('/'));
  if (authority.find('@') != std::string_view::npos) {
    return fail("Remove credentials from the URL of " + request.Name);
  }
  std::vector<Row> path;
  if (request.Fields && request.Fields->Path) {
    for (const auto& [key, value] : *request.Fields->Path) {
      path.push_back({key, isSensitiveName(key) ? std::string(kRedacted) : value, true});
    }
  }
  std::optional<std::vector<DisabledRow>> none;
  const auto& fields = request.Fields;
  {
    Object object(writer);
    writeNoAuth(object.key("auth"));
    TRY(exportBody(object.key("body"), request));
    writeRows(object.key("headers"),
              exportRows(request.Headers, fields ? fields->Headers : none, RowMode::Header));
    object.text("method", request.Method);
    object.text("name", name);
    writeRows(object.key("pathParams"), path);
    writeRows(object.key("queryParams"),
              exportRows(query, fields ? fields->Query : none, RowMode::Query));
    object.text("url", base);
  }
  return {};
}

// Only the first slash separates the collection, so Users/Admin/Get gives Admin/Get. The result is
// a view into request.Name and must not outlive the request.
std::string_view shortName(const Request& request) {
  std::size_t slash = request.Name.find('/');
  return slash == std::string::npos ? std::string_view(request.Name)
                                    : std::string_view(request.Name).substr(slash + 1);
}

}  // namespace

Expected<Archive> selectedArchive(Store& store, const std::vector<std::string>& requestIDs,
                                  const std::vector<std::string>& environmentNames) {
  Archive archive;
  for (Request& request : TRY(store.library())) {
    // The ID has to be compared before clearIds erases it.
    if (std::find(requestIDs.begin(), requestIDs.end(), request.ID) == requestIDs.end()) continue;
    clearIds(request);
    archive.Requests.push_back(std::move(request));
  }
  for (Environment& environment : TRY(store.environments())) {
    if (std::find(environmentNames.begin(), environmentNames.end(), environment.Name) ==
        environmentNames.end()) {
      continue;
    }
    archive.Environments.push_back(std::move(environment));
  }
  // Comparing counts catches records that have vanished and also duplicates: the same ID given
  // twice finds one request where two were asked for. An empty selection would pass as 0 equals 0,
  // so it is checked separately.
  if (archive.Requests.size() != requestIDs.size() ||
      archive.Environments.size() != environmentNames.size() ||
      (requestIDs.empty() && environmentNames.empty())) {
    return fail("Review the selection. Some records may have changed");
  }
  return archive;
}

Expected<std::string> exportWorkspace(const Archive& archive, std::string_view defaultEnvironment) {
  // Errors are found in archive order before anything is grouped.
  for (const Request& request : archive.Requests) {
    JsonWriter scratch;
    TRY(writeRequest(scratch, request, shortName(request)));
  }
  // Collections in order of first use.
  std::vector<std::pair<std::string, std::vector<const Request*>>> collections;
  std::vector<const Request*> drafts;
  for (const Request& request : archive.Requests) {
    std::size_t slash = request.Name.find('/');
    if (slash == std::string::npos) {
      drafts.push_back(&request);
      continue;
    }
    std::string collection = request.Name.substr(0, slash);
    auto found = std::find_if(collections.begin(), collections.end(),
                              [&](const auto& entry) { return entry.first == collection; });
    if (found == collections.end()) {
      collections.push_back({collection, {}});
      found = collections.end() - 1;
    }
    found->second.push_back(&request);
  }
  JsonWriter writer(JsonLayout::Indented);
  auto writeRequests = [&](JsonWriter& list, const std::vector<const Request*>& requests) {
    list.beginArray();
    for (const Request* request : requests) (void)writeRequest(list, *request, shortName(*request));
    list.endArray();
  };
  {
    Object top(writer);
    {
      Object entry(top.key("entry"));
      {
        JsonWriter& list = entry.key("collections");
        list.beginArray();
        for (const auto& [name, requests] : collections) {
          Object collection(list);
          writeNoAuth(collection.key("auth"));
          collection.text("name", name);
          writeRequests(collection.key("requests"), requests);
        }
        list.endArray();
      }
      writeRequests(entry.key("drafts"), drafts);
      {
        JsonWriter& list = entry.key("environments");
        list.beginArray();
        for (const Environment& environment : archive.Environments) {
          Object object(list);
          object.flag("isDefault", environment.Name == defaultEnvironment);
          object.flag("isLocalOnly", true);
          object.text("name", environment.Name);
          JsonWriter& variables = object.key("variables");
          variables.beginArray();
          for (const auto& [name, value] : environment.Values.value_or(TextMap{})) {
            if (isSensitiveName(name)) continue;
            Object variable(variables);
            variable.flag("isSecret", false);
            variable.text("name", name);
            variable.text("value", value);
          }
          variables.endArray();
        }
        list.endArray();
      }
      entry.text("name", "Vantrel");
    }
    {
      Object meta(top.key("meta"));
      meta.text("contentType", "workspace");
      meta.text("format", "httpie");
      meta.text("source", "Vantrel");
      meta.text("version", "1.0.0");
    }
  }
  return std::move(writer).take();
}

Expected<std::string> exportSelection(Store& store, const std::vector<std::string>& requestIDs,
                                      const std::vector<std::string>& environmentNames, bool httpie,
                                      std::string_view defaultEnvironment) {
  Archive archive = TRY(selectedArchive(store, requestIDs, environmentNames));
  std::string backup = toJson(archive, JsonLayout::Indented);
  // Masking belongs to exportWorkspace; the plain backup keeps the values the archive holds.
  if (!httpie) return backup;
  // The workspace is made from the backup as it reads back.
  Archive reread = TRY(fromJson<Archive>(backup));
  return exportWorkspace(reread, defaultEnvironment);
}

}  // namespace vantrel

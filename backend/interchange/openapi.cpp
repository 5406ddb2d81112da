// OpenAPI 3.0 and 3.1: one request per operation, under the first tag,
// named by its summary or its method and path; the first server becomes the
// variable base_url of an environment. Parameters become rows, request
// bodies an example or a skeleton built from the schema; OAuth 2.0 and
// OpenID Connect schemes become the request's sign-in, other security
// schemes are not carried over (the library keeps no credentials) and say so.
#include <cctype>
#include <set>
#include <vector>

#include "core/text.hpp"
#include "interchange/json_document.hpp"
#include "interchange/readers.hpp"
#include "interchange/yaml.hpp"

namespace vantrel {
namespace {

constexpr const char* kNotOpenApi = "Expected an OpenAPI 3 document with openapi and paths";
constexpr std::string_view kMethods[] = {"get",     "put",  "post",  "delete",
                                         "options", "head", "patch", "trace"};
// $ref chains followed one after another, and schema levels of a skeleton.
constexpr int kMaxReferences = 32;
constexpr int kMaxSchemaDepth = 8;
// Values written into one skeleton body, so that wide schemas stay readable.
constexpr int kMaxSkeletonValues = 2000;
constexpr std::size_t kMaxSkeletonBytes = 1 << 20;
// allOf parts and properties looked at for one body.
constexpr int kMaxSchemaParts = 10'000;
// Examples may be referred to from many operations: the bodies of one
// import together stay within this.
constexpr std::size_t kMaxBodyBytes = std::size_t{128} << 20;

// A schema's own value: its example, default or first enum value.
std::optional<JsonElement> schemaExample(JsonElement schema) {
  // A single value wins over a list, so a schema with default dog and enum [cat, dog] gives dog.
  for (std::string_view given : {"example", "default"}) {
    if (auto value = member(schema, given)) return value;
  }
  for (std::string_view list : {"examples", "enum"}) {
    if (auto values = member(schema, list); values && values->is_array()) {
      // Returns in the first round; an empty list falls through to the next candidate.
      for (JsonElement value : items(*values)) return value;
    }
  }
  return std::nullopt;
}

class Reader {
 public:
  Reader(ImportPlan& plan, JsonElement root) : plan_(plan), root_(root) {}

  // `value`, or what its $ref chain points to; nothing, with a warning
  // about `subject`, when the chain leaves the document, breaks or loops.
  std::optional<JsonElement> follow(JsonElement value, const std::string& subject) {
    std::set<std::string> seen;
    for (int hops = 0;; ++hops) {
      std::string reference = textMember(value, "$ref");
      if (reference.empty()) return value;
      if (!reference.starts_with("#")) {
        note(subject, "External reference " + reference + " not followed");
        return std::nullopt;
      }
      // A chain A to B to A stops when A is met the second time. The hop count also ends long
      // chains that never repeat: 32 references are followed, the next one is refused.
      if (!seen.insert(reference).second || hops >= kMaxReferences) {
        note(subject, "Reference cycle at " + reference + " not followed");
        return std::nullopt;
      }
      // The text after "#" is a JSON pointer from the document root, so "#/components/schemas/Pet"
      // is looked up as "/components/schemas/Pet". The result replaces value, and the loop then
      // checks whether that is a reference too.
      if (root_.at_pointer(reference.substr(1)).get(value) != simdjson::SUCCESS) {
        note(subject, "Unresolved reference " + reference);
        return std::nullopt;
      }
    }
  }

  // A JSON value that fits `schema`: its example, default or first enum
  // value, else one built from its type and properties.
  std::string skeleton(JsonElement schema, const std::string& subject, int depth = 0) {
    // Counts each call, including those that give null, so the total passes the limit as soon as a
    // value is cut; shortened relies on that. Null keeps the surrounding JSON well formed.
    if (++written_ > kMaxSkeletonValues) return "null";
    std::string reference = textMember(schema, "$ref");
    // A reference already open further up this branch would recurse, so it ends in null. For a
    // Node whose children are Nodes, the inner Node is met while the outer one is still open.
    if (!reference.empty() && !refPath_.insert(reference).second) return "null";
    std::string json = [&] {
      auto followed = follow(schema, subject);
      if (!followed || depth > kMaxSchemaDepth) return std::string("null");
      return built(*followed, subject, depth);
    }();
    // Taken off again once the branch is done, so that two siblings may use the same schema and
    // both be written in full.
    if (!reference.empty()) refPath_.erase(reference);
    return json;
  }

  // The properties of an object schema (with those of allOf), followed,
  // and the names it requires.
  struct ObjectShape {
    std::vector<std::pair<std::string, JsonElement>> properties;
    std::set<std::string> required;
  };
  ObjectShape shape(JsonElement schema, const std::string& subject, int depth = 0) {
    ObjectShape found;
    collect(schema, subject, depth, found);
    return found;
  }

  // Warns about `subject` once for each reason.
  void note(const std::string& subject, const std::string& reason) {
    // The same schema may be walked many times while one body is built, so a repeated pair of
    // subject and reason is dropped here.
    if (warned_.insert(subject + reason).second) warn(plan_, subject, reason);
  }

  void beginBody() {
    written_ = 0;
    visited_ = 0;
  }
  // Counts a body made for the plan; false once all of them together pass
  // kMaxBodyBytes.
  bool keep(std::size_t bytes) {
    made_ += bytes;
    return made_ <= kMaxBodyBytes;
  }
  // Whether the last skeleton stopped at its size limit.
  bool shortened() const { return written_ > kMaxSkeletonValues || visited_ > kMaxSchemaParts; }

 private:
  // Parts of allOf and properties are counted for each body, so that
  // schemas that refer to each other many times over stay bounded.
  void collect(JsonElement schema, const std::string& subject, int depth, ObjectShape& found) {
    auto followed = follow(schema, subject);
    if (!followed || depth > kMaxSchemaDepth || ++visited_ > kMaxSchemaParts) return;
    if (auto all = member(*followed, "allOf"); all && all->is_array()) {
      for (JsonElement part : items(*all)) collect(part, subject, depth + 1, found);
    }
    if (auto list = member(*followed, "required"); list && list->is_array()) {
      for (JsonElement name : items(*list)) {
        std::string_view text;
        if (name.get_string().get(text) == simdjson::SUCCESS) found.required.emplace(text);
      }
    }
    if (auto own = member(*followed, "properties"); own && own->is_object()) {
      for (auto field : members(*own)) {
        if (++visited_ > kMaxSchemaParts) return;
        if (auto property = follow(field.second, subject)) {
          found.properties.emplace_back(std::string(field.first), *property);
        }
      }
    }
  }

  std::string built(JsonElement schema, const std::string& subject, int depth) {
    if (auto value = schemaExample(schema)) return simdjson::minify(*value);
    for (std::string_view alternatives : {"oneOf", "anyOf"}) {
      if (auto options = member(schema, alternatives); options && options->is_array()) {
        for (JsonElement option : items(*options)) {
          return skeleton(option, subject, depth + 1);
        }
      }
    }
    std::string type = textMember(schema, "type");
    // OpenAPI 3.1 may list types: the first that is not null.
    if (auto types = member(schema, "type"); types && types->is_array()) {
      for (JsonElement each : items(*types)) {
        std::string_view name;
        if (each.get_string().get(name) == simdjson::SUCCESS && name != "null") {
          type = std::string(name);
          break;
        }
      }
    }
    if (type == "object" || member(schema, "properties") || member(schema, "allOf")) {
      std::string json = "{";
      for (const auto& [name, property] : shape(schema, subject, depth).properties) {
        if (json.size() > kMaxSkeletonBytes) {
          written_ = kMaxSkeletonValues + 1;
          break;
        }
        if (json.size() > 1) json += ',';
        json += quotedJson(name) + ":" + skeleton(property, subject, depth + 1);
      }
      return json + "}";
    }
    if (type == "array") {
      auto items = member(schema, "items");
      return items ? "[" + skeleton(*items, subject, depth + 1) + "]" : "[]";
    }
    if (type == "string") return "\"\"";
    if (type == "integer" || type == "number") return "0";
    if (type == "boolean") return "false";
    return "null";
  }

  ImportPlan& plan_;
  JsonElement root_;
  std::set<std::string> refPath_;
  std::set<std::string> warned_;
  int written_ = 0;
  int visited_ = 0;
  std::size_t made_ = 0;
};

// The example of a parameter or media type: `example`, the first of
// `examples`, else its schema's example or default.
std::optional<JsonElement> exampleOf(JsonElement value, Reader& reader,
                                     const std::string& subject) {
  if (auto example = member(value, "example")) return example;
  if (auto examples = member(value, "examples"); examples && examples->is_object()) {
    for (auto field : members(*examples)) {
      // An entry of examples is an object that wraps the example in value, and may itself be a
      // reference.
      auto followed = reader.follow(field.second, subject);
      if (followed) {
        if (auto example = member(*followed, "value")) return example;
      }
      // Just the first entry is looked at. If it has no value, the schema below still gets its
      // turn.
      break;
    }
  }
  if (auto schema = member(value, "schema")) {
    // schemaExample also considers the first enum value, which is how an enum [cat, dog] fills a
    // row with cat.
    if (auto followed = reader.follow(*schema, subject)) return schemaExample(*followed);
  }
  return std::nullopt;
}

bool isJsonMedia(std::string_view type) {
  // Drops media type parameters: "application/json; charset=utf-8" is compared as
  // "application/json". The caller passes lower case, since the comparison is exact.
  type = type.substr(0, type.find(';'));
  return type == "application/json" || type.ends_with("+json");
}

// The request body of an operation, as the common request's body.
std::optional<HttpieBody> bodyOf(JsonElement operation, Reader& reader,
                                 const std::string& subject) {
  auto requestBody = member(operation, "requestBody");
  if (!requestBody) return std::nullopt;
  auto followed = reader.follow(*requestBody, subject);
  if (!followed) return std::nullopt;
  auto content = member(*followed, "content");
  if (!content || !content->is_object()) return std::nullopt;
  for (auto media : members(*content)) {
    std::string type(media.first);
    std::string lower = toLowerAscii(type);
    reader.beginBody();
    auto schema = member(media.second, "schema");
    if (lower.starts_with("application/x-www-form-urlencoded") ||
        lower.starts_with("multipart/form-data")) {
      HttpieForm form{.IsMultipart = lower.starts_with("multipart/")};
      if (schema) {
        // The fields a server requires are on; the others wait switched off.
        auto [properties, required] = reader.shape(*schema, subject);
        for (const auto& [name, property] : properties) {
          HttpieField field{.Name = name, .Type = "text", .Enabled = required.contains(name)};
          if (form.IsMultipart && textMember(property, "format") == "binary") {
            field.Type = "file";
            field.File = HttpieFile{};
          } else if (auto example = schemaExample(property)) {
            field.Value = valueText(*example);
          }
          form.Fields.push_back(std::move(field));
        }
      }
      // A form without fields is no body.
      if (form.Fields.empty()) return std::nullopt;
      return HttpieBody{.Type = "form", .Form = std::move(form)};
    }
    std::string text;
    auto example = exampleOf(media.second, reader, subject);
    if (isJsonMedia(lower)) {
      std::string compact = example  ? simdjson::minify(*example)
                            : schema ? reader.skeleton(*schema, subject)
                                     : "";
      text = compact.empty() ? "" : indentedJson(compact);
      if (!example && schema && reader.shortened()) reader.note(subject, "Example body shortened");
    } else if (example) {
      text = valueText(*example);
    }
    if (!reader.keep(text.size())) {
      text.clear();
      reader.note(subject, "Example body omitted: the bodies pass 128 MiB in all");
    }
    return HttpieBody{.Type = "text", .Text = HttpieText{.Format = type, .Value = std::move(text)}};
  }
  return std::nullopt;
}

// The first server's URL with its variables at their defaults, without a
// trailing "/".
std::string serverUrl(JsonElement root) {
  auto servers = member(root, "servers");
  if (!servers || !servers->is_array()) return "";
  for (JsonElement server : items(*servers)) {
    std::string url = textMember(server, "url");
    if (auto variables = member(server, "variables"); variables && variables->is_object()) {
      for (auto variable : members(*variables)) {
        std::string placeholder = "{" + std::string(variable.first) + "}";
        std::string value = textMember(variable.second, "default");
        for (std::size_t at = url.find(placeholder); at != std::string::npos;
             at = url.find(placeholder, at + value.size())) {
          url.replace(at, placeholder.size(), value);
        }
      }
    }
    while (url.ends_with('/')) url.pop_back();
    // Paths begin with "/", so a slash kept here would be doubled when base_url and path are
    // joined. A URL of just "/" ends up empty and is reported as no server.
    return url;
  }
  return "";
}

using Parameters = std::vector<JsonElement>;

// Path-level parameters, replaced by the operation's own of the same name
// and place.
Parameters parametersOf(JsonElement pathItem, JsonElement operation, Reader& reader,
                        const std::string& subject) {
  Parameters all;
  // The path item must come first, so that the operation's entries find and replace its entries.
  for (JsonElement owner : {pathItem, operation}) {
    auto list = member(owner, "parameters");
    if (!list || !list->is_array()) continue;
    for (JsonElement entry : items(*list)) {
      auto parameter = reader.follow(entry, subject);
      if (!parameter) continue;
      std::string name = textMember(*parameter, "name");
      std::string place = textMember(*parameter, "in");
      // Name and place together identify a parameter: an id in the query and an id in a header
      // both stay. A replacement goes to the end of the list and does not keep the old position.
      std::erase_if(all, [&](JsonElement earlier) {
        return textMember(earlier, "name") == name && textMember(earlier, "in") == place;
      });
      all.push_back(*parameter);
    }
  }
  return all;
}

bool required(JsonElement value) {
  auto flag = member(value, "required");
  bool set = false;
  // A missing or non-boolean flag counts as not required.
  return flag && flag->get_bool().get(set) == simdjson::SUCCESS && set;
}

// Whether the operation asks for a security scheme: its own list, else the
// document's; an empty requirement means none.
bool securedBy(JsonElement root, JsonElement operation) {
  auto security = member(operation, "security");
  // The document's list applies only when the operation has none at all. An empty list on the
  // operation is a list, so it switches security off.
  if (!security) security = member(root, "security");
  if (!security || !security->is_array()) return false;
  for (JsonElement requirement : items(*security)) {
    // An entry such as {bearer: []} has a member and asks for a scheme even though its scope list
    // is empty; {} has none.
    if (requirement.is_object() && !members(requirement).empty()) return true;
  }
  return false;
}

// The first OAuth 2.0 or OpenID Connect scheme the operation asks for, as
// sign-in settings with the scopes it asks for: the authorization code
// flow where the scheme has one, else client credentials, else the
// password flow. The client ID is the user's to enter.
std::optional<OAuthSettings> oauthScheme(JsonElement root, JsonElement operation, Reader& reader,
                                         const std::string& subject) {
  auto security = member(operation, "security");
  if (!security) security = member(root, "security");
  if (!security || !security->is_array()) return std::nullopt;
  for (JsonElement requirement : items(*security)) {
    for (const auto& [name, scopes] : members(requirement)) {
      JsonElement scheme;
      if (root.at_pointer("/components/securitySchemes/" + std::string(name)).get(scheme) !=
          simdjson::SUCCESS) {
        continue;
      }
      auto followed = reader.follow(scheme, subject);
      if (!followed) continue;
      std::string joined;
      for (JsonElement scope : items(scopes)) {
        std::string_view text;
        if (scope.get_string().get(text) == simdjson::SUCCESS) {
          joined += (joined.empty() ? "" : " ") + std::string(text);
        }
      }
      std::string type = textMember(*followed, "type");
      if (type == "openIdConnect") {
        std::string issuer = textMember(*followed, "openIdConnectUrl");
        constexpr std::string_view kWellKnown = "/.well-known/openid-configuration";
        if (issuer.ends_with(kWellKnown)) issuer.resize(issuer.size() - kWellKnown.size());
        return OAuthSettings{.Issuer = issuer, .Scopes = joined};
      }
      if (type != "oauth2") continue;
      auto flows = member(*followed, "flows");
      if (!flows) continue;
      for (auto [flow, grant] : {std::pair{"authorizationCode", ""},
                                 {"clientCredentials", "client_credentials"},
                                 {"password", "password"}}) {
        if (auto found = member(*flows, flow)) {
          return OAuthSettings{.Grant = grant,
                               .AuthorizationURL = textMember(*found, "authorizationUrl"),
                               .TokenURL = textMember(*found, "tokenUrl"),
                               .Scopes = joined};
        }
      }
    }
  }
  return std::nullopt;
}

void addOperation(ImportPlan& plan, Reader& reader, JsonElement root, const std::string& folder,
                  const std::string& path, std::string_view method, JsonElement pathItem,
                  JsonElement operation) {
  HttpieRequest request;
  std::string summary(trimSpace(textMember(operation, "summary")));
  request.Name = summary.empty() ? toUpperAscii(method) + " " + path : summary;
  request.Method = toUpperAscii(method);
  request.URL = "{{base_url}}" + path;
  std::string place = folder;
  if (auto tags = member(operation, "tags"); tags && tags->is_array()) {
    for (JsonElement tag : items(*tags)) {
      std::string_view name;
      if (tag.get_string().get(name) == simdjson::SUCCESS) place += "/" + label(name, "Untagged");
      break;
    }
  }
  std::string subject = place + "/" + label(request.Name, "Untitled");
  for (JsonElement parameter : parametersOf(pathItem, operation, reader, subject)) {
    std::string in = textMember(parameter, "in");
    HttpieField field{.Name = textMember(parameter, "name"),
                      .Type = "text",
                      .Enabled = in == "path" || required(parameter)};
    if (auto example = exampleOf(parameter, reader, subject)) field.Value = valueText(*example);
    if (in == "path") {
      request.PathParams.push_back(std::move(field));
    } else if (in == "query") {
      request.QueryParams.push_back(std::move(field));
    } else if (in == "header") {
      request.Headers.push_back(std::move(field));
    } else if (in == "cookie") {
      warn(plan, subject, "Cookie parameter " + field.Name + " omitted");
    }
  }
  request.Body = bodyOf(operation, reader, subject);
  std::optional<OAuthSettings> oauth = oauthScheme(root, operation, reader, subject);
  if (!oauth && securedBy(root, operation)) request.Auth = HttpieAuth{.Type = "security"};
  std::size_t before = plan.Requests.size();
  addRequest(plan, place, request);
  if (plan.Requests.size() == before) return;
  if (oauth) {
    plan.Requests.back().OAuth = std::move(oauth);
    reader.note(folder, "Enter the OAuth 2.0 client ID under Auth");
  }
  // The first documented success is what the request checks for.
  if (auto responses = member(operation, "responses"); responses && responses->is_object()) {
    for (const auto& [code, answer] : members(*responses)) {
      (void)answer;
      if (code.size() == 3 && code[0] == '2' && std::isdigit(static_cast<unsigned char>(code[1])) &&
          std::isdigit(static_cast<unsigned char>(code[2]))) {
        plan.Requests.back().Checks =
            std::vector<Check>{{"status", "", "equals", std::string(code)}};
        break;
      }
    }
  }
}

}  // namespace

Expected<void> readOpenApi(ImportPlan& plan, std::string_view text, const std::string& folder) {
  simdjson::dom::parser parser;
  JsonElement root;
  std::string json, kept;
  auto parsed = parseDocument(parser, text, kept, root);
  if (parsed == simdjson::DEPTH_ERROR) return fail("The JSON document is nested too deeply");
  if (parsed != simdjson::SUCCESS) {
    // Not JSON: YAML, which JSON is a form of.
    json = TRY(yamlToJson(text));
    if (parseDocument(parser, json, kept, root) != simdjson::SUCCESS) return fail(kNotOpenApi);
  }
  auto paths = member(root, "paths");
  if (!textMember(root, "openapi").starts_with("3.") || !paths || !paths->is_object()) {
    return fail(kNotOpenApi);
  }
  std::string title = "OpenAPI";
  if (auto info = member(root, "info")) title = label(textMember(*info, "title"), "OpenAPI");
  Environment environment{.Name = folder + " / " + title, .Values = TextMap{}};
  std::string url = serverUrl(root);
  if (url.empty()) warn(plan, environment.Name, "No server URL: set base_url before sending");
  (*environment.Values)["base_url"] = url;
  plan.Environments.push_back(std::move(environment));

  Reader reader(plan, root);
  for (auto entry : members(*paths)) {
    std::string path(entry.first);
    auto item = reader.follow(entry.second, folder + "/" + label(path, "Untitled"));
    if (!item || !item->is_object()) continue;
    for (auto field : members(*item)) {
      if (std::ranges::find(kMethods, field.first) == std::end(kMethods)) continue;
      addOperation(plan, reader, root, folder, path, field.first, *item, field.second);
    }
  }
  return {};
}

}  // namespace vantrel

#include "interchange/import.hpp"

#include <map>
#include <set>

#include "core/patterns.hpp"
#include "core/text.hpp"
#include "interchange/curl.hpp"
#include "interchange/readers.hpp"
#include "interchange/yaml.hpp"
#include "prepare/expand.hpp"
#include "store/backup.hpp"

namespace vantrel {
namespace {

using simdjson::ondemand::json_type;

constexpr std::string_view kStandardWarning =
    "Import covers HTTP requests. Review URLs and bodies. Scripts, authentication helpers and "
    "client settings are excluded. Check imported variables before saving.";

// Insomnia's {{ _.name }} becomes the plain {{name}}.
std::string insomniaText(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, patterns().insomniaReference, "{{\\1}}");
  return out;
}

// Replaces the reader's own error with the caller's message, so a malformed export is reported in
// terms of the format that was expected.
template <class T>
Expected<T> decode(std::string_view text, const char* message) {
  JsonReader reader;
  auto value = reader.read<T>(text);
  if (!value) return fail(message);
  return std::move(*value);
}

// Decides which fields of a foreign request are read and whether its references are rewritten by
// insomniaText.
enum class Dialect { Postman, Insomnia };

std::vector<HttpieField> rows(const std::vector<ExternalField>& fields, Dialect dialect) {
  std::vector<HttpieField> out;
  for (const ExternalField& field : fields) {
    HttpieField row;
    row.Name = field.Key.empty() ? field.Name : field.Key;
    row.Value = field.Value;
    if (dialect == Dialect::Insomnia) {
      row.Name = insomniaText(row.Name);
      row.Value = insomniaText(row.Value);
    }
    row.Type = field.Type == "file" ? "file" : "text";
    row.Enabled = !field.Disabled;
    if (row.Type != "file") {
      out.push_back(std::move(row));
      continue;
    }
    // A file field becomes one row per file. A Src of ["a.png","b.png"] gives two rows with the
    // same name, an empty array gives none, and a Src that is absent, of another type or
    // unreadable falls back to FileName.
    std::vector<std::string> names = {field.FileName};
    if (field.Src.is(json_type::string)) {
      names = {fromJson<std::string>(field.Src.text).value_or(field.FileName)};
    } else if (field.Src.is(json_type::array)) {
      auto list = fromJson<std::vector<std::string>>(field.Src.text);
      if (list) names = std::move(*list);
    }
    for (const std::string& name : names) {
      HttpieField copy = row;
      copy.File = HttpieFile{name};
      out.push_back(std::move(copy));
    }
  }
  return out;
}

// A Postman URL object without its raw text, put together from its parts:
// protocol, host, port, path and hash (the query comes from its rows).
std::string urlFromParts(const ExternalUrl& url) {
  // A text, or a list of texts joined by `separator`.
  auto joined = [](const RawJson& part, std::string_view separator) {
    if (part.is(json_type::string) || part.is(json_type::number)) {
      return part.is(json_type::number) ? part.text : fromJson<std::string>(part.text).value_or("");
    }
    std::string text;
    if (!part.is(json_type::array)) return text;
    for (const std::string& piece :
         fromJson<std::vector<std::string>>(part.text).value_or(std::vector<std::string>{})) {
      if (!text.empty()) text += separator;
      text += piece;
    }
    return text;
  };
  std::string host = joined(url.Host, ".");
  if (host.empty()) return "";
  std::string text = url.Protocol.empty() ? host : url.Protocol + "://" + host;
  if (std::string port = joined(url.Port, ""); !port.empty()) text += ":" + port;
  std::string path = joined(url.Path, "/");
  if (!path.empty()) text += (path.starts_with('/') ? "" : "/") + path;
  if (!url.Hash.empty()) text += "#" + url.Hash;
  return text;
}

// A text member of a foreign record, whatever JSON it was written as.
std::string textOf(const RawJson& value) {
  if (value.is(json_type::string)) return fromJson<std::string>(value.text).value_or("");
  if (value.is(json_type::number) || value.is(json_type::boolean)) return value.text;
  return "";
}

// An OAuth 2.0 helper as this program's sign-in settings; its secrets stay
// behind, with a warning about `where` once it is the helper's own place.
// Anything else is no sign-in.
std::optional<OAuthSettings> oauthOf(ImportPlan& plan, const std::string& where,
                                     const ExternalAuth& auth, Dialect dialect, bool own) {
  if (auth.Type != "oauth2") return std::nullopt;
  std::map<std::string, std::string, std::less<>> values;
  if (dialect == Dialect::Postman) {
    if (auth.Oauth2.is(json_type::array)) {
      for (const ExternalAuthEntry& entry :
           fromJson<std::vector<ExternalAuthEntry>>(auth.Oauth2.text)
               .value_or(std::vector<ExternalAuthEntry>{})) {
        values[entry.Key] = textOf(entry.Value);
      }
    } else if (auth.Oauth2.is(json_type::object)) {
      for (auto& [key, value] : fromJson<RawMembers>(auth.Oauth2.text).value_or(RawMembers{})) {
        values[key] = textOf(value);
      }
    }
  } else {
    auto text = [](const RawJson& value) { return insomniaText(textOf(value)); };
    values = {{"grant_type", text(auth.GrantType)},
              {"accessTokenUrl", text(auth.AccessTokenUrl)},
              {"authUrl", text(auth.AuthorizationUrl)},
              {"clientId", text(auth.ClientId)},
              {"clientSecret", text(auth.ClientSecret)},
              {"scope", text(auth.Scope)},
              {"audience", text(auth.Audience)},
              {"resource", text(auth.Resource)},
              {"username", text(auth.Username)},
              {"password", text(auth.Password)},
              {"client_authentication", textOf(auth.CredentialsInBody) == "true" ? "body" : ""}};
  }
  std::string grant = values["grant_type"];
  OAuthSettings settings{
      .AuthorizationURL = values["authUrl"],
      .TokenURL = values["accessTokenUrl"],
      .ClientID = values["clientId"],
      .Scopes = values["scope"],
      .Audience = values["audience"],
      .Resource = values["resource"],
      .ClientAuthentication = values["client_authentication"] == "body" ? "body" : "",
      .Placement = values["addTokenTo"] == "queryParams" ? "query" : "",
      .Username = values["username"]};
  if (grant == "client_credentials" || grant == "refresh_token") {
    settings.Grant = grant;
  } else if (grant == "password_credentials" || grant == "password") {
    settings.Grant = "password";
  } else if (grant == "implicit" && own) {
    // The implicit grant is not offered (RFC 9700): the code grant with PKCE does its work.
    warn(plan, where, "OAuth 2.0 implicit grant replaced by authorization code with PKCE");
  }
  if (own && (!values["clientSecret"].empty() || !values["password"].empty() ||
              !values["accessToken"].empty())) {
    warn(plan, where, "OAuth 2.0 secrets omitted; enter them under Auth");
  }
  return settings;
}

// A foreign request on its way to addRequest; `inherited` is the auth of
// the folders around it, for a request with none of its own.
void convert(ImportPlan& plan, const std::string& folder, const std::string& name,
             const ExternalRequest& source, Dialect dialect,
             const ExternalAuth* inherited = nullptr) {
  HttpieRequest request;
  request.Name = name;
  request.Method = source.Method;
  std::optional<ExternalUrl> url;
  if (source.URL.is(json_type::object)) {
    url = fromJson<ExternalUrl>(source.URL.text).value_or(ExternalUrl{});
    request.URL = url->Raw.empty() ? urlFromParts(*url) : url->Raw;
  } else if (source.URL.is(json_type::string)) {
    request.URL = fromJson<std::string>(source.URL.text).value_or("");
  }
  if (dialect == Dialect::Insomnia) request.URL = insomniaText(request.URL);
  request.Headers = rows(dialect == Dialect::Postman ? source.Header : source.Headers, dialect);
  if (dialect == Dialect::Postman) {
    if (url) request.QueryParams = rows(url->Query, dialect);
  } else {
    request.QueryParams = rows(source.Parameters, dialect);
  }
  if (url) request.PathParams = rows(url->Variable, dialect);
  if (dialect == Dialect::Insomnia && !source.PathParameters.empty()) {
    request.PathParams = rows(source.PathParameters, dialect);
  }

  static const ExternalBody kNoBody;
  const ExternalBody& body = source.Body ? *source.Body : kNoBody;
  HttpieBody converted;
  bool decided = false;
  if (dialect == Dialect::Insomnia) {
    decided = true;
    if (body.MimeType == "multipart/form-data") {
      converted = {.Type = "form", .Form = HttpieForm{true, rows(body.Params, dialect)}};
    } else if (body.MimeType == "application/x-www-form-urlencoded") {
      converted = {.Type = "form", .Form = HttpieForm{false, rows(body.Params, dialect)}};
    } else if (!body.Text.empty()) {
      converted = {.Type = "text", .Text = HttpieText{body.MimeType, insomniaText(body.Text)}};
    } else {
      decided = false;
    }
  }
  if (!decided) {
    const std::string& mode = body.Mode;
    if (mode == "raw") {
      converted = {.Type = "text", .Text = HttpieText{body.MimeType, body.Raw}};
    } else if (mode.empty() || mode == "none") {
      converted = {.Type = "none"};
    } else if (mode == "graphql") {
      converted = {.Type = "graphql", .GraphQL = body.GraphQL.value_or(HttpieGraphQL{})};
    } else if (mode == "urlencoded") {
      converted = {.Type = "form", .Form = HttpieForm{false, rows(body.Urlencoded, dialect)}};
    } else if (mode == "formdata") {
      converted = {.Type = "form", .Form = HttpieForm{true, rows(body.Formdata, dialect)}};
    } else {
      warn(plan, folder + "/" + name, "Skipped unsupported body type");
      return;
    }
  }
  request.Body = std::move(converted);
  if (request.QueryParams.empty() && request.URL.find('?') != std::string::npos) {
    warn(plan, folder + "/" + name, "Check the raw URL for private query values");
  }
  std::size_t before = plan.Requests.size();
  addRequest(plan, folder, request);
  const std::optional<ExternalAuth>& own =
      dialect == Dialect::Postman ? source.Auth : source.Authentication;
  const ExternalAuth* auth = own ? &*own : inherited;
  if (auth != nullptr && plan.Requests.size() > before) {
    plan.Requests.back().OAuth =
        oauthOf(plan, folder + "/" + name, *auth, dialect, own.has_value());
  }
}

// Foreign variables as one environment (rule 9).
void addExternalEnv(ImportPlan& plan, const std::string& name,
                    const std::vector<ExternalVariable>& variables) {
  TextMap values;
  for (const ExternalVariable& variable : variables) {
    if (variable.Disabled || (variable.Enabled && !*variable.Enabled)) continue;
    if (variable.Key.empty() || variable.Type == "secret" || isSensitiveName(variable.Key)) {
      values.erase(variable.Key);
      warn(plan, name, "sensitive or unnamed variable omitted");
      continue;
    }
    const RawJson& value = variable.Value;
    if (value.is(json_type::string)) {
      values[variable.Key] = fromJson<std::string>(value.text).value_or("");
    } else if (value.is(json_type::boolean) || value.is(json_type::number)) {
      values[variable.Key] = value.text;  // numbers keep their literal text
    } else {
      warn(plan, name, "nested or empty variable omitted");
    }
  }
  plan.Environments.push_back({name, std::move(values)});
}

// Postman's dynamic variables that have no value here ({{$randomEmail}}):
// one warning names those the collection's requests use. The ones sending
// fills ({{$guid}}, {{$timestamp}}) are not named.
void warnOfDynamicVariables(ImportPlan& plan, const std::string& collection, std::size_t first) {
  static const RE2 dynamic(R"(\{\{\s*(\$[A-Za-z][A-Za-z0-9_.]*)\s*\}\})");
  std::set<std::string> names;
  for (std::size_t i = first; i < plan.Requests.size(); ++i) {
    forEachText(plan.Requests[i], [&](std::string_view text) {
      if (text.find("{{") == std::string_view::npos) return;
      re2::StringPiece rest(text.data(), text.size());
      std::string name;
      while (RE2::FindAndConsume(&rest, dynamic, &name)) {
        if (!dynamicValue(name)) names.insert(name);
      }
    });
  }
  if (names.empty()) return;
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  warn(plan, collection, "Dynamic variables are not filled: replace " + list + " before sending");
}

// The simplest Postman tests, pm.response.to.have.status(N) and
// pm.expect(pm.response.code).to.eql(N), as status checks; others are
// left with the scripts.
std::optional<std::vector<Check>> statusChecks(const std::vector<ExternalEvent>& events) {
  static const RE2 status(
      R"((?:pm\.response\.to\.have\.status|pm\.expect\(\s*pm\.response\.code\s*\)\.to\.(?:eql|equal))\(\s*([1-5][0-9][0-9])\s*\))");
  std::vector<Check> checks;
  for (const ExternalEvent& event : events) {
    if (event.Listen != "test" || !event.Script) continue;
    const RawJson& exec = event.Script->Exec;
    std::vector<std::string> lines;
    if (exec.is(json_type::string)) {
      lines.push_back(fromJson<std::string>(exec.text).value_or(""));
    } else if (exec.is(json_type::array)) {
      lines = fromJson<std::vector<std::string>>(exec.text).value_or(std::vector<std::string>{});
    }
    for (const std::string& line : lines) {
      re2::StringPiece rest(line);
      std::string code;
      while (RE2::FindAndConsume(&rest, status, &code)) {
        Check check{"status", "", "equals", code};
        if (std::ranges::find(checks, check) == checks.end()) checks.push_back(std::move(check));
      }
    }
  }
  if (checks.empty()) return std::nullopt;
  return checks;
}

Expected<void> walkPostman(ImportPlan& plan, const std::string& folder,
                           const std::vector<ExternalItem>& items, int depth,
                           const ExternalAuth* inherited) {
  if (depth > 64) return fail("Too many nested folders");
  for (const ExternalItem& item : items) {
    if (item.Request) {
      std::size_t before = plan.Requests.size();
      convert(plan, folder, item.Name, *item.Request, Dialect::Postman, inherited);
      if (plan.Requests.size() > before && item.Event) {
        plan.Requests.back().Checks = statusChecks(*item.Event);
      }
      continue;
    }
    std::string path = folder + "/" + label(item.Name, "Folder");
    if (item.Auth) (void)oauthOf(plan, path, *item.Auth, Dialect::Postman, true);
    // The folder's items where they lie: value_or would copy the whole subtree.
    static const std::vector<ExternalItem> kNone;
    TRY(walkPostman(plan, path, item.Item ? *item.Item : kNone, depth + 1,
                    item.Auth ? &*item.Auth : inherited));
  }
  return {};
}

Expected<void> readInsomnia(ImportPlan& plan, const ExternalDocument& document,
                            const std::string& prefix) {
  if (!document.Resources || document.Version != 4)
    return fail("Expected an Insomnia v4 JSON export");
  const auto& resources = *document.Resources;
  // Insomnia lists its resources flat and links them by ParentID. Both indexes are filled before
  // any link is followed, since a parent may come after its child. The pointers lead into the
  // document, which must outlive them.
  std::map<std::string, const Resource*> environments, folders;
  for (const Resource& resource : resources) {
    if (resource.Kind == "environment" && !resource.IsPrivate)
      environments[resource.ID] = &resource;
    if (resource.Kind == "request_group") folders[resource.ID] = &resource;
  }
  for (const Resource& resource : resources) {
    if (resource.Kind != "environment" || resource.IsPrivate) continue;
    // Ancestors go in at the front, so the chain runs from the outermost environment to this one.
    // addExternalEnv lets later values win: a parent's host=a and a child's host=b end as host=b.
    std::vector<const RawMembers*> chain = {&resource.Data};
    const Resource* current = &resource;
    int ancestors = 0;
    while (true) {
      auto parent = environments.find(current->ParentID);
      if (parent == environments.end()) break;
      // Two environments that name each other as parent would loop forever; the limit turns that
      // into an error after 32 ancestors.
      if (++ancestors > 32) return fail("Invalid environment hierarchy");
      current = parent->second;
      chain.insert(chain.begin(), &current->Data);
    }
    std::vector<ExternalVariable> variables;
    for (const RawMembers* members : chain) {
      for (const auto& [key, value] : *members) {
        ExternalVariable variable{key, "", value, std::nullopt, false};
        if (value.is(json_type::string)) {
          std::string text = insomniaText(fromJson<std::string>(value.text).value_or(""));
          // The rewritten text is encoded as JSON again, because addExternalEnv decodes string
          // values itself.
          variable.Value.text = toJson(text);
        }
        variables.push_back(std::move(variable));
      }
    }
    addExternalEnv(plan, prefix + " / " + label(resource.Name, "Defaults"), variables);
  }
  for (const Resource& resource : resources) {
    if (resource.Kind != "request") continue;
    std::string path;
    std::string parent = resource.ParentID;
    int depth = 0;
    // Climbs from the request to the root and prepends each folder: for a request in "v1" inside
    // "API" the path grows from "/v1" to "/API/v1". A parent that is not a folder ends the climb,
    // and the depth limit stops a cycle.
    while (true) {
      auto folder = folders.find(parent);
      if (folder == folders.end()) break;
      if (++depth > 64) return fail("Invalid folder hierarchy");
      path = "/" + label(folder->second->Name, "Folder") + path;
      parent = folder->second->ParentID;
    }
    convert(plan, prefix + path, resource.Name, resource, Dialect::Insomnia);
  }
  return {};
}

Expected<void> external(ImportPlan& plan, std::string_view text, const std::string& prefix,
                        std::string_view source) {
  auto document = decode<ExternalDocument>(text, "Expected a JSON collection export");
  if (!document) return fail(document.error());
  plan.Warnings.emplace_back(kStandardWarning);
  if (source == "Insomnia") return readInsomnia(plan, *document, prefix);
  if (document->Values && !document->Item) {
    addExternalEnv(plan, prefix + " / " + label(document->Name, "Environment"), *document->Values);
    return {};
  }
  if (!document->Variable.empty()) addExternalEnv(plan, prefix + " / Defaults", document->Variable);
  if (!document->Item) return fail("Expected a Postman v2 collection with items");
  std::size_t first = plan.Requests.size();
  if (document->Auth) (void)oauthOf(plan, prefix, *document->Auth, Dialect::Postman, true);
  TRY(walkPostman(plan, prefix, *document->Item, 0, document->Auth ? &*document->Auth : nullptr));
  warnOfDynamicVariables(plan, prefix, first);
  return {};
}

}  // namespace

void uniquePlan(ImportPlan& plan, TakenNames taken) {
  // Where the search for a free "NAME (n)" goes on for each name, so that
  // many of the same name take linear time.
  std::map<std::string, int> next;
  auto claim = [&](std::string& name) {
    std::string candidate = name;
    if (taken.contains(candidate)) {
      int& n = next.try_emplace(name, 2).first->second;
      do {
        candidate = name + " (" + std::to_string(n++) + ")";
      } while (taken.contains(candidate));
    }
    taken.insert(candidate);
    if (candidate != name) {
      plan.Warnings.push_back("Renamed duplicate to " + candidate);
      name = candidate;
    }
  };
  for (Request& request : plan.Requests) claim(request.Name);
  for (Environment& environment : plan.Environments) claim(environment.Name);
}

Expected<void> readBackup(ImportPlan& plan, std::string_view text) {
  constexpr const char* kNotBackup = "Expected a Vantrel v1 library backup";
  // A written archive says its format by default; one read must say it itself.
  Archive archive;
  archive.Format.clear();
  JsonReader reader;
  if (!reader.parse(text, [&](JsonValue root) { return readValue(root, archive, {}); })) {
    return fail(kNotBackup);
  }
  if (archive.Format != "vantrel" || archive.Version != 1) return fail(kNotBackup);
  for (Request& request : archive.Requests) {
    // One unnamed request or invalid environment refuses the whole backup. Names are kept as
    // written, without label, so the slashes in them still separate folders.
    if (trimSpace(request.Name).empty()) return fail("Missing request name");
    clearIds(request);
    plan.Requests.push_back(std::move(request));
  }
  for (Environment& environment : archive.Environments) {
    if (trimSpace(environment.Name).empty() || !environment.Values) {
      return fail("Invalid environment in backup");
    }
    plan.Environments.push_back(std::move(environment));
  }
  return {};
}

Expected<ImportPlan> previewImport(const TakenNames& taken, std::string_view text,
                                   std::string_view prefix, std::string_view source) {
  ImportPlan plan;
  if (source == "HTTPie") return previewHttpie(taken, text, prefix);
  if (source == "Vantrel") {
    TRY(readBackup(plan, text));
  } else if (source == "Postman" || source == "Insomnia") {
    // Insomnia's v5 YAML reads as the v4 export it rewrites into; any other
    // text that is not JSON keeps the JSON reader's message.
    std::optional<std::string> v4;
    if (source == "Insomnia" && !isValidJson(text)) {
      v4 = insomniaV5AsV4(text);
      if (!v4) {
        // Insomnia writes its v4 export in YAML too.
        std::string json = yamlToJson(text).value_or("");
        if (json.find("\"__export_format\"") != std::string::npos) v4 = std::move(json);
      }
    }
    TRY(external(plan, v4 ? *v4 : text, label(prefix, source), source));
  } else if (source == "OpenAPI") {
    TRY(readOpenApi(plan, text, label(prefix, source)));
  } else if (source == "HAR") {
    TRY(readHar(plan, text, label(prefix, source)));
  } else {
    return fail("Unknown import format");
  }
  uniquePlan(plan, taken);
  return plan;
}

Expected<ImportPlan> previewHttpie(const TakenNames& taken, std::string_view text,
                                   std::string_view prefix) {
  constexpr const char* kNotHttpie = "Expected an HTTPie v1 JSON export with meta and entry";
  auto exported = decode<HttpieExport>(text, kNotHttpie);
  if (!exported) return fail(exported.error());
  HttpieMeta meta = exported->Meta.value_or(HttpieMeta{});
  if (meta.Format != "httpie" || !meta.Version.starts_with("1.") || !exported->Entry.present ||
      exported->Entry.type == json_type::null) {
    return fail(kNotHttpie);
  }
  ImportPlan plan;
  std::string base = label(prefix, "HTTPie");
  HttpieWorkspace workspace;
  const std::string& entry = exported->Entry.text;
  constexpr const char* kInvalidEntry = "Invalid HTTPie entry";
  if (meta.ContentType == "request") {
    auto request = decode<HttpieRequest>(entry, kInvalidEntry);
    if (!request) return fail(request.error());
    addRequest(plan, base, *request);
  } else if (meta.ContentType == "collection") {
    auto collection = decode<HttpieCollection>(entry, kInvalidEntry);
    if (!collection) return fail(collection.error());
    workspace.Collections.push_back(std::move(*collection));
  } else if (meta.ContentType == "environment") {
    auto environment = decode<HttpieEnvironment>(entry, kInvalidEntry);
    if (!environment) return fail(environment.error());
    workspace.Environments.push_back(std::move(*environment));
  } else if (meta.ContentType == "workspace") {
    auto read = decode<HttpieWorkspace>(entry, kInvalidEntry);
    if (!read) return fail(read.error());
    workspace = std::move(*read);
  } else {
    return fail("Unknown HTTPie export type");
  }
  for (const HttpieCollection& collection : workspace.Collections) {
    for (const HttpieRequest& request : collection.Requests) {
      addRequest(plan, base + "/" + label(collection.Name, "Collection"), request);
    }
  }
  for (const HttpieRequest& draft : workspace.Drafts) addRequest(plan, base + "/Drafts", draft);
  for (const HttpieEnvironment& environment : workspace.Environments) {
    std::string name = base + " / " + label(environment.Name, "Defaults");
    TextMap values;
    for (const HttpieEnvironment& other : workspace.Environments) {
      if (!other.IsDefault) continue;
      for (const HttpieField& variable : other.Variables) {
        if (!variable.IsSecret && !isSensitiveName(variable.Name))
          values[variable.Name] = variable.Value;
      }
    }
    for (const HttpieField& variable : environment.Variables) {
      if (variable.IsSecret || isSensitiveName(variable.Name)) {
        values.erase(variable.Name);
        warn(plan, name, "secret omitted");
        continue;
      }
      values[variable.Name] = variable.Value;
    }
    plan.Environments.push_back({name, std::move(values)});
  }
  uniquePlan(plan, taken);
  return plan;
}

}  // namespace vantrel

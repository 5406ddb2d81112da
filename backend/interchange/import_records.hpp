// The foreign documents that imports read: Postman collections and
// environments, Insomnia v4 exports and HTTPie v1 exports, as records whose
// keys match without regard to letter case. Free-form values are kept as
// JSON text (RawJson) and read by their type later.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "core/record_schema.hpp"

namespace vantrel {

// Holds a name and no path or bytes, so whatever reads this record has nothing to load and can
// make no more than a placeholder.
struct HttpieFile {
  std::string Name;
};

// One row type serves headers, query and path parameters, form fields and environment variables,
// so a given member matters in some of these places and not in others.
struct HttpieField {
  std::optional<HttpieFile> File;
  std::string Name;
  std::string Value;
  std::string Type;
  // Defaults to false, so a row without the key looks switched off. That is the reverse of
  // ExternalField, where the flag is Disabled and a missing key means on. For environment
  // variables the flag does not filter: the workspace test keeps "base" although it is marked
  // false.
  bool Enabled = false;
  // A marked variable is left out of its environment with a warning.
  bool IsSecret = false;
};

// Format is a media type. In the workspace test "application/json" comes out as the Content-Type
// header of the request.
struct HttpieText {
  std::string Format;
  std::string Value;
};

struct HttpieForm {
  bool IsMultipart = false;
  std::vector<HttpieField> Fields;
};

// Variables is text that itself holds JSON. An export that puts an object there fails to read, and
// the import ends with "Invalid HTTPie entry".
struct HttpieGraphQL {
  std::string Query;
  std::string Variables;
};

// Type names the kind of body and the optional members hold the content, so a reader must check
// that the member it wants is set before using it.
struct HttpieBody {
  std::string Type;
  std::optional<HttpieFile> File;
  std::optional<HttpieText> Text;
  std::optional<HttpieForm> Form;
  std::optional<HttpieGraphQL> GraphQL;
};

// The type is the one thing read from an authentication block, so its tokens and passwords do not
// get into the record.
struct HttpieAuth {
  std::string Type;
};

// The common form of a foreign request on its way to a Request.
struct HttpieRequest {
  std::string Name;
  std::string Method;
  // Plain text here, unlike ExternalRequest::URL, which has to allow for an object as well.
  std::string URL;
  std::vector<HttpieField> Headers;
  std::vector<HttpieField> QueryParams;
  std::vector<HttpieField> PathParams;
  std::optional<HttpieAuth> Auth;
  std::optional<HttpieBody> Body;
};

// An empty Name is legal; its requests then go under a folder named "Collection".
struct HttpieCollection {
  std::string Name;
  std::vector<HttpieRequest> Requests;
};

struct HttpieEnvironment {
  std::string Name;
  // Does not decide the name in the plan: the test's default environment stays "Local", while an
  // unnamed one without this flag becomes "Defaults".
  bool IsDefault = false;
  std::vector<HttpieField> Variables;
};

struct HttpieWorkspace {
  std::vector<HttpieCollection> Collections;
  std::vector<HttpieEnvironment> Environments;
  // Requests that belong to no collection. They follow the collections in the plan, under a folder
  // named "Drafts".
  std::vector<HttpieRequest> Drafts;
};

// Keys match in either letter case but these values do not: Format must be "httpie", and "HTTPie"
// is refused. Version is text such as "1.2.3", where "2.0" is refused.
struct HttpieMeta {
  std::string Format;
  std::string Version;
  std::string ContentType;
};

// Read in two steps: Entry stays JSON text until Meta has been checked and its ContentType tells
// which record to parse it into, a workspace or a single request for example.
struct HttpieExport {
  std::optional<HttpieMeta> Meta;
  RawJson Entry;
};

// One row for two tools: Postman names a row with Key, Insomnia with Name. A reader has to
// consider both.
struct ExternalField {
  std::string Key;
  std::string Name;
  std::string Value;
  std::string Type;
  std::string FileName;
  bool Disabled = false;
  // Raw because the export gives either one path, "x.txt", or a list of paths, which a string
  // member could not take.
  RawJson Src;
};

// Postman fills Mode and the member that goes with it, such as Raw or Formdata. Insomnia fills
// MimeType with Text or Params.
struct ExternalBody {
  std::string Mode;
  std::string Raw;
  std::string Text;
  std::string MimeType;
  std::optional<HttpieGraphQL> GraphQL;  // the same two texts in every source
  std::vector<ExternalField> Urlencoded;
  std::vector<ExternalField> Formdata;
  std::vector<ExternalField> Params;
};

// Postman's {"key", "value"} rows of an auth helper.
struct ExternalAuthEntry {
  std::string Key;
  RawJson Value;
};

// A request's, folder's or collection's auth helper: Postman's type and
// rows, or Insomnia's members; only OAuth 2.0 is taken.
struct ExternalAuth {
  std::string Type;
  RawJson Oauth2;  // a list of rows (v2.1) or an object (v2.0)
  RawJson GrantType, AccessTokenUrl, AuthorizationUrl, ClientId, ClientSecret, Scope, Audience,
      Resource, Username, Password, CredentialsInBody;
};

struct ExternalRequest {
  std::string Method;
  RawJson URL;
  std::vector<ExternalField> Header;
  std::vector<ExternalField> Headers;
  std::vector<ExternalField> Parameters;
  std::vector<ExternalField> PathParameters;  // Insomnia's
  std::optional<ExternalBody> Body;
  std::optional<ExternalAuth> Auth;            // Postman's
  std::optional<ExternalAuth> Authentication;  // Insomnia's
};

struct ExternalUrl {
  std::string Raw;
  std::vector<ExternalField> Query;
  std::vector<ExternalField> Variable;
  // The parts of a URL object without Raw: host and path as a text or a
  // list of texts, the port as a text or a number.
  std::string Protocol;
  RawJson Host;
  RawJson Port;
  RawJson Path;
  std::string Hash;
};

struct ExternalVariable {
  std::string Key;
  std::string Type;
  // Raw so that numbers and booleans are accepted and keep their spelling: 1.50 is imported as
  // "1.50", not "1.5".
  RawJson Value;
  // Optional, so a missing key can be told from an explicit false; with a plain bool, rows without
  // the key would look switched off.
  std::optional<bool> Enabled;
  bool Disabled = false;
};

// A Postman script: its lines, as a list or one text.
struct ExternalScript {
  RawJson Exec;
};

struct ExternalEvent {
  std::string Listen;
  std::optional<ExternalScript> Script;
};

struct ExternalItem {
  std::string Name;
  std::optional<std::vector<ExternalItem>> Item;
  std::optional<ExternalRequest> Request;
  std::optional<std::vector<ExternalEvent>> Event;
  std::optional<ExternalAuth> Auth;
};

// An Insomnia resource; a request resource carries the request's fields
// at its own level.
struct Resource : ExternalRequest {
  std::string ID;
  std::string Kind;
  // Resources form a flat list, and these ids are what builds the tree of folders and
  // environments. The ids come from the file, so a chain can loop back on itself and a walk up the
  // parents must detect that.
  std::string ParentID;
  std::string Name;
  RawMembers Data;
  bool IsPrivate = false;
};

struct ExternalDocument {
  std::string Name;
  std::optional<std::vector<ExternalVariable>> Values;
  std::vector<ExternalVariable> Variable;
  std::optional<std::vector<ExternalItem>> Item;
  std::optional<std::vector<Resource>> Resources;
  std::int64_t Version = 0;
  std::optional<ExternalAuth> Auth;
};

// A member of a base record, read and written as one of `Derived`'s own.
template <class Derived, class Base, class Field>
constexpr Member<Derived, Field> inherited(std::string_view name, Field Base::*pointer) {
  // A pointer written &Resource::Method still has the type of a member of ExternalRequest. The
  // cast gives it the derived type that Member<Derived, Field> needs.
  return {name, static_cast<Field Derived::*>(pointer)};
}

// The C++ member name becomes the JSON key, so renaming a field changes what is read from the
// file.
#define VANTREL_FIELD(Type, field) member(#field, &Type::field)

constexpr auto recordSchema(std::type_identity<HttpieFile>) {
  return schema<HttpieFile>("HttpieFile", VANTREL_FIELD(HttpieFile, Name));
}
constexpr auto recordSchema(std::type_identity<HttpieField>) {
  return schema<HttpieField>("HttpieField", VANTREL_FIELD(HttpieField, File),
                             VANTREL_FIELD(HttpieField, Name), VANTREL_FIELD(HttpieField, Value),
                             VANTREL_FIELD(HttpieField, Type), VANTREL_FIELD(HttpieField, Enabled),
                             VANTREL_FIELD(HttpieField, IsSecret));
}
constexpr auto recordSchema(std::type_identity<HttpieText>) {
  return schema<HttpieText>("HttpieText", VANTREL_FIELD(HttpieText, Format),
                            VANTREL_FIELD(HttpieText, Value));
}
constexpr auto recordSchema(std::type_identity<HttpieForm>) {
  return schema<HttpieForm>("HttpieForm", VANTREL_FIELD(HttpieForm, IsMultipart),
                            VANTREL_FIELD(HttpieForm, Fields));
}
constexpr auto recordSchema(std::type_identity<HttpieGraphQL>) {
  return schema<HttpieGraphQL>("HttpieGraphQL", VANTREL_FIELD(HttpieGraphQL, Query),
                               VANTREL_FIELD(HttpieGraphQL, Variables));
}
constexpr auto recordSchema(std::type_identity<HttpieBody>) {
  return schema<HttpieBody>("HttpieBody", VANTREL_FIELD(HttpieBody, Type),
                            VANTREL_FIELD(HttpieBody, File), VANTREL_FIELD(HttpieBody, Text),
                            VANTREL_FIELD(HttpieBody, Form), VANTREL_FIELD(HttpieBody, GraphQL));
}
constexpr auto recordSchema(std::type_identity<HttpieAuth>) {
  return schema<HttpieAuth>("HttpieAuth", VANTREL_FIELD(HttpieAuth, Type));
}
constexpr auto recordSchema(std::type_identity<HttpieRequest>) {
  return schema<HttpieRequest>(
      "HttpieRequest", VANTREL_FIELD(HttpieRequest, Name), VANTREL_FIELD(HttpieRequest, Method),
      VANTREL_FIELD(HttpieRequest, URL), VANTREL_FIELD(HttpieRequest, Headers),
      VANTREL_FIELD(HttpieRequest, QueryParams), VANTREL_FIELD(HttpieRequest, PathParams),
      VANTREL_FIELD(HttpieRequest, Auth), VANTREL_FIELD(HttpieRequest, Body));
}
constexpr auto recordSchema(std::type_identity<HttpieCollection>) {
  return schema<HttpieCollection>("HttpieCollection", VANTREL_FIELD(HttpieCollection, Name),
                                  VANTREL_FIELD(HttpieCollection, Requests));
}
constexpr auto recordSchema(std::type_identity<HttpieEnvironment>) {
  return schema<HttpieEnvironment>("HttpieEnvironment", VANTREL_FIELD(HttpieEnvironment, Name),
                                   VANTREL_FIELD(HttpieEnvironment, IsDefault),
                                   VANTREL_FIELD(HttpieEnvironment, Variables));
}
constexpr auto recordSchema(std::type_identity<HttpieWorkspace>) {
  return schema<HttpieWorkspace>("HttpieWorkspace", VANTREL_FIELD(HttpieWorkspace, Collections),
                                 VANTREL_FIELD(HttpieWorkspace, Environments),
                                 VANTREL_FIELD(HttpieWorkspace, Drafts));
}
constexpr auto recordSchema(std::type_identity<HttpieMeta>) {
  return schema<HttpieMeta>("HttpieMeta", VANTREL_FIELD(HttpieMeta, Format),
                            VANTREL_FIELD(HttpieMeta, Version),
                            VANTREL_FIELD(HttpieMeta, ContentType));
}
constexpr auto recordSchema(std::type_identity<HttpieExport>) {
  return schema<HttpieExport>("HttpieExport", VANTREL_FIELD(HttpieExport, Meta),
                              VANTREL_FIELD(HttpieExport, Entry));
}
constexpr auto recordSchema(std::type_identity<ExternalField>) {
  return schema<ExternalField>(
      "ExternalField", VANTREL_FIELD(ExternalField, Key), VANTREL_FIELD(ExternalField, Name),
      VANTREL_FIELD(ExternalField, Value), VANTREL_FIELD(ExternalField, Type),
      VANTREL_FIELD(ExternalField, FileName), VANTREL_FIELD(ExternalField, Disabled),
      VANTREL_FIELD(ExternalField, Src));
}
constexpr auto recordSchema(std::type_identity<ExternalBody>) {
  return schema<ExternalBody>(
      "ExternalBody", VANTREL_FIELD(ExternalBody, Mode), VANTREL_FIELD(ExternalBody, Raw),
      VANTREL_FIELD(ExternalBody, Text), VANTREL_FIELD(ExternalBody, MimeType),
      VANTREL_FIELD(ExternalBody, GraphQL), VANTREL_FIELD(ExternalBody, Urlencoded),
      VANTREL_FIELD(ExternalBody, Formdata), VANTREL_FIELD(ExternalBody, Params));
}
constexpr auto recordSchema(std::type_identity<ExternalAuthEntry>) {
  return schema<ExternalAuthEntry>("ExternalAuthEntry", VANTREL_FIELD(ExternalAuthEntry, Key),
                                   VANTREL_FIELD(ExternalAuthEntry, Value));
}
constexpr auto recordSchema(std::type_identity<ExternalAuth>) {
  using A = ExternalAuth;
  return schema<A>(
      "ExternalAuth", VANTREL_FIELD(A, Type), VANTREL_FIELD(A, Oauth2), VANTREL_FIELD(A, GrantType),
      VANTREL_FIELD(A, AccessTokenUrl), VANTREL_FIELD(A, AuthorizationUrl),
      VANTREL_FIELD(A, ClientId), VANTREL_FIELD(A, ClientSecret), VANTREL_FIELD(A, Scope),
      VANTREL_FIELD(A, Audience), VANTREL_FIELD(A, Resource), VANTREL_FIELD(A, Username),
      VANTREL_FIELD(A, Password), VANTREL_FIELD(A, CredentialsInBody));
}
constexpr auto recordSchema(std::type_identity<ExternalRequest>) {
  return schema<ExternalRequest>(
      "ExternalRequest", VANTREL_FIELD(ExternalRequest, Method),
      VANTREL_FIELD(ExternalRequest, URL), VANTREL_FIELD(ExternalRequest, Header),
      VANTREL_FIELD(ExternalRequest, Headers), VANTREL_FIELD(ExternalRequest, Parameters),
      VANTREL_FIELD(ExternalRequest, Body), VANTREL_FIELD(ExternalRequest, Auth));
}
constexpr auto recordSchema(std::type_identity<ExternalUrl>) {
  return schema<ExternalUrl>(
      "ExternalUrl", VANTREL_FIELD(ExternalUrl, Raw), VANTREL_FIELD(ExternalUrl, Query),
      VANTREL_FIELD(ExternalUrl, Variable), VANTREL_FIELD(ExternalUrl, Protocol),
      VANTREL_FIELD(ExternalUrl, Host), VANTREL_FIELD(ExternalUrl, Port),
      VANTREL_FIELD(ExternalUrl, Path), VANTREL_FIELD(ExternalUrl, Hash));
}
constexpr auto recordSchema(std::type_identity<ExternalVariable>) {
  return schema<ExternalVariable>(
      "ExternalVariable", VANTREL_FIELD(ExternalVariable, Key),
      VANTREL_FIELD(ExternalVariable, Type), VANTREL_FIELD(ExternalVariable, Value),
      VANTREL_FIELD(ExternalVariable, Enabled), VANTREL_FIELD(ExternalVariable, Disabled));
}
constexpr auto recordSchema(std::type_identity<ExternalScript>) {
  return schema<ExternalScript>("ExternalScript", VANTREL_FIELD(ExternalScript, Exec));
}
constexpr auto recordSchema(std::type_identity<ExternalEvent>) {
  return schema<ExternalEvent>("ExternalEvent", VANTREL_FIELD(ExternalEvent, Listen),
                               VANTREL_FIELD(ExternalEvent, Script));
}
constexpr auto recordSchema(std::type_identity<ExternalItem>) {
  return schema<ExternalItem>(
      "ExternalItem", VANTREL_FIELD(ExternalItem, Name), VANTREL_FIELD(ExternalItem, Item),
      VANTREL_FIELD(ExternalItem, Request), VANTREL_FIELD(ExternalItem, Event),
      VANTREL_FIELD(ExternalItem, Auth));
}
constexpr auto recordSchema(std::type_identity<Resource>) {
  return schema<Resource>(
      "Resource", member("_id", &Resource::ID), member("_type", &Resource::Kind),
      VANTREL_FIELD(Resource, ParentID), VANTREL_FIELD(Resource, Name),
      VANTREL_FIELD(Resource, Data), VANTREL_FIELD(Resource, IsPrivate),
      inherited<Resource>("Method", &Resource::Method), inherited<Resource>("URL", &Resource::URL),
      inherited<Resource>("Header", &Resource::Header),
      inherited<Resource>("Headers", &Resource::Headers),
      inherited<Resource>("Parameters", &Resource::Parameters),
      inherited<Resource>("PathParameters", &Resource::PathParameters),
      inherited<Resource>("Body", &Resource::Body),
      inherited<Resource>("Authentication", &Resource::Authentication));
}
constexpr auto recordSchema(std::type_identity<ExternalDocument>) {
  return schema<ExternalDocument>(
      "ExternalDocument", VANTREL_FIELD(ExternalDocument, Name),
      VANTREL_FIELD(ExternalDocument, Values), VANTREL_FIELD(ExternalDocument, Variable),
      VANTREL_FIELD(ExternalDocument, Item), VANTREL_FIELD(ExternalDocument, Resources),
      member("__export_format", &ExternalDocument::Version), VANTREL_FIELD(ExternalDocument, Auth));
}

#undef VANTREL_FIELD

}  // namespace vantrel

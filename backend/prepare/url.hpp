// URLs: the final URL of a request (path parameters, references, query
// escaping), URL parsing through curl's URL API, and the two escapings the
// program uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/records.hpp"
#include "prepare/expand.hpp"

namespace vantrel {

// Letters, digits and "-._~$&+:=@" stay; a space becomes %20; every other
// byte %XX (upper-case hexadecimal). For one path segment.
std::string escapePathSegment(std::string_view text);
// Letters, digits and "-._~" stay; a space becomes "+"; every other byte %XX.
// For query names and values and URL-encoded forms.
std::string escapeQueryComponent(std::string_view text);

// Undoes query-component escaping ("+" is a space); nothing for a bad escape.
std::optional<std::string> queryUnescape(std::string_view text);

// The parts of an absolute URL, as curl's URL API reads them.
struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // without the port; may be empty
  std::string port;    // as written; empty when none was
  std::string path;
  std::string query;  // without "?"; empty when none
  bool hasQuery = false;
  bool hasUserInfo = false;

  // The host with its port, as written in the URL.
  std::string hostWithPort() const;
  // Scheme, "://" and the host with its port, all in lower case; a
  // WebSocket's is its HTTP origin (ws: http, wss: https), whose cookies,
  // trust, certificates and keychain items it shares.
  std::string origin() const;
  // http, https, ws or wss: a URL reached over HTTP.
  bool overHttp() const;
  // https or wss.
  bool secure() const { return scheme == "https" || scheme == "wss"; }
  // ws or wss.
  bool webSocket() const { return scheme == "ws" || scheme == "wss"; }
};

// Parses an absolute URL; fails with the parser's message.
Expected<ParsedUrl> parseUrl(std::string_view text);

// A reference (a link, a Location header) resolved against an absolute
// `base`, without its fragment. Every URL the program reads goes through
// curl's URL API with the same flags as parseUrl, so that no two parts of
// it read one URL differently.
struct ResolvedUrl {
  std::string url;
  std::string scheme;  // lower case
  std::string host;    // empty when it has none
  bool hasUserInfo = false;
};
Expected<ResolvedUrl> resolveReference(std::string_view base, std::string_view reference);

// The URL of `request` as it will be sent: path parameters filled from
// Fields.Path (path-segment escaped), references expanded, references in the
// query expanded under query-component escaping, the fragment dropped.
Expected<std::string> resolveURL(const Values& values, const Request& request);

// The keychain account of vault variable `name` for the environment and the
// origin of `url`: quoted environment name, origin in lower case, name.
Expected<std::string> vaultAccount(std::string_view url, std::string_view environmentName,
                                   std::string_view name);

}  // namespace vantrel

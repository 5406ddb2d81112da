// The HTTP request that preparation hands to execution: a plain record of
// our own, independent of the HTTP client, so preparation is tested without
// a network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "prepare/upload_body.hpp"

namespace vantrel {

// A header name in canonical form: the first letter and every letter after
// a hyphen in upper case, all other letters in lower case.
std::string canonicalHeaderName(std::string_view name);

struct HttpHeader {
  std::string name;
  std::string value;

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// Header fields in the order they were added; names are kept canonical, and
// a name may occur several times.
class HttpHeaders {
 public:
  void add(std::string_view name, std::string value);
  // Replaces every value of `name` by `value`.
  void set(std::string_view name, std::string value);
  // The first value of `name`.
  std::optional<std::string_view> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  const std::vector<HttpHeader>& all() const { return fields_; }

 private:
  std::vector<HttpHeader> fields_;
};

// Credentials that libcurl answers the server's challenge with (Digest,
// NTLM) or signs the request with (AWS Signature Version 4): the header
// depends on what is exchanged, so preparation cannot write it.
struct HttpAuth {
  enum class Scheme { Digest, Ntlm, AwsSigV4 };
  Scheme scheme = Scheme::Digest;
  std::string user;
  std::string password;
  std::string region;   // AwsSigV4
  std::string service;  // AwsSigV4

  friend bool operator==(const HttpAuth&, const HttpAuth&) = default;
};

struct HttpRequest {
  std::string method;
  // The absolute URL as sent: path bytes outside the URL syntax are
  // percent-escaped.
  std::string url;
  HttpHeaders headers;
  // No body, an in-memory body (replayable on redirects), or the streamed
  // upload body (not replayable).
  std::variant<std::monostate, std::string, UploadBody> body;
  std::int64_t contentLength = 0;
  std::optional<HttpAuth> auth;
  enum class Version { Automatic, Http11, Http2PriorKnowledge };
  Version version = Version::Automatic;

  bool replayable() const { return !std::holds_alternative<UploadBody>(body); }
};

}  // namespace vantrel

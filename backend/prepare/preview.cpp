#include "prepare/preview.hpp"

#include <algorithm>

#include "core/patterns.hpp"
#include "prepare/prepare.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

// Pairs separated by "&" whose query-unescaped name is sensitive keep their
// name as written and get "=REDACTED".
std::string maskPairs(std::string_view pairs) {
  std::string out;
  for (std::size_t start = 0;;) {
    std::size_t end = pairs.find('&', start);
    std::string_view pair = pairs.substr(start, end - start);
    std::string_view name = pair.substr(0, pair.find('='));
    if (start > 0) out.push_back('&');
    if (isSensitiveName(queryUnescape(name).value_or(""))) {
      out += name;
      out += "=REDACTED";
    } else {
      out += pair;
    }
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// A keychain for the preview, which must never read one.
class NoKeychain final : public Keychain {
 protected:
  Expected<std::string> readStored(std::string_view, std::string_view) override {
    return fail(std::string(kSecretNotFound));
  }
  Expected<void> writeStored(std::string_view, std::string_view, std::string_view) override {
    return fail("The preview writes nothing");
  }
  Expected<void> removeStored(std::string_view, std::string_view) override {
    return fail("The preview writes nothing");
  }
};

}  // namespace

Expected<std::string> preview(const Request& request, const Environment& environment,
                              const Authentication& authentication, const Uploads& uploads,
                              const Credentials& credentials) {
  NoKeychain keychain;
  Environment masked = environment;
  if (masked.Values) {
    for (auto& [name, value] : *masked.Values) {
      if (isSensitiveName(name)) value = kRedacted;
    }
  }
  Request prepared =
      TRY(prepare(masked, Preview::Yes, VaultVariables::Refused, request, {uploads, keychain}));
  HttpRequest http = TRY(buildRequest(prepared));
  TRY(applyAuth(http, prepared.Name, masked, Preview::Yes, authentication, credentials, keychain));
  std::string body = TRY(attach(http, prepared.Payload, Preview::Yes, uploads));
  if (body.empty()) body = prepared.Body;
  if (prepared.Payload && prepared.Payload->Mode == "form") body = maskPairs(body);

  ParsedUrl url = TRY(parseUrl(http.url));
  std::string text = http.method + " " + url.scheme + "://" + url.hostWithPort() + url.path;
  if (url.hasQuery) text += "?" + maskPairs(url.query);
  text += "\nHost: " + url.hostWithPort() + "\n";
  if (http.contentLength > 0)
    text += "Content-Length: " + std::to_string(http.contentLength) + "\n";

  std::vector<HttpHeader> headers = http.headers.all();
  std::stable_sort(headers.begin(), headers.end(),
                   [](const HttpHeader& a, const HttpHeader& b) { return a.name < b.name; });
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (!isSensitiveName(headers[i].name)) {
      text += headers[i].name + ": " + headers[i].value + "\r\n";
    } else if (i == 0 || headers[i - 1].name != headers[i].name) {
      text += headers[i].name + ": REDACTED\r\n";
    }
  }
  if (!body.empty()) text += "\n" + body;
  return text;
}

}  // namespace vantrel

#include "interchange/curl.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/patterns.hpp"
#include "core/text.hpp"
#include "interchange/shell_words.hpp"
#include "prepare/payload.hpp"
#include "prepare/prepare.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

enum class Option {
  Url,
  Method,
  Header,
  Cookie,
  MaxTime,
  Data,
  DataRaw,
  DataBinary,
  Json,
  DataUrlencode,
  Form,
  FormString,
  User,
  AwsSigV4,
  UploadFile,
};

std::optional<Option> optionNamed(std::string_view name) {
  struct Entry {
    std::string_view name;
    Option option;
  };
  static constexpr Entry kTable[] = {
      {"--url", Option::Url},
      {"-X", Option::Method},
      {"--request", Option::Method},
      {"-H", Option::Header},
      {"--header", Option::Header},
      {"-b", Option::Cookie},
      {"--cookie", Option::Cookie},
      {"-m", Option::MaxTime},
      {"--max-time", Option::MaxTime},
      {"-d", Option::Data},
      {"--data", Option::Data},
      {"--data-raw", Option::DataRaw},
      {"--data-binary", Option::DataBinary},
      {"--json", Option::Json},
      {"--data-urlencode", Option::DataUrlencode},
      {"-F", Option::Form},
      {"--form", Option::Form},
      {"--form-string", Option::FormString},
      {"-u", Option::User},
      {"--user", Option::User},
      {"--aws-sigv4", Option::AwsSigV4},
      {"-T", Option::UploadFile},
      {"--upload-file", Option::UploadFile},
  };
  for (const Entry& entry : kTable) {
    if (entry.name == name) return entry.option;
  }
  return std::nullopt;
}

// The result is one shell word for whatever text is given: an empty text gives '' and a quote
// inside becomes '\''.
std::string quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// Builds the request while the options are read.
class CurlReader {
 public:
  void version(std::string version) { request_.HTTPVersion = std::move(version); }
  // --digest or --ntlm: the scheme -u is answered with.
  void scheme(std::string mode) { scheme_ = std::move(mode); }
  // `name` is the option as written.
  Expected<void> take(Option option, std::string_view value, std::string_view name = {}) {
    switch (option) {
      case Option::Url:
        if (!request_.URL.empty()) return fail("Multiple URLs");
        request_.URL = value;
        return {};
      case Option::Method:
        request_.Method = value;
        return {};
      case Option::Header:
        if (value.find(':') == std::string_view::npos ||
            value.find_first_of("\r\n") != std::string_view::npos) {
          return fail("Expected a single Name: value header");
        }
        // "Name:" with nothing after it tells curl to send no such header
        // (-H "Host:"): there is nothing to send.
        if (trimSpace(value.substr(value.find(':') + 1)).empty()) return {};
        headers_.emplace_back(value);
        return {};
      case Option::Cookie:
        if (value.find('=') == std::string_view::npos) return fail("Cookie files are unsupported");
        headers_.push_back("Cookie: " + std::string(value));
        return {};
      case Option::MaxTime: {
        // Seconds as curl takes them, fractions too: rounded up into 1 to 3600.
        double seconds = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds,
                                            std::chars_format::fixed);
        bool number = !value.empty() && error == std::errc() &&
                      end == value.data() + value.size() &&
                      value.find_first_not_of("0123456789.") == std::string_view::npos;
        if (!number || seconds <= 0) return fail("Use a whole timeout from 1 to 3600 seconds");
        request_.TimeoutSeconds =
            static_cast<std::int64_t>(std::clamp(std::ceil(seconds), 1.0, 3600.0));
        return {};
      }
      case Option::Data:
      case Option::DataRaw:
      case Option::DataBinary:
      case Option::Json:
        return data(option, value);
      case Option::DataUrlencode:
      case Option::Form:
      case Option::FormString:
        return formRow(option, value);
      case Option::UploadFile:
        if (request_.Payload || !pieces_.empty()) return fail("Mixed body formats are unsupported");
        request_.Payload = Payload{.Mode = "binary", .Binary = placeholderAttachment(value)};
        upload_ = true;
        return {};
      case Option::User: {
        userOption_ = std::string(name);
        std::size_t colon = value.find(':');
        authentication_.Name = value.substr(0, colon);
        authentication_.Secret = colon == std::string_view::npos ? "" : value.substr(colon + 1);
        user_ = true;
        return {};
      }
      case Option::AwsSigV4: {
        // aws:amz:REGION:SERVICE, as curl takes it.
        std::vector<std::string_view> parts;
        for (std::size_t start = 0; start <= value.size();) {
          std::size_t end = std::min(value.find(':', start), value.size());
          parts.push_back(value.substr(start, end - start));
          start = end + 1;
        }
        if (parts.size() != 4 || parts[0] != "aws" || parts[1] != "amz") {
          return fail("Use --aws-sigv4 aws:amz:REGION:SERVICE");
        }
        authentication_.Region = parts[2];
        authentication_.Service = parts[3];
        scheme_ = "aws-sigv4";
        return {};
      }
    }
    return {};
  }

  // The credentials of -u in the scheme chosen; none without -u. A -u of
  // no scheme would be Basic, which a request does not carry: refused.
  Expected<Authentication> authentication() const {
    if (!user_) {
      if (scheme_ == "aws-sigv4") return fail("Add -u with the access key ID and the secret");
      return Authentication{.Mode = "none"};
    }
    Authentication given = authentication_;
    // Without --digest, --ntlm or --aws-sigv4, -u is Basic, as curl sends it.
    given.Mode = scheme_.empty() ? "basic" : scheme_;
    return given;
  }

  bool hasUrl() const { return !request_.URL.empty(); }
  void followRedirects() { request_.FollowRedirects = true; }
  void head() { head_ = true; }

  Expected<Request> finish() && {
    if (request_.URL.empty()) return fail("Missing URL");
    if (request_.Method.empty()) {
      request_.Method = head_                                  ? "HEAD"
                        : upload_                              ? "PUT"
                        : pieces_.empty() && !request_.Payload ? "GET"
                                                               : "POST";
    }
    if (!RE2::FullMatch(request_.Method, patterns().lettersOnly)) return fail("Invalid method");
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      // --json pieces follow one another as they are; other data is joined by "&".
      if (i > 0 && !(json_[i] && json_[i - 1])) request_.Body.push_back('&');
      request_.Body += pieces_[i];
    }
    std::string headers;
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      if (i > 0) headers.push_back('\n');
      headers += headers_[i];
    }
    if ((!pieces_.empty() || formFile_) && !hasContentType(headers)) {
      if (!headers.empty()) headers.push_back('\n');
      headers += "Content-Type: application/x-www-form-urlencoded";
    }
    request_.Headers = std::move(headers);
    return std::move(request_);
  }

 private:
  Expected<void> data(Option option, std::string_view value) {
    if (request_.Payload) return fail("Mixed body formats are unsupported");
    if (option == Option::Json && !jsonHeaders_) {
      // curl adds them once, however many --json there are.
      headers_.emplace_back("Content-Type: application/json");
      headers_.emplace_back("Accept: application/json");
      jsonHeaders_ = true;
    }
    // A body from a file becomes a file the user chooses again.
    if (value.starts_with('@') && option != Option::DataRaw && pieces_.empty()) {
      request_.Payload =
          Payload{.Mode = "binary", .Binary = placeholderAttachment(value.substr(1))};
      formFile_ = option == Option::Data;
      return {};
    }
    if (value.starts_with('@') && option != Option::DataRaw)
      return fail("File input is unsupported");
    pieces_.emplace_back(value);
    json_.push_back(option == Option::Json);
    return {};
  }

  Expected<void> formRow(Option option, std::string_view value) {
    std::string mode = option == Option::DataUrlencode ? "form" : "multipart";
    if (!request_.Payload) request_.Payload = Payload{.Mode = mode};
    if (request_.Payload->Mode != mode || !pieces_.empty()) return fail("Use a single body format");
    FormField row;
    std::size_t equals = value.find('=');
    bool named = equals != std::string_view::npos;
    if (named) {
      row.Name = value.substr(0, equals);
      row.Value = value.substr(equals + 1);
    }
    if (option == Option::DataUrlencode) {
      if (!named) {
        std::size_t at = value.find('@');
        if (at != std::string_view::npos) {
          named = true;
          row.Name = value.substr(0, at);
          row.File = placeholderAttachment(value.substr(at + 1));
          row.FileText = true;
        }
      }
      auto decoded = queryUnescape(row.Name);
      if (!decoded) return fail("Invalid form name");
      row.Name = std::move(*decoded);
    } else if (option == Option::Form && named) {
      // A part's media type may follow as ";type=T"; other attributes are refused.
      if (std::size_t semicolon = row.Value.find(';'); semicolon != std::string::npos) {
        std::string_view attributes = std::string_view(row.Value).substr(semicolon + 1);
        if (!attributes.starts_with("type=") || attributes.find(';') != std::string_view::npos ||
            attributes.size() == 5 || hasControlCharacter(attributes)) {
          return fail("Multipart attributes are unsupported. Use --form-string for literal text");
        }
        row.ContentType = attributes.substr(5);
        row.Value.resize(semicolon);
      }
      if (row.Value.starts_with('@') || row.Value.starts_with('<')) {
        row.FileText = row.Value.front() == '<';
        row.File = placeholderAttachment(std::string_view(row.Value).substr(1));
        row.Value.clear();
      }
    }
    if (!named || row.Name.empty() || row.Name.find_first_of("\r\n") != std::string::npos) {
      return fail("Use a named form field");
    }
    auto& rows = mode == "form" ? request_.Payload->Form : request_.Payload->Multipart;
    if (!rows) rows.emplace();
    rows->push_back(std::move(row));
    return {};
  }

  Request request_;
  std::vector<std::string> headers_;
  std::vector<std::string> pieces_;
  Authentication authentication_;
  std::string scheme_;  // "digest", "ntlm" or "aws-sigv4"
  bool user_ = false;
  std::string userOption_;  // -u or --user, as written
  std::vector<bool> json_;  // for each piece: whether --json gave it
  bool jsonHeaders_ = false;
  bool head_ = false;      // -I
  bool upload_ = false;    // -T
  bool formFile_ = false;  // -d @FILE: a URL-encoded body from a file
};

}  // namespace

// Keeps just the last segment of the path and never opens the file, so the size is zero.
Attachment placeholderAttachment(std::string_view path) {
  std::string name(path);
  // Windows separators count too: "C:\tmp\a.txt" gives "a.txt". Trailing slashes go next, so
  // "dir/sub/" gives "sub".
  std::replace(name.begin(), name.end(), '\\', '/');
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  std::string last = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  // A root, "." or ".." names no file, so the name is left empty.
  if (name == "/" || last == "." || last == ".." || last.empty()) last.clear();
  return Attachment{"", last, 0};
}

bool hasContentType(std::string_view headers) {
  for (std::size_t start = 0; start <= headers.size();) {
    std::size_t end = std::min(headers.find('\n', start), headers.size());
    std::string_view line = headers.substr(start, end - start);
    std::size_t colon = line.find(':');
    // A line without a colon is no header and does not count, while "content-type:" with nothing
    // after it does.
    if (colon != std::string_view::npos &&
        equalsIgnoringAsciiCase(trimSpace(line.substr(0, colon)), "Content-Type")) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The whole command is read, credentials included, so a bad -u fails here even though just the
// request is returned.
Expected<Request> parseCurl(std::string_view command) { return TRY(readCurl(command)).request; }

Expected<Authentication> parseCurlAuthentication(std::string_view command) {
  return TRY(readCurl(command)).authentication;
}

Expected<CurlCommand> readCurl(std::string_view command) {
  std::vector<std::string> arguments = TRY(words(command));
  CurlReader reader;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view word = arguments[i];
    if (word == "-s" || word == "--silent" || word == "-S" || word == "--compressed") continue;
    // The HTTP version flags take no value; HTTP/2 where TLS offers it is the default.
    if (word == "--http2") continue;
    if (word == "--http1.1" || word == "--http2-prior-knowledge") {
      reader.version(word == "--http1.1" ? "1.1" : "2-prior-knowledge");
      continue;
    }
    if (word == "--digest" || word == "--ntlm") {
      reader.scheme(std::string(word.substr(2)));
      continue;
    }
    // Flags of how curl itself reads and prints, which a request does not keep.
    if (word == "-N" || word == "--no-buffer" || word == "-g" || word == "--globoff") continue;
    if (word == "-L" || word == "--location") {
      reader.followRedirects();
      continue;
    }
    if (word == "-I" || word == "--head") {
      reader.head();
      continue;
    }
    if (!word.starts_with('-')) {
      if (reader.hasUrl()) return fail("Only one URL is supported");
      TRY(reader.take(Option::Url, word));
      continue;
    }
    std::string_view name, value;
    if (word.size() >= 3 && !word.starts_with("--")) {
      name = word.substr(0, 2);
      value = word.substr(2);
    } else if (std::size_t equals = word.find('='); equals != std::string_view::npos) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
    } else {
      if (i + 1 >= arguments.size()) {
        return fail("Unsupported or incomplete option " + std::string(word));
      }
      name = word;
      value = arguments[++i];
    }
    auto option = optionNamed(name);
    if (!option) return fail("Unsupported option " + std::string(name));
    TRY(reader.take(*option, value, name));
  }
  Authentication authentication = TRY(reader.authentication());
  return CurlCommand{TRY(std::move(reader).finish()), std::move(authentication)};
}

// Percent-encodes the text but leaves variable references as they are, since an encoded reference
// would no longer be recognized.
std::string encodeValue(std::string_view text) {
  const RE2& reference = patterns().variableReference;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  std::string out;
  std::size_t position = 0;
  while (position < text.size() &&
         reference.Match(input, position, text.size(), RE2::UNANCHORED, &match, 1)) {
    // The match points into `text`, so the difference is its offset. The stretch before it is
    // encoded, the reference is copied, and the search goes on behind it.
    std::size_t start = match.data() - text.data();
    out += escapeQueryComponent(text.substr(position, start - position));
    out.append(match.data(), match.size());
    position = start + match.size();
  }
  out += escapeQueryComponent(text.substr(std::min(position, text.size())));
  return out;
}

std::string exportCurl(const Request& request, const Authentication& authentication) {
  // A sign-in's access token goes where its settings put it, masked.
  bool oauthQuery =
      authentication.Mode == "oauth2" && request.OAuth && request.OAuth->Placement == "query";
  std::string url = request.URL;
  if (std::size_t mark = url.find('?'); mark != std::string::npos) {
    url = url.substr(0, mark) + "?REDACTED";
  } else if (authentication.Mode == "query" || oauthQuery) {
    url += "?REDACTED";
  }
  if (url.find('@') != std::string::npos) url = "REDACTED";
  std::vector<std::string> parts = {"curl -X " + quote(request.Method), "--url " + quote(url)};
  // Braces and brackets are curl's URL globbing: {{base_url}} and {id} are not.
  if (url.find_first_of("{}[]") != std::string::npos) parts.emplace_back("--globoff");
  if (request.HTTPVersion == "1.1") parts.emplace_back("--http1.1");
  if (request.HTTPVersion == "2-prior-knowledge") parts.emplace_back("--http2-prior-knowledge");

  const std::string mode = request.Payload ? request.Payload->Mode : "";
  bool structured = mode == "form" || mode == "multipart";
  for (std::size_t start = 0; start <= request.Headers.size();) {
    std::size_t end = std::min(request.Headers.find('\n', start), request.Headers.size());
    std::string line = request.Headers.substr(start, end - start);
    start = end + 1;
    if (trimSpace(line).empty()) continue;
    std::string name = line.substr(0, line.find(':'));
    if (structured && equalsIgnoringAsciiCase(trimSpace(name), "Content-Type")) continue;
    if (isSensitiveName(name)) line = name + ": REDACTED";
    parts.push_back("-H " + quote(line));
  }

  const std::string& auth = authentication.Mode;
  if (auth == "basic") {
    parts.emplace_back("-H 'Authorization: Basic REDACTED'");
  } else if (auth == "bearer" || auth == "keychain" || (auth == "oauth2" && !oauthQuery)) {
    parts.emplace_back("-H 'Authorization: Bearer REDACTED'");
  } else if (auth == "header" && isHttpToken(authentication.Name)) {
    parts.push_back("-H " + quote(authentication.Name + ": REDACTED"));
  } else if (auth == "digest" || auth == "ntlm") {
    // curl answers the challenge itself: its flag, and the user with the password masked.
    parts.push_back("--" + auth + " -u " + quote(authentication.Name + ":REDACTED"));
  } else if (auth == "aws-sigv4") {
    parts.push_back("--aws-sigv4 " +
                    quote("aws:amz:" + authentication.Region + ":" + authentication.Service) +
                    " -u " + quote(authentication.Name + ":REDACTED"));
    if (!authentication.SessionToken.empty()) {
      parts.emplace_back("-H 'X-Amz-Security-Token: REDACTED'");
    }
  }

  auto shownValue = [](const FormField& row) {
    return isSensitiveName(row.Name) ? std::string(kRedacted) : row.Value;
  };
  if (mode.empty() || mode == "text") {
    if (!request.Body.empty()) {
      if (std::string type = textType(request); !hasContentType(request.Headers) && !type.empty()) {
        parts.push_back("-H " + quote("Content-Type: " + type));
      }
      parts.push_back("--data-raw " + quote(request.Body));
    }
  } else if (mode == "form") {
    for (const FormField& row : request.Payload->Form.value_or(std::vector<FormField>{})) {
      if (row.Disabled) continue;
      std::string value = row.File ? encodeValue(row.Name) + "@/PATH/TO/FILE"
                                   : encodeValue(row.Name) + "=" + shownValue(row);
      parts.push_back("--data-urlencode " + quote(value));
    }
  } else if (mode == "multipart") {
    for (const FormField& row : request.Payload->Multipart.value_or(std::vector<FormField>{})) {
      if (row.Disabled) continue;
      if (row.File) {
        std::string type = row.ContentType.empty() || hasControlCharacter(row.ContentType)
                               ? ""
                               : ";type=" + row.ContentType;
        parts.push_back("-F " +
                        quote(row.Name + (row.FileText ? "=<" : "=@") + "/PATH/TO/FILE" + type));
      } else {
        parts.push_back("--form-string " + quote(row.Name + "=" + shownValue(row)));
      }
    }
  } else if (mode == "binary") {
    parts.emplace_back("--data-binary '@/PATH/TO/FILE'");
  } else if (mode == "graphql") {
    auto body = graphBody(*request.Payload);
    if (!body) return {};
    if (!hasContentType(request.Headers)) parts.emplace_back("-H 'Content-Type: application/json'");
    parts.push_back("--data-raw " + quote(*body));
  }

  std::string command;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) command.push_back(' ');
    command += parts[i];
  }
  return command;
}

}  // namespace vantrel

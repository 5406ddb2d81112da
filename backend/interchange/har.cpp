// HAR 1.2, as browsers save it: one request per entry, under its host and
// named by its path; a WebSocket's with the text messages sent as drafts. Pseudo and hop-by-hop
// headers are left out, cookies dropped with a warning, and the body read by its media type.
#include <curl/curl.h>

#include <algorithm>
#include <set>

#include "core/text.hpp"
#include "interchange/json_document.hpp"
#include "interchange/readers.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

constexpr const char* kNotHar = "Expected a HAR 1.2 log with entries";

// Headers that belong to one connection or that the sender sets itself,
// and those only a browser sends (the encodings it accepts among them:
// the client asks for what it can decode).
const std::set<std::string, std::less<>> kLeftOut{
    "connection", "content-length", "host",    "keep-alive",        "proxy-connection",
    "te",         "trailer",        "upgrade", "transfer-encoding", "accept-encoding"};

bool browserOnly(std::string_view name) {
  return name.starts_with("sec-fetch-") || name.starts_with("sec-ch-");
}

// The name and value pairs of a HAR list, as rows.
std::vector<HttpieField> rows(JsonElement owner, std::string_view list) {
  std::vector<HttpieField> found;
  auto entries = member(owner, list);
  // A list that is missing or not an array counts as empty, so an entry without headers still
  // imports.
  if (!entries || !entries->is_array()) return found;
  for (JsonElement entry : items(*entries)) {
    found.push_back({.Name = textMember(entry, "name"),
                     .Value = textMember(entry, "value"),
                     .Type = "text",
                     .Enabled = true});
  }
  return found;
}

// URL-encoded name and value pairs as decoded rows.
std::vector<HttpieField> pairRows(std::string_view query) {
  std::vector<HttpieField> found;
  auto decoded = [](std::string_view part) {
    std::string text(part);
    std::ranges::replace(text, '+', ' ');
    int length = 0;
    char* plain = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
    if (plain == nullptr) return text;
    std::string out(plain, static_cast<std::size_t>(length));
    curl_free(plain);
    return out;
  };
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(pair.size() + 1, query.size()));
    if (pair.empty()) continue;
    std::size_t equals = pair.find('=');
    found.push_back(
        {.Name = decoded(pair.substr(0, equals)),
         .Value = equals == std::string_view::npos ? "" : decoded(pair.substr(equals + 1)),
         .Type = "text",
         .Enabled = true});
  }
  return found;
}

// The query of `url` as decoded rows; the URL itself is what was sent, its
// queryString list only a reading of it.
std::vector<HttpieField> queryRows(std::string_view url) {
  std::size_t question = url.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = url.substr(question + 1);
  return pairRows(query.substr(0, query.find('#')));
}

// The body as recorded; a multipart body a browser did not record (it
// leaves out files) is nothing, and `unrecorded` says so.
std::optional<HttpieBody> bodyOf(JsonElement request, bool& unrecorded) {
  unrecorded = false;
  auto posted = member(request, "postData");
  if (!posted) return std::nullopt;
  std::string type = textMember(*posted, "mimeType");
  std::string lower = toLowerAscii(type);
  bool multipart = lower.starts_with("multipart/form-data");
  bool urlEncoded = lower.starts_with("application/x-www-form-urlencoded");
  std::string text = textMember(*posted, "text");
  auto params = member(*posted, "params");
  bool listed = params && params->is_array() && items(*params).size() > 0;
  // Browsers record an empty list beside the text they sent.
  if (urlEncoded && !listed && !text.empty()) {
    return HttpieBody{.Type = "form", .Form = HttpieForm{false, pairRows(text)}};
  }
  if (multipart && !listed && text.empty()) {
    unrecorded = true;
    return std::nullopt;
  }
  if ((multipart || urlEncoded) && listed) {
    HttpieForm form{.IsMultipart = multipart};
    for (JsonElement param : items(*params)) {
      HttpieField field{.Name = textMember(param, "name"),
                        .Value = textMember(param, "value"),
                        .Type = "text",
                        .Enabled = true};
      if (std::string file = textMember(param, "fileName"); !file.empty()) {
        field.Type = "file";
        field.File = HttpieFile{file};
      }
      form.Fields.push_back(std::move(field));
    }
    return HttpieBody{.Type = "form", .Form = std::move(form)};
  }
  return HttpieBody{.Type = "text",
                    .Text = HttpieText{.Format = multipart ? "" : type, .Value = text}};
}

// What a browser recorded sending over a WebSocket, as the request's
// drafts: its text messages, the first kMaxDrafts of them.
constexpr std::size_t kMaxDrafts = 100;
std::vector<MessageDraft> sentMessages(JsonElement entry, ImportPlan& plan,
                                       std::string_view subject) {
  std::vector<MessageDraft> drafts;
  auto messages = member(entry, "_webSocketMessages");
  if (!messages || !messages->is_array()) return drafts;
  bool binary = false;
  bool more = false;
  for (JsonElement message : items(*messages)) {
    if (textMember(message, "type") != "send") continue;
    std::int64_t opcode = 0;
    // A recorded opcode that is not a number counts as none.
    auto code = member(message, "opcode");
    if (code && code->get_int64().get(opcode) != simdjson::SUCCESS) opcode = 0;
    if (opcode != 1) {
      binary |= opcode == 2;
      continue;
    }
    if (drafts.size() == kMaxDrafts) {
      more = true;
      break;
    }
    drafts.push_back({"text", textMember(message, "data")});
  }
  if (binary) warn(plan, subject, "Binary WebSocket messages omitted");
  if (more) warn(plan, subject, "Only the first 100 messages sent were kept");
  return drafts;
}

}  // namespace

Expected<void> readHar(ImportPlan& plan, std::string_view text, const std::string& folder) {
  simdjson::dom::parser parser;
  JsonElement root;
  std::string kept;
  if (parseDocument(parser, text, kept, root) != simdjson::SUCCESS) return fail(kNotHar);
  auto log = member(root, "log");
  auto entries = log ? member(*log, "entries") : std::nullopt;
  if (!entries || !entries->is_array()) return fail(kNotHar);
  for (JsonElement entry : items(*entries)) {
    auto request = member(entry, "request");
    if (!request) continue;
    HttpieRequest converted;
    converted.Method = textMember(*request, "method");
    std::string url = textMember(*request, "url");
    auto parsed = parseUrl(url);
    std::string host =
        parsed ? parsed->host + (parsed->port.empty() ? "" : ":" + parsed->port) : "";
    std::string path = parsed && !parsed->path.empty() ? parsed->path : "/";
    // The query comes back from its rows, where credentials are left out.
    converted.URL = url.substr(0, url.find_first_of("?#"));
    converted.QueryParams = queryRows(url);
    // Named by the path under its host, so "/v2/items" reads v2∕items, not ∕v2∕items.
    converted.Name = path.size() > 1 ? path.substr(1) : path;
    bool cookies = false;
    if (auto list = member(*request, "cookies"); list && list->is_array()) {
      cookies = items(*list).size() > 0;
    }
    bool unrecorded = false;
    converted.Body = bodyOf(*request, unrecorded);
    bool form = converted.Body && converted.Body->Type == "form";
    bool socket = parsed && parsed->webSocket();
    for (HttpieField& header : rows(*request, "headers")) {
      std::string name = toLowerAscii(header.Name);
      // The socket's handshake is made again; its compression is not spoken.
      bool handshake =
          socket && name.starts_with("sec-websocket-") && name != "sec-websocket-protocol";
      // A form's media type and boundary are made again when it is sent.
      bool formType =
          name == "content-type" &&
          (form || unrecorded || toLowerAscii(header.Value).starts_with("multipart/form-data"));
      if (name == "cookie") {
        cookies = true;
      } else if (!name.starts_with(':') && !kLeftOut.contains(name) && !browserOnly(name) &&
                 !formType && !handshake) {
        converted.Headers.push_back(std::move(header));
      }
    }
    std::string place = folder + "/" + label(host, "Host");
    std::string subject = place + "/" + label(converted.Name, "Untitled");
    if (cookies) warn(plan, subject, "Cookies omitted");
    if (unrecorded) warn(plan, subject, "The browser did not record this multipart body");
    std::size_t added = plan.Requests.size();
    addRequest(plan, place, converted);
    if (socket && plan.Requests.size() > added) {
      std::vector<MessageDraft> drafts = sentMessages(entry, plan, subject);
      if (!drafts.empty()) plan.Requests.back().Messages = std::move(drafts);
    }
  }
  return {};
}

}  // namespace vantrel

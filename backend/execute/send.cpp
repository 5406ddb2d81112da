#include "execute/send.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>

#include "core/busy_wait.hpp"
#include "core/text.hpp"
#include "execute/curl.hpp"
#include "execute/inspect.hpp"
#include "execute/timing.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps the fraction, so 1500 microseconds give 1.5.
double millisBetween(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Supplies the phrase for HTTP/2 and HTTP/3, whose responses carry a bare code. An unlisted code
// gives an empty string.
std::string_view reasonPhrase(long code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 418:
      return "I'm a teapot";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// The default serves HTTP/1.1 and also a value that is not listed here.
std::string protocolText(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0:
      return "HTTP/1.0";
    case CURL_HTTP_VERSION_2_0:
      return "HTTP/2.0";
    case CURL_HTTP_VERSION_3:
      return "HTTP/3.0";
    default:
      return "HTTP/1.1";
  }
}

// Returns the first common name of a certificate name as UTF-8, or an empty string when there is
// none or it cannot be converted. The name stays the caller's.
std::string commonName(X509_NAME* name) {
  // Starting from -1 makes the search include entry 0.
  int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the converted text, so it is copied into a string and released below; a
  // negative length means there is nothing to release.
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

// Whether the server asked for a client certificate: TLS sends ours only
// then, so the Stats name it only then. The connection's SSL is marked when
// its CertificateRequest arrives, and stays marked while it is reused.
int certificateRequestIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void noteCertificateRequest(int written, int, int type, const void* message, std::size_t size,
                            SSL* ssl, void*) {
  if (written == 0 && type == SSL3_RT_HANDSHAKE && size > 0 &&
      *static_cast<const unsigned char*>(message) == SSL3_MT_CERTIFICATE_REQUEST) {
    SSL_set_ex_data(ssl, certificateRequestIndex(), ssl);
  }
}

CURLcode watchCertificateRequests(CURL*, void* context, void*) {
  SSL_CTX_set_msg_callback(static_cast<SSL_CTX*>(context), noteCertificateRequest);
  return CURLE_OK;
}

// The connection's TLS, with the subject of the certificate sent, if asked for one.
std::optional<TlsDetails> tlsDetails(CURL* easy, const ClientIdentity* identity) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
    return std::nullopt;
  }
  SSL* ssl = static_cast<SSL*>(info->internals);
  X509* certificate = SSL_get0_peer_certificate(ssl);
  if (certificate == nullptr) return std::nullopt;
  TlsDetails details;
  std::string version = SSL_get_version(ssl);  // "TLSv1.3"
  if (version.starts_with("TLSv")) version = "TLS " + version.substr(4);
  details.version = version;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
  const char* standard = cipher ? SSL_CIPHER_standard_name(cipher) : nullptr;
  if (standard != nullptr) {
    details.cipher = standard;
  } else if (cipher != nullptr) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", SSL_CIPHER_get_protocol_id(cipher));
    details.cipher = hex;
  }
  details.certificateRequested = SSL_get_ex_data(ssl, certificateRequestIndex()) != nullptr;
  details.subject = commonName(X509_get_subject_name(certificate));
  details.issuer = commonName(X509_get_issuer_name(certificate));
  std::tm expiry{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &expiry) == 1) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &expiry);
    details.expires = text;
  }
  if (identity != nullptr && details.certificateRequested) {
    details.clientCertificate = identity->files.Subject;
  }
  return details;
}

// The policy's verdict on a redirect response.
struct Verdict {
  // The decide function in send() fills either the URL or the note, not both.
  bool follow = false;
  std::string url;   // where to, when following
  std::string note;  // why it stopped, when it did
};

// One request of the chain and what came back.
struct Hop {
  HttpRequest* request = nullptr;
  const ClientIdentity* identity = nullptr;
  Clock::time_point start;
  long status = 0;
  std::string statusText;
  std::string protocol;
  std::vector<HttpHeader> headers;  // as received, in canonical form
  std::vector<std::string> setCookie;
  HopEvents events;
  std::optional<TlsDetails> tls;
  bool headersDone = false;
  bool discardBody = false;  // a redirect that will be followed
  bool stopped = false;      // the observer ended the exchange
  std::optional<Verdict> verdict;
  std::optional<Error> uploadError;
  // An exception that a callback caught, or the context ending mid-body.
  std::optional<Error> callbackError;
  BodySink* sink = nullptr;
  const BodyObserver* observer = nullptr;
  const CallContext* context = nullptr;
  // Decides, once the headers are in, whether the chain goes on.
  std::function<void(Hop&)> decide;
  // Lets the header callback reach the TLS session of the running transfer.
  CURL* easy = nullptr;
};

// No exception may cross into curl: one that escapes a callback ends the
// transfer with `failed`, and the hop keeps it as its error.
template <class Work>
auto guarded(Hop& hop, decltype(std::declval<Work>()()) failed, Work&& work) noexcept {
  // The caller picks the value that makes curl stop, as it differs by callback: 0 for headers and
  // body, CURL_READFUNC_ABORT for uploads, 1 for progress. It has the type that the work returns.
  try {
    return work();
  } catch (const std::exception& exception) {
    hop.callbackError = Error(std::string("Cannot read the response: ") + exception.what());
  } catch (...) {
    hop.callbackError = Error("Cannot read the response");
  }
  return failed;
}

// A reason phrase is shown as text: control bytes become spaces.
std::string printableReason(std::string_view reason) {
  std::string text(reason);
  for (char& c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, and UTF-8
    // text would turn into spaces.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return std::string(trimSpace(text));
}

std::size_t readHeader(Hop& hop, std::string_view line) {
  std::size_t length = line.size();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an informational response came before, or this is the first.
    hop.headers.clear();
    hop.setCookie.clear();
    std::size_t space = line.find(' ');
    std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    std::string_view code = rest.substr(0, 3);
    hop.status = 0;
    std::from_chars(code.data(), code.data() + code.size(), hop.status);
    std::string reason = printableReason(rest.size() > 3 ? rest.substr(3) : "");
    hop.statusText = printableReason(code);
    if (!reason.empty()) {
      hop.statusText += " " + std::string(reason);
    } else if (line.starts_with("HTTP/2") || line.starts_with("HTTP/3")) {
      hop.statusText += " " + std::string(reasonPhrase(hop.status));
    }
    return length;
  }
  if (line.empty()) {
    if (hop.status >= 100 && hop.status < 200) return length;
    hop.headersDone = true;
    hop.events.headers = millisBetween(hop.start, Clock::now());
    hop.tls = tlsDetails(hop.easy, hop.identity);
    if (hop.decide) hop.decide(hop);
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !hop.headers.empty()) {
    hop.headers.back().value += " " + std::string(trimSpace(line));  // a folded line
    return length;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string name = canonicalHeaderName(trimSpace(line.substr(0, colon)));
  std::string value(trimSpace(line.substr(colon + 1)));
  if (name == "Set-Cookie") hop.setCookie.push_back(value);
  hop.headers.push_back({std::move(name), std::move(value)});
  return length;
}

// curl's bytes have no terminating zero, so the line is passed on with its length.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  return guarded(hop, std::size_t{0}, [&] { return readHeader(hop, {data, size * count}); });
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  std::size_t length = size * count;
  return guarded(hop, std::size_t{0}, [&]() -> std::size_t {
    // A small compressed answer can unpack into gigabytes within one call
    // into curl, so the body itself checks the deadline and cancellation.
    if (hop.context->error()) return 0;
    if (hop.discardBody || hop.sink == nullptr) return length;
    if (!hop.sink->write({data, length})) return 0;
    if (hop.observer != nullptr && *hop.observer &&
        !(*hop.observer)(hop.status, hop.headers, {data, length})) {
      hop.stopped = true;
      return 0;
    }
    return length;
  });
}

// Installed by perform only when the body is an UploadBody, which the std::get below relies on.
std::size_t onUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  return guarded(hop, std::size_t{CURL_READFUNC_ABORT}, [&]() -> std::size_t {
    auto& body = std::get<UploadBody>(hop.request->body);
    auto got = body.read({buffer, size * count});
    if (!got) {
      // A return of 0 would mean the end of the body to curl, so a failed read needs the abort
      // code, with its cause kept here.
      hop.uploadError = got.error();
      return CURL_READFUNC_ABORT;
    }
    // The request is written when its body has been read to the end.
    if (*got == 0) hop.events.written = millisBetween(hop.start, Clock::now());
    return *got;
  });
}

// Notices a cancellation or a passed deadline while no data moves and the other callbacks stay
// silent. A nonzero return aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& hop = *static_cast<Hop*>(user);
  return guarded(hop, 1, [&] { return hop.context->error() ? 1 : 0; });
}

bool isIpLiteral(std::string_view host) {
  if (host.starts_with('[')) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

Error curlError(CURLcode code, const char* buffer, CURL* easy, const Hop& hop,
                const CallContext& context) {
  std::string text = buffer[0] != '\0' ? buffer : curl_easy_strerror(code);
  if (hop.uploadError) return *hop.uploadError;
  if (hop.sink != nullptr && hop.sink->error()) return *hop.sink->error();
  if (auto stop = context.error()) return *stop;
  if (hop.callbackError) return *hop.callbackError;
  // curl refuses a header line over 100 KB as if memory ran out.
  if (code == CURLE_OUT_OF_MEMORY && !hop.headersDone) {
    return Error("The response has a header line longer than 100 KB");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return Error(text, ErrorKind::DeadlineExceeded);
  // The server's alert says what it wanted of our side of the handshake.
  if (text.find("alert certificate required") != std::string::npos) {
    return Error("The server requires a client certificate. Choose one in Options: " + text);
  }
  if (hop.identity != nullptr && (text.find("alert bad certificate") != std::string::npos ||
                                  text.find("alert unknown ca") != std::string::npos)) {
    return Error("The server refused the client certificate: " + text);
  }
  if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
    // An HTTPS proxy's handshake comes first and has a result of its own.
    long verify = X509_V_OK;
    curl_easy_getinfo(easy, CURLINFO_PROXY_SSL_VERIFYRESULT, &verify);
    if (verify == X509_V_OK) curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
    // curl checks the host name itself after OpenSSL accepted the chain.
    if (text.find("subject name") != std::string::npos ||
        text.find("does not match target host") != std::string::npos) {
      return Error(text, ErrorKind::CertificateHostMismatch);
    }
    switch (verify) {
      case X509_V_OK:
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return Error(text, ErrorKind::CertificateHostMismatch);
      case X509_V_ERR_CERT_HAS_EXPIRED:
      case X509_V_ERR_CERT_NOT_YET_VALID:
        return Error(text, ErrorKind::CertificateDates);
      default:
        return Error(text, ErrorKind::UntrustedCertificate);
    }
  }
  return Error(text);
}

// Sets options on one handle and keeps the first refusal: a libcurl built
// without a feature (a TLS backend's context hook, AWS signatures) fails the
// send instead of sending something else.
class EasyOptions {
 public:
  explicit EasyOptions(CURL* handle) : handle_(handle) {}
  template <class Value>
  EasyOptions& set(CURLoption option, Value value) {
    if (code_ == CURLE_OK) code_ = curl_easy_setopt(handle_, option, value);
    return *this;
  }
  Expected<void> done() const {
    if (code_ == CURLE_OK) return {};
    return fail(std::string("The installed libcurl cannot send this request: ") +
                curl_easy_strerror(code_));
  }

 private:
  CURL* handle_;
  CURLcode code_ = CURLE_OK;
};

// The request's header lines as curl takes them, with the cookies of the
// jar, and what they leave curl to add.
struct HeaderLines {
  CurlSlist list;
  bool hasContentType = false;
  bool hasAcceptEncoding = false;
  bool hasUserAgent = false;
  bool signs = false;
};

void headerLines(const HttpRequest& request, const SendOptions& options, HeaderLines& lines) {
  for (const HttpHeader& header : request.headers.all()) {
    lines.hasContentType |= header.name == "Content-Type";
    lines.hasAcceptEncoding |= header.name == "Accept-Encoding";
    lines.hasUserAgent |= header.name == "User-Agent";
    // curl sends a header with an empty value only when it ends in ";".
    lines.list.append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (options.jar != nullptr) {
    std::string cookies = options.jar->cookieHeader(request.url);
    if (!cookies.empty()) lines.list.append("Cookie: " + cookies);
  }
  // An AWS signature covers every header line given, also those that only
  // stop curl from sending one of its own.
  lines.signs = request.auth && request.auth->scheme == HttpAuth::Scheme::AwsSigV4;
  if (!lines.signs) lines.list.append("Expect:");  // no 100-continue round trip
}

// Where the request goes and through what: trust, proxy, client certificate.
void setTransport(EasyOptions& set, const HttpRequest& request, const SendOptions& options,
                  char* errors) {
  set.set(CURLOPT_URL, request.url.c_str())
      .set(CURLOPT_ERRORBUFFER, errors)
      .set(CURLOPT_NOSIGNAL, 1L);
  if (options.roots != nullptr) {
    curl_blob roots{const_cast<char*>(options.roots->data()), options.roots->size(),
                    CURL_BLOB_NOCOPY};
    set.set(CURLOPT_CAINFO_BLOB, &roots).set(CURLOPT_FORBID_REUSE, 1L);
  } else {
    set.set(CURLOPT_SHARE, sharedConnections());
  }
  // An empty proxy keeps curl from reading one from the environment.
  set.set(CURLOPT_PROXY, options.proxy ? options.proxy->url.c_str() : "");
  if (options.proxy != nullptr && options.proxy->roots) {
    curl_blob roots{const_cast<char*>(options.proxy->roots->data()), options.proxy->roots->size(),
                    CURL_BLOB_NOCOPY};
    set.set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
  }
  if (options.proxy != nullptr && !options.proxy->user.empty()) {
    set.set(CURLOPT_PROXYUSERNAME, options.proxy->user.c_str())
        .set(CURLOPT_PROXYPASSWORD, options.proxy->password.c_str());
  }
  if (const ClientIdentity* identity = options.identity) {
    const ClientCertificate& files = identity->files;
    set.set(CURLOPT_SSLCERT, files.Certificate.c_str())
        .set(CURLOPT_SSLCERTTYPE, isPkcs12(files.Certificate) ? "P12" : "PEM");
    if (!files.Key.empty()) set.set(CURLOPT_SSLKEY, files.Key.c_str());
    set.set(CURLOPT_KEYPASSWD, identity->passphrase.c_str())
        .set(CURLOPT_SSL_CTX_FUNCTION, watchCertificateRequests);
  }
}

// What is asked: the method, the body, the headers, the version and the
// authentication curl computes.
void setExchange(EasyOptions& set, const HttpRequest& request, HeaderLines& lines, Hop& hop) {
  if (!lines.hasAcceptEncoding) set.set(CURLOPT_ACCEPT_ENCODING, "");
  if (!lines.hasUserAgent) set.set(CURLOPT_USERAGENT, "Vantrel/1.0");
  if (request.method == "HEAD") {
    set.set(CURLOPT_NOBODY, 1L);
  } else {
    set.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  bool expectsBody =
      request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (auto* text = std::get_if<std::string>(&request.body)) {
    set.set(CURLOPT_POST, 1L)
        .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()))
        .set(CURLOPT_POSTFIELDS, text->data());
  } else if (std::holds_alternative<UploadBody>(request.body)) {
    set.set(CURLOPT_POST, 1L)
        .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.contentLength))
        .set(CURLOPT_READFUNCTION, onUpload)
        .set(CURLOPT_READDATA, &hop);
  } else if (expectsBody) {
    // An empty body still says so with Content-Length: 0.
    set.set(CURLOPT_POST, 1L)
        .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0))
        .set(CURLOPT_POSTFIELDS, "");
  }
  // With a body, or an empty POST, curl would add a form type of its own.
  if (!lines.signs && !lines.hasContentType &&
      (expectsBody || !std::holds_alternative<std::monostate>(request.body))) {
    lines.list.append("Content-Type:");
  }
  set.set(CURLOPT_HTTPHEADER, lines.list.get());
  switch (request.version) {
    case HttpRequest::Version::Automatic:
      break;
    case HttpRequest::Version::Http11:
      set.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      break;
    case HttpRequest::Version::Http2PriorKnowledge:
      set.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
      break;
  }
  if (request.auth) {
    const HttpAuth& auth = *request.auth;
    set.set(CURLOPT_USERNAME, auth.user.c_str()).set(CURLOPT_PASSWORD, auth.password.c_str());
    if (auth.scheme == HttpAuth::Scheme::AwsSigV4) {
      // curl keeps a copy of every text option.
      std::string provider = "aws:amz:" + auth.region + ":" + auth.service;
      set.set(CURLOPT_AWS_SIGV4, provider.c_str());
    } else {
      // Only this scheme: curl answers the server's challenge with it, and
      // never falls back to sending the password in Basic.
      set.set(CURLOPT_HTTPAUTH,
              auth.scheme == HttpAuth::Scheme::Ntlm ? CURLAUTH_NTLM : CURLAUTH_DIGEST);
    }
  }
}

// How often the call is asked whether it goes on, and its deadline.
void setWatch(EasyOptions& set, Hop& hop, const CallContext& context) {
  set.set(CURLOPT_NOPROGRESS, 0L)
      .set(CURLOPT_XFERINFOFUNCTION, onProgress)
      .set(CURLOPT_XFERINFODATA, &hop);
  if (auto deadline = context.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    set.set(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
  }
}

// Where the answer goes, and the call's watch.
void setReceiving(EasyOptions& set, Hop& hop, const CallContext& context) {
  // Fewer, larger writes into the capture. curl allocates this buffer for
  // every transfer: under malloc's mmap threshold it comes from the heap,
  // where a larger one cost an mmap, its page faults and an munmap each time.
  // A handle used before keeps the buffer it was given and refuses the
  // option, so its answer does not count.
  (void)curl_easy_setopt(hop.easy, CURLOPT_BUFFERSIZE, 100L * 1024);
  set.set(CURLOPT_HEADERFUNCTION, onHeader)
      .set(CURLOPT_HEADERDATA, &hop)
      .set(CURLOPT_WRITEFUNCTION, onBody)
      .set(CURLOPT_WRITEDATA, &hop);
  setWatch(set, hop, context);
}

// Drives the transfer to its end, or until the call is cancelled.
CURLcode transfer(CURLM* multi, CURL* handle, Hop& hop, const CallContext& context) {
  hop.start = Clock::now();
  curl_multi_add_handle(multi, handle);
  CURLcode code = CURLE_OK;
  while (true) {
    int running = 0;
    curl_multi_perform(multi, &running);
    if (running == 0) break;
    if (context.error()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // A local server often answers within the first moments, sooner than
    // a sleeping thread wakes.
    int wait = 1000;
    if (Clock::now() - hop.start < kBusyWait) {
      wait = 0;
    } else if (auto deadline = context.deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      wait = static_cast<int>(std::clamp<long>(left.count() + 1, 1, 1000));
    }
    curl_multi_poll(multi, nullptr, 0, wait, nullptr);
  }
  int pending = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
      code = message->data.result;
    }
  }
  curl_multi_remove_handle(multi, handle);
  return code;
}

// The hop's protocol and the times of its phases, as curl measured them.
void readTimes(CURL* handle, const HttpRequest& request, Hop& hop) {
  auto micros = [&](CURLINFO info) {
    curl_off_t value = 0;
    curl_easy_getinfo(handle, info, &value);
    return static_cast<double>(value) / 1000.0;
  };
  long version = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
  hop.protocol = protocolText(version);
  long connects = 0;
  curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects);
  HopEvents& events = hop.events;
  events.reused = connects == 0;
  double lookup = micros(CURLINFO_NAMELOOKUP_TIME_T);
  double connected = micros(CURLINFO_CONNECT_TIME_T);
  double handshake = micros(CURLINFO_APPCONNECT_TIME_T);
  auto url = parseUrl(request.url);
  if (url && !isIpLiteral(url->host)) {
    events.dnsStart = 0;
    events.dnsEnd = lookup;
  }
  events.tcpStart = lookup;
  events.tcpEnd = connected;
  if (handshake > 0) {
    events.tlsStart = connected;
    events.tlsEnd = handshake;
  }
  events.connected = micros(CURLINFO_PRETRANSFER_TIME_T);
  // Without a streamed body, curl writes the request as the transfer starts.
  if (events.written < 0) events.written = events.connected;
  events.firstByte = micros(CURLINFO_STARTTRANSFER_TIME_T);
}

// Runs one request of the chain to its end.
Expected<void> perform(Hop& hop, const SendOptions& options, const CallContext& context,
                       const CurlLease& curl) {
  HttpRequest& request = *hop.request;
  CURL* handle = curl.freshEasy();
  hop.easy = handle;
  hop.context = &context;
  char errors[CURL_ERROR_SIZE] = {};
  HeaderLines lines;
  headerLines(request, options, lines);
  EasyOptions set(handle);
  setTransport(set, request, options, errors);
  setExchange(set, request, lines, hop);
  setReceiving(set, hop, context);
  TRY(set.done());
  CURLcode code = transfer(curl.multi(), handle, hop, context);
  if (code == CURLE_WRITE_ERROR && hop.stopped) code = CURLE_OK;
  if (code != CURLE_OK) return fail(curlError(code, errors, handle, hop, context));
  if (!hop.headersDone)
    return fail("The server closed the connection before the end of the headers");
  readTimes(handle, request, hop);
  return {};
}

std::string stepLine(const std::string& status, const HttpRequest& request) {
  auto url = parseUrl(request.url);
  if (!url) return status + "  " + request.method + "  " + request.url;
  return status + "  " + request.method + "  " + url->scheme + "://" + url->hostWithPort() +
         url->path;
}

}  // namespace

// Compares exactly, so the name must be in canonical form, and the first match wins. The view
// points into the list and is valid only as long as that header is unchanged.
std::optional<std::string_view> headerOf(const std::vector<HttpHeader>& headers,
                                         std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (header.name == name) return header.value;
  }
  return std::nullopt;
}

std::optional<std::string> resolveLocation(std::string_view base, std::string_view location) {
  auto resolved = resolveReference(base, location);
  if (!resolved) return std::nullopt;
  return std::move(resolved->url);
}

// Takes the headers by value because it drops, sorts and edits them.
std::string headerText(std::vector<HttpHeader> headers, bool decoded) {
  if (decoded) {
    // Both describe the encoded bytes as they travelled and would contradict the decoded body.
    std::erase_if(headers, [](const HttpHeader& header) {
      return header.name == "Content-Encoding" || header.name == "Content-Length";
    });
  }
  // A stable sort keeps repeated names, such as several Set-Cookie lines, in the order received.
  std::stable_sort(headers.begin(), headers.end(),
                   [](const HttpHeader& a, const HttpHeader& b) { return a.name < b.name; });
  std::string text;
  for (HttpHeader& header : headers) {
    // A line break left inside a value would read as the start of another header.
    std::replace(header.value.begin(), header.value.end(), '\n', ' ');
    std::replace(header.value.begin(), header.value.end(), '\r', ' ');
    text += header.name + ": " + std::string(trimSpace(header.value)) + "\r\n";
  }
  return text;
}

// Puts advice in front of the transport errors that a user can act on and wraps the original, so
// its details are kept. Other kinds pass through unchanged.
Error explainTransport(Error error) {
  if (error.wraps(ErrorKind::DeadlineExceeded)) {
    return Error::wrap("Request timed out. Adjust the timeout in Options. ", std::move(error));
  }
  if (error.wraps(ErrorKind::UntrustedCertificate)) {
    return Error::wrap(
        "Untrusted TLS certificate. Check the server chain and system trust settings. ",
        std::move(error));
  }
  if (error.wraps(ErrorKind::CertificateHostMismatch)) {
    return Error::wrap("TLS certificate does not match this host. Check the request URL. ",
                       std::move(error));
  }
  if (error.wraps(ErrorKind::CertificateDates)) {
    return Error::wrap(
        "TLS certificate is outside its validity dates. Check the clock and certificate dates. ",
        std::move(error));
  }
  return error;
}

Expected<OpenConnection> openConnection(const HttpRequest& request, const SendOptions& options,
                                        const CallContext& context) {
  OpenConnection open{CurlLease::take()};
  if (!open.curl) return fail("Out of memory");
  // The connection is the caller's until it ends: never pooled or reused.
  open.curl.discard();
  CURL* handle = open.curl.freshEasy();
  open.easy = handle;
  Hop hop;
  hop.identity = options.identity;
  hop.easy = handle;
  hop.context = &context;
  char errors[CURL_ERROR_SIZE] = {};
  EasyOptions set(handle);
  setTransport(set, request, options, errors);
  // Off the shared cache, and kept open when the transfer ends (which an
  // added authority's roots would forbid): curl lends a connection made for
  // the caller to no one else.
  set.set(CURLOPT_SHARE, static_cast<CURLSH*>(nullptr))
      .set(CURLOPT_FORBID_REUSE, 0L)
      .set(CURLOPT_CONNECT_ONLY, 1L)
      .set(CURLOPT_HTTPPROXYTUNNEL, 1L)
      // The protocol on top speaks HTTP/1.1, so TLS must not agree on HTTP/2.
      .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  setWatch(set, hop, context);
  TRY(set.done());
  // Not through the call's multi handle: leaving it would close the connection.
  hop.start = open.start = Clock::now();
  CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK)
    return fail(explainTransport(curlError(code, errors, handle, hop, context)));
  readTimes(handle, request, hop);
  open.events = hop.events;
  open.events.written = open.events.firstByte = -1;
  if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &open.socket) != CURLE_OK ||
      open.socket == CURL_SOCKET_BAD) {
    return fail("The connection closed as it opened");
  }
  // The finished transfer let go of its connection; sending takes it back,
  // and with it the TLS session to read.
  std::size_t none = 0;
  (void)curl_easy_send(handle, "", 0, &none);
  open.tls = tlsDetails(handle, options.identity);
  // Progress was for the opening; the handle stays set up only for sending and receiving.
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, nullptr);
  return open;
}

Expected<Result> send(HttpRequest request, const SendOptions& options, const CallContext& context,
                      Downloads& downloads) {
  CurlLease curl = CurlLease::take();
  if (!curl) return fail("Out of memory");
  // A connection of an added authority is never reused; neither are its handles.
  if (options.roots != nullptr) curl.discard();
  auto wake = context.onCancel([handle = curl.multi()] { curl_multi_wakeup(handle); });

  auto first = parseUrl(request.url);
  if (!first) return fail(first.error());
  std::vector<std::string> hops;
  std::vector<HopTiming> timing;
  std::vector<std::string> journey;
  std::string note;
  BodySink sink(options.maxHeldBytes);
  Clock::time_point start = Clock::now();
  Clock::time_point captureStart = start;
  std::size_t made = 0;  // requests sent so far
  HttpRequest current = std::move(request);
  const HttpHeaders originalHeaders = current.headers;
  bool follow = options.redirects == Redirects::Follow;

  while (true) {
    Hop hop;
    hop.request = &current;
    hop.identity = options.identity;
    hop.sink = &sink;
    hop.observer = &options.onBody;
    ++made;
    hop.decide = [&](Hop& self) {
      captureStart = Clock::now();
      auto location = headerOf(self.headers, "Location");
      long status = self.status;
      bool redirect =
          status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
      if (!redirect || !location) return;
      // A body that cannot be sent again ends the chain without asking the policy.
      if ((status == 307 || status == 308) && !current.replayable() && current.contentLength != 0) {
        return;
      }
      Verdict verdict;
      // The Location is read only when it would be followed.
      std::optional<std::string> next;
      std::optional<ParsedUrl> target;
      if (follow && made <= 10) {
        next = resolveLocation(current.url, *location);
        if (next) target = parseUrl(*next).value_or(ParsedUrl{});
      }
      if (!follow) {
        verdict.note = "Automatic redirects are off";
      } else if (made > 10) {
        verdict.note = "Reached the limit of 10 redirects";
      } else if (!next || (target->scheme != "http" && target->scheme != "https")) {
        verdict.note = "Stopped at a Location that is not an HTTP or HTTPS URL";
      } else if (target->hasUserInfo) {
        verdict.note = "Stopped at a URL containing credentials";
      } else if (target->scheme == first->scheme &&
                 equalsIgnoringAsciiCase(target->hostWithPort(), first->hostWithPort())) {
        verdict.follow = true;
        verdict.url = *next;
      } else {
        verdict.note = "Stopped at a different origin";
      }
      self.discardBody = verdict.follow;
      self.verdict = std::move(verdict);
    };

    auto performed = perform(hop, options, context, curl);
    if (!performed) return fail(explainTransport(performed.error()));
    HopTiming& drawn = timing.emplace_back();
    hops.push_back(
        hopText(hops.size() + 1, current.method, hop.statusText, hop.protocol, hop.events, drawn));
    if (options.jar != nullptr && !hop.setCookie.empty())
      options.jar->store(current.url, hop.setCookie);

    if (hop.verdict && hop.verdict->follow) {
      journey.push_back(stepLine(hop.statusText, current));
      HttpRequest next;
      long status = hop.status;
      bool keepBody = status == 307 || status == 308;
      next.method = current.method;
      if (!keepBody && next.method != "GET" && next.method != "HEAD") next.method = "GET";
      next.url = hop.verdict->url;
      next.headers = originalHeaders;
      // Redirects stay on the origin: its credentials and version still apply.
      next.auth = current.auth;
      next.version = current.version;
      if (keepBody) {
        next.body = std::move(current.body);
        next.contentLength = current.contentLength;
      } else {
        HttpHeaders kept;
        for (const HttpHeader& header : originalHeaders.all()) {
          if (header.name != "Content-Type" && header.name != "Content-Encoding") {
            kept.add(header.name, header.value);
          }
        }
        next.headers = std::move(kept);
      }
      current = std::move(next);
      sink = BodySink(options.maxHeldBytes);
      continue;
    }

    Result result;
    if (hop.verdict && !hop.verdict->note.empty()) note = hop.verdict->note;
    HttpHeaders responseHeaders;
    for (const HttpHeader& header : hop.headers) responseHeaders.add(header.name, header.value);
    auto captured = sink.finish(responseHeaders, result, downloads);
    if (!captured) return fail(explainTransport(captured.error()));
    Clock::time_point end = Clock::now();
    // Rounded up, so that the whole is never shown shorter than one of its
    // parts (which have a decimal).
    result.Millis = std::chrono::ceil<std::chrono::milliseconds>(end - start).count();
    result.Stats =
        describe(hops, millisBetween(captureStart, end), result.Millis, result.Bytes, hop.tls,
                 options.proxy ? std::string_view(options.proxy->url) : std::string_view());
    result.Timing = std::move(timing);
    result.Status = hop.statusText;
    if (note.empty() && follow && (hop.status == 307 || hop.status == 308) &&
        headerOf(hop.headers, "Location")) {
      note = "Stopped because the upload cannot be replayed";
    }
    if (!journey.empty() || !note.empty()) {
      journey.push_back(stepLine(hop.statusText, current));
      if (!note.empty()) journey.push_back(note);
      result.Journey = std::move(journey);
    }
    inspect(result, responseHeaders, current.url, context);
    bool decoded = !originalHeaders.has("Accept-Encoding") &&
                   headerOf(hop.headers, "Content-Encoding").has_value();
    result.Headers = headerText(hop.headers, decoded);
    return result;
  }
}

}  // namespace vantrel

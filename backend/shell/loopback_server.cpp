#include "shell/loopback_server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "core/busy_wait.hpp"
#include "core/ids.hpp"
#include "core/json_reader.hpp"
#include "core/memory.hpp"
#include "core/text.hpp"
#include "shell/assets.hpp"
#include "shell/socket_frames.hpp"

extern char** environ;

namespace vantrel {
namespace {

// What a connection's read buffer keeps between large messages.
constexpr std::size_t kKeptBufferBytes = 1 << 20;

using Clock = std::chrono::steady_clock;

// Compares without stopping at the first difference, so the time taken
// says nothing about the token.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

bool queue(MHD_Connection* connection, unsigned status, MHD_Response* response,
           std::string_view contentType) {
  if (response == nullptr) return false;
  MHD_add_response_header(response, "Cross-Origin-Resource-Policy", "same-origin");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Cache-Control", "no-store");
  if (!contentType.empty()) {
    MHD_add_response_header(response, "Content-Type", std::string(contentType).c_str());
  }
  if (contentType.starts_with("text/html")) {
    MHD_add_response_header(response, "Content-Security-Policy", kPagePolicy);
  }
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

bool send(MHD_Connection* connection, unsigned status, std::string_view body,
          std::string_view contentType) {
  return queue(connection, status,
               MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                               MHD_RESPMEM_MUST_COPY),
               contentType);
}

// A call's answer goes out from where it lies: the response owns it.
bool sendOwned(MHD_Connection* connection, unsigned status, std::string body,
               std::string_view contentType) {
  auto* kept = new std::string(std::move(body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      kept->size(), kept->data(), [](void* owned) { delete static_cast<std::string*>(owned); },
      kept);
  if (response == nullptr) delete kept;
  return queue(connection, status, response, contentType);
}

std::optional<std::string_view> header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

struct LaunchRequest {
  std::string Code;
};

// The WebSocket handshake's answer to the page's key (RFC 6455, 4.2.2).
std::string socketAccept(std::string_view key) {
  std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
  std::string encoded(4 * ((length + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                  static_cast<int>(length));
  return encoded;
}

// The subprotocols offered: "vantrel" and the token, in any order.
bool offersToken(std::string_view protocols, std::string_view token) {
  bool ours = false, tokened = false;
  while (!protocols.empty()) {
    std::size_t comma = protocols.find(',');
    std::string_view item = trimSpace(protocols.substr(0, comma));
    ours = ours || item == "vantrel";
    tokened = tokened || sameSecret(item, token);
    protocols = comma == std::string_view::npos ? "" : protocols.substr(comma + 1);
  }
  return ours && tokened;
}

// Waits until `fd` can be read (or written); false when it is closed, and
// when `until` passes or `stopping` is set first.
bool await(int fd, short events, Clock::time_point until = Clock::time_point::max(),
           const std::atomic<bool>* stopping = nullptr) {
  pollfd ready{fd, events, 0};
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0 || (stopping != nullptr && *stopping)) return false;
    // A stop is seen within a tenth of a second.
    int wait = stopping == nullptr && until == Clock::time_point::max()
                   ? -1
                   : static_cast<int>(std::min<std::int64_t>(left.count(), 100));
    int got = ::poll(&ready, 1, wait);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) continue;
    return got > 0 && (ready.revents & (POLLERR | POLLNVAL)) == 0;
  }
}

struct CallId {
  std::string ID;
};

constexpr auto recordSchema(std::type_identity<CallId>) {
  return schema<CallId>("CallId", member("id", &CallId::ID));
}

constexpr auto recordSchema(std::type_identity<LaunchRequest>) {
  return schema<LaunchRequest>("LaunchRequest", member("code", &LaunchRequest::Code));
}

}  // namespace

// One request from its headers to its answer. A bridge call is answered on
// a worker while its connection is suspended; the worker and the server
// share the exchange, and whichever comes first resumes the connection.
struct LoopbackServer::Exchange {
  std::string path;
  std::string body;
  std::size_t reserved = 0;  // bytes of the shared body budget held
  bool tooLarge = false;
  bool submitted = false;
  std::mutex mutex;
  bool resumed = false;
  std::optional<Bridge::Reply> reply;
  MHD_Connection* connection = nullptr;
};

// A whole call message from a WebSocket, with its share of the budget.
struct LoopbackServer::SocketCall {
  std::string id;
  std::string message;
  std::size_t line;  // where the prefix line ends
  std::size_t reserved;
};

// An open WebSocket: its reader thread takes messages; answers are written
// from the workers, one frame at a time, each within a deadline.
struct LoopbackServer::Socket {
  MHD_socket fd = -1;
  MHD_UpgradeResponseHandle* handle = nullptr;
  std::chrono::seconds writeTime{15};
  std::thread reader;
  std::atomic<bool> done = false;
  std::atomic<bool> stopping = false;  // the server stops: no write waits any more
  std::mutex writing;
  bool closed = false;  // under `writing`: the handle has been given back
  bool broken = false;  // under `writing`: a write ran out of time and the socket is shut

  // The socket's calls on workers, and those waiting for their turn.
  std::mutex callsMutex;
  std::size_t running = 0;
  std::deque<SocketCall> waiting;

  // The next waiting call for a worker that has answered one.
  std::optional<SocketCall> next() {
    std::lock_guard lock(callsMutex);
    if (waiting.empty()) {
      --running;
      return std::nullopt;
    }
    SocketCall call = std::move(waiting.front());
    waiting.pop_front();
    return call;
  }

  // One unmasked frame whose payload is the parts one after another.
  bool send(unsigned char opcode, std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    unsigned char head[10] = {static_cast<unsigned char>(0x80 | opcode)};
    std::size_t headSize = 2;
    if (size < 126) {
      head[1] = static_cast<unsigned char>(size);
    } else if (size <= 0xffff) {
      head[1] = 126;
      head[2] = static_cast<unsigned char>(size >> 8);
      head[3] = static_cast<unsigned char>(size);
      headSize = 4;
    } else {
      head[1] = 127;
      for (int i = 0; i < 8; ++i) head[2 + i] = static_cast<unsigned char>(size >> (56 - 8 * i));
      headSize = 10;
    }
    std::vector<iovec> pieces{{head, headSize}};
    for (std::string_view part : parts) {
      if (!part.empty()) pieces.push_back({const_cast<char*>(part.data()), part.size()});
    }
    std::lock_guard lock(writing);
    if (closed || broken) return false;
    // A page that reads nothing gets its socket closed, not a worker that waits for ever.
    auto until = Clock::now() + writeTime;
    // The answer goes out from where it lies, without being copied into a frame.
    for (std::size_t first = 0; first < pieces.size();) {
      msghdr message{};
      message.msg_iov = pieces.data() + first;
      message.msg_iovlen = pieces.size() - first;
      ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && errno == EAGAIN && await(fd, POLLOUT, until, &stopping)) continue;
      if (sent < 0) {
        broken = true;
        ::shutdown(fd, SHUT_RDWR);
        return false;
      }
      for (auto left = static_cast<std::size_t>(sent); left > 0;) {
        std::size_t take = std::min(left, pieces[first].iov_len);
        pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + take;
        pieces[first].iov_len -= take;
        left -= take;
        if (pieces[first].iov_len == 0) ++first;
      }
      while (first < pieces.size() && pieces[first].iov_len == 0) ++first;
    }
    return true;
  }

  void close() {
    std::lock_guard lock(writing);
    if (closed) return;
    closed = true;
    MHD_upgrade_action(handle, MHD_UPGRADE_ACTION_CLOSE);
  }
};

struct ServerCallbacks {
  static void upgraded(void* self, MHD_Connection*, void*, const char* extra, std::size_t extraSize,
                       MHD_socket fd, MHD_UpgradeResponseHandle* handle) {
    auto& server = *static_cast<LoopbackServer*>(self);
    auto socket = std::make_shared<LoopbackServer::Socket>();
    socket->fd = fd;
    socket->handle = handle;
    socket->writeTime = std::chrono::seconds(server.limits_.writeSeconds);
    std::lock_guard lock(server.socketsMutex_);
    // Sockets closed since the last one are put away here.
    std::erase_if(server.sockets_, [](const std::shared_ptr<LoopbackServer::Socket>& old) {
      if (!old->done) return false;
      old->reader.join();
      return true;
    });
    socket->reader = std::thread([&server, socket, bytes = std::string(extra, extraSize)] {
      server.serve(socket, bytes);
      socket->close();
      // Calls still waiting for their turn have nobody to answer.
      std::deque<LoopbackServer::SocketCall> dropped;
      {
        std::lock_guard calls(socket->callsMutex);
        dropped.swap(socket->waiting);
      }
      for (const auto& call : dropped) server.pendingBytes_ -= call.reserved;
      socket->done = true;
    });
    server.sockets_.push_back(std::move(socket));
  }

  static MHD_Result handle(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char* upload,
                           std::size_t* uploadSize, void** state) {
    auto& server = *static_cast<LoopbackServer*>(self);
    try {
      if (*state == nullptr) return server.begin(connection, url, method, state) ? MHD_YES : MHD_NO;
      auto& exchange = **static_cast<std::shared_ptr<LoopbackServer::Exchange>*>(*state);
      if (*uploadSize > 0) {
        server.receive(exchange, {upload, *uploadSize});
        *uploadSize = 0;
        return MHD_YES;
      }
      return server.respond(connection, exchange) ? MHD_YES : MHD_NO;
    } catch (...) {
      // No exception crosses into the server's C code; the connection closes.
      return MHD_NO;
    }
  }

  static void connection(void* self, MHD_Connection* connection, void**,
                         MHD_ConnectionNotificationCode code) {
    auto& server = *static_cast<LoopbackServer*>(self);
    server.watchHeaders(connection, code == MHD_CONNECTION_NOTIFY_STARTED
                                        ? LoopbackServer::Headers::Opened
                                        : LoopbackServer::Headers::Closed);
  }

  static void completed(void* self, MHD_Connection* connection, void** state,
                        MHD_RequestTerminationCode) {
    // The next request's headers are due from now.
    static_cast<LoopbackServer*>(self)->watchHeaders(connection, LoopbackServer::Headers::Due);
    if (*state == nullptr) return;
    auto* held = static_cast<std::shared_ptr<LoopbackServer::Exchange>*>(*state);
    auto& server = *static_cast<LoopbackServer*>(self);
    server.pendingBytes_ -= (*held)->reserved;
    server.live_.erase(held->get());
    delete held;
    *state = nullptr;
  }
};

LoopbackServer::LoopbackServer(Bridge& bridge, std::vector<Asset> assets, LoopbackLimits limits)
    : bridge_(bridge),
      assets_(std::move(assets)),
      token_(newId()),
      limits_(limits),
      workers_(limits.workers) {}

bool LoopbackServer::stop() {
  if (stopped_) return *stopped_;
  if (watcher_.joinable()) {
    {
      std::lock_guard lock(watchMutex_);
      watchStopping_ = true;
    }
    watchChanged_.notify_all();
    watcher_.join();
  }
  bridge_.cancelAll();
  {
    // Answers being written stop waiting for their pages.
    std::lock_guard lock(socketsMutex_);
    for (const auto& socket : sockets_) socket->stopping = true;
  }
  // Cancelled calls end quickly; their answers go out before the connections close.
  stopped_ = workers_.drain(std::chrono::seconds(3));
  // The daemon may not stop with a suspended connection: what is still
  // running is answered now and its late reply dropped.
  live_.forEach([](Exchange*, const std::shared_ptr<Exchange>& exchange) {
    std::lock_guard lock(exchange->mutex);
    if (exchange->resumed || !exchange->submitted) return;
    exchange->resumed = true;
    exchange->reply = Bridge::Reply{503, answerError("The program is stopping")};
    MHD_resume_connection(exchange->connection);
  });
  // The answers are on their way out; the connections close once they are sent.
  auto until = Clock::now() + std::chrono::seconds(2);
  while (live_.size() > 0 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return *stopped_;
}

LoopbackServer::~LoopbackServer() {
  stop();
  // The sockets' readers end when their sockets shut; answers still due go nowhere.
  std::vector<std::shared_ptr<Socket>> sockets;
  {
    std::lock_guard lock(socketsMutex_);
    sockets.swap(sockets_);
  }
  for (const auto& socket : sockets) {
    socket->stopping = true;
    {
      std::lock_guard lock(socket->writing);
      if (!socket->closed) ::shutdown(socket->fd, SHUT_RDWR);
    }
    socket->reader.join();
  }
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

Expected<std::unique_ptr<LoopbackServer>> LoopbackServer::start(Bridge& bridge,
                                                                std::vector<Asset> assets,
                                                                std::string_view address,
                                                                LoopbackLimits limits) {
  std::size_t colon = address.rfind(':');
  int port = -1;
  if (colon != std::string_view::npos) {
    std::string_view digits = address.substr(colon + 1);
    auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (problem != std::errc() || end != digits.data() + digits.size()) port = -1;
  }
  if (address.substr(0, colon) != "127.0.0.1" || port < 0 || port > 65535) {
    return fail("Listen on 127.0.0.1 with a port, such as 127.0.0.1:8737");
  }
  // Room for the connection limit beside the files and sockets of calls.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, limits.connections * 2 + 1024);
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
  std::unique_ptr<LoopbackServer> server(new LoopbackServer(bridge, std::move(assets), limits));
  sockaddr_in listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(static_cast<std::uint16_t>(port));
  listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One thread polls every connection with epoll; calls run on the workers
  // while their connections are suspended, so a slow call holds up no other.
  // A connection's memory holds a request's headers and the body as it
  // arrives; it is cleared for each request, so room beyond that costs at
  // every call.
  MHD_AccessHandlerCallback handle = &ServerCallbacks::handle;
  MHD_RequestCompletedCallback completed = &ServerCallbacks::completed;
  server->daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_ALLOW_UPGRADE |
          MHD_USE_ERROR_LOG,
      0, nullptr, nullptr, handle, server.get(), MHD_OPTION_SOCK_ADDR,
      reinterpret_cast<sockaddr*>(&listen), MHD_OPTION_NOTIFY_COMPLETED, completed, server.get(),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(64 << 10),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(limits.connections),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.idleSeconds),
      MHD_OPTION_NOTIFY_CONNECTION, &ServerCallbacks::connection, server.get(),
      MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_END);
  if (server->daemon_ == nullptr) {
    return fail("Cannot listen on " + std::string(address) + ": " + std::strerror(errno));
  }
  server->watcher_ = std::thread([raw = server.get()] { raw->watch(); });
  server->port_ = MHD_get_daemon_info(server->daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  return server;
}

std::string LoopbackServer::pageAddress() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/#token=" + token_;
}

std::string LoopbackServer::launchCode() {
  std::string code = newId();
  std::lock_guard lock(codesMutex_);
  auto now = Clock::now();
  std::erase_if(codes_, [&](const auto& entry) { return entry.second <= now; });
  codes_.emplace(code, now + kLaunchCodeLifetime);
  return code;
}

bool LoopbackServer::takeLaunchCode(std::string_view code) {
  std::lock_guard lock(codesMutex_);
  auto found = codes_.find(std::string(code));
  if (found == codes_.end()) return false;
  bool fresh = found->second > Clock::now();
  codes_.erase(found);  // single use, fresh or not
  return fresh;
}

bool LoopbackServer::fromPage(MHD_Connection* connection) const {
  std::string port = std::to_string(port_);
  auto host = header(connection, "Host");
  if (!host || (*host != "127.0.0.1:" + port && *host != "localhost:" + port)) return false;
  if (auto origin = header(connection, "Origin")) {
    if (*origin != "http://127.0.0.1:" + port && *origin != "http://localhost:" + port)
      return false;
  }
  return true;
}

bool LoopbackServer::allowed(MHD_Connection* connection, std::string_view path) const {
  if (!fromPage(connection)) return false;
  // The launch exchange is how a page without the token gets it.
  if (path == "/bridge/launch") return true;
  auto token = header(connection, "X-Vantrel-Token");
  return token && sameSecret(*token, token_);
}

// The headers are in, nothing of the body is read: a request that is not
// allowed, or whose body could never be taken, is answered now, and the
// rest of it is discarded unread.
bool LoopbackServer::begin(MHD_Connection* connection, std::string_view path,
                           std::string_view method, void** state) {
  watchHeaders(connection, Headers::Met);
  if (method == "POST" && path.starts_with("/bridge/")) {
    if (!allowed(connection, path)) return send(connection, 403, "", "");
    std::size_t announced = 0;
    if (auto length = header(connection, "Content-Length")) {
      std::from_chars(length->data(), length->data() + length->size(), announced);
      if (announced > limits_.bodyBytes) return tooLarge(connection);
    }
    auto exchange = std::make_shared<Exchange>();
    exchange->path = path;
    exchange->connection = connection;
    // Held at once instead of grown (and copied) piece by piece.
    exchange->body.reserve(announced);
    live_.store(exchange.get(), exchange);
    *state = new std::shared_ptr<Exchange>(std::move(exchange));
    return true;
  }
  if (method == "GET" && path == "/bridge/socket") return upgrade(connection);
  if (method != "GET" && method != "HEAD") return send(connection, 405, "", "text/plain");
  if (path == "/") path = "/index.html";
  for (const Asset& asset : assets_) {
    if (asset.path == path) return send(connection, 200, asset.bytes, asset.contentType);
  }
  return send(connection, 404, "Not found", "text/plain");
}

// Bodies are bounded one by one and together, so that many large calls at
// once cannot take the program's memory.
void LoopbackServer::receive(Exchange& exchange, std::string_view bytes) {
  if (exchange.tooLarge) return;
  std::size_t wanted = exchange.body.size() + bytes.size();
  std::size_t held = pendingBytes_.fetch_add(bytes.size()) + bytes.size();
  exchange.reserved += bytes.size();
  if (wanted > limits_.bodyBytes || held > limits_.pendingBytes) {
    exchange.tooLarge = true;
    std::string().swap(exchange.body);
    return;
  }
  exchange.body.append(bytes);
}

std::string LoopbackServer::tooLargeAnswer() const {
  return answerError("The call is larger than " + std::to_string(limits_.bodyBytes >> 20) +
                     " MiB, the most the bridge takes at once");
}

bool LoopbackServer::tooLarge(MHD_Connection* connection) {
  return send(connection, 413, tooLargeAnswer(), "application/json");
}

bool LoopbackServer::respond(MHD_Connection* connection, Exchange& exchange) {
  if (exchange.tooLarge) return tooLarge(connection);
  if (exchange.path == "/bridge/cancel") {
    // Cancels are answered at once, never queued behind calls.
    Bridge::Reply reply = bridge_.handleCancel(exchange.body);
    return send(connection, static_cast<unsigned>(reply.status), reply.body, "");
  }
  if (exchange.path == "/bridge/launch") {
    auto request = fromJson<LaunchRequest>(exchange.body);
    if (!request || !takeLaunchCode(request->Code)) return send(connection, 403, "", "");
    return send(connection, 200, "{\"token\":\"" + token_ + "\"}", "application/json");
  }
  if (exchange.path != "/bridge/call") return send(connection, 404, "", "");
  {
    std::lock_guard lock(exchange.mutex);
    if (exchange.reply) {
      Bridge::Reply& reply = *exchange.reply;
      return sendOwned(connection, static_cast<unsigned>(reply.status), std::move(reply.body),
                       reply.status == 200 || reply.status == 503 ? "application/json" : "");
    }
    if (exchange.submitted) return true;  // resumed without a reply: not yet
    exchange.submitted = true;
  }
  MHD_suspend_connection(connection);
  std::shared_ptr<Exchange> shared = live_.load(&exchange).value_or(nullptr);
  workers_.submit([this, shared] {
    Bridge::Reply reply = bridge_.handleCall(shared->body);
    bool large = reply.large;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->resumed) return;  // the server stopped first
      shared->reply = std::move(reply);
      shared->resumed = true;
      MHD_resume_connection(shared->connection);
    }
    if (large) returnFreePagesSoon();
  });
  return true;
}

void LoopbackServer::watchHeaders(MHD_Connection* connection, Headers state) {
  constexpr auto kNever = Clock::time_point::max();
  auto due = Clock::now() + std::chrono::seconds(limits_.headerSeconds);
  {
    std::lock_guard lock(watchMutex_);
    if (state == Headers::Opened) {
      watched_[connection] = {due};
    } else if (state == Headers::Closed) {
      watched_.erase(connection);
      return;
    } else {
      // Only a connection that is still open is watched: it is erased before
      // its socket is closed, so the watcher never shuts another's.
      auto found = watched_.find(connection);
      if (found == watched_.end() || found->second.upgraded) return;
      // An open WebSocket sends no more headers.
      found->second.upgraded = state == Headers::Upgraded;
      found->second.due = state == Headers::Due ? due : kNever;
      if (state != Headers::Due) return;
    }
  }
  // A new time to keep: the watcher sleeps until the earliest.
  watchChanged_.notify_all();
}

// Trickling one byte now and then keeps a connection from going idle, but
// not from being late with its headers. The watcher sleeps until the
// earliest time due, and for good while none is.
void LoopbackServer::watch() {
  std::unique_lock lock(watchMutex_);
  while (!watchStopping_) {
    auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto& [connection, watch] : watched_) {
      if (watch.due > now) {
        next = std::min(next, watch.due);
        continue;
      }
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      int unread = 0;
      if (info != nullptr && ::ioctl(info->connect_fd, FIONREAD, &unread) == 0 && unread > 0) {
        // Bytes not yet read: the server is late under load, not the client.
        watch.due = now + std::chrono::seconds(1);
        next = std::min(next, watch.due);
        continue;
      }
      watch.due = Clock::time_point::max();
      // The server sees the end of the stream and closes the connection itself.
      if (info != nullptr) ::shutdown(info->connect_fd, SHUT_RDWR);
    }
    if (next == Clock::time_point::max()) {
      watchChanged_.wait(lock);
    } else {
      watchChanged_.wait_until(lock, next);
    }
  }
}

bool LoopbackServer::upgrade(MHD_Connection* connection) {
  auto protocols = header(connection, "Sec-WebSocket-Protocol");
  if (!fromPage(connection) || !protocols || !offersToken(*protocols, token_)) {
    return send(connection, 403, "", "");
  }
  auto key = header(connection, "Sec-WebSocket-Key");
  auto version = header(connection, "Sec-WebSocket-Version");
  auto wanted = header(connection, "Upgrade");
  if (!key || version != "13" || !wanted || toLowerAscii(*wanted) != "websocket") {
    return send(connection, 400, "", "");
  }
  watchHeaders(connection, Headers::Upgraded);
  MHD_UpgradeHandler upgraded = &ServerCallbacks::upgraded;
  MHD_Response* response = MHD_create_response_for_upgrade(upgraded, this);
  if (response == nullptr) return false;
  MHD_add_response_header(response, "Upgrade", "websocket");
  MHD_add_response_header(response, "Sec-WebSocket-Accept", socketAccept(*key).c_str());
  MHD_add_response_header(response, "Sec-WebSocket-Protocol", "vantrel");
  MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_SWITCHING_PROTOCOLS, response);
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

// Reads frames until the page closes, the socket fails or the page breaks
// the protocol; each whole text message is handed on.
void LoopbackServer::serve(std::shared_ptr<Socket> socket, std::string extra) {
  std::string buffer = std::move(extra);
  std::size_t at = 0;
  // `count` more bytes past `at`, read as they come. After a message the
  // reader keeps reading awake for a moment, as idle workers do, since the
  // next call of a page often follows at once.
  auto awakeUntil = std::chrono::steady_clock::time_point();
  auto need = [&](std::size_t count) {
    while (buffer.size() - at < count) {
      if (at > 0) {
        buffer.erase(0, at);
        at = 0;
      }
      // Read straight into the buffer, the rest of a large frame at once.
      std::size_t have = buffer.size();
      std::size_t want = std::max<std::size_t>(count - have, 64 * 1024);
      ssize_t got = 0;
      buffer.resize_and_overwrite(have + want, [&](char* data, std::size_t) {
        got = ::recv(socket->fd, data + have, want, 0);
        return have + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
      });
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN && std::chrono::steady_clock::now() < awakeUntil) {
        relax();
        continue;
      }
      if (got < 0 && errno == EAGAIN && await(socket->fd, POLLIN)) continue;
      if (got <= 0) return false;
      awakeUntil = std::chrono::steady_clock::now() + kBusyWait;
    }
    return true;
  };
  auto closeWith = [&](unsigned code) {
    char reason[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    socket->send(0x8, {std::string_view(reason, 2)});
  };
  // A call's prefix line beside the largest body a POST takes.
  const std::size_t limit = limits_.bodyBytes + 512;
  std::string message;
  bool continuing = false;
  // The budget held for the message being put together. A message past
  // the budget is read and dropped, keeping only its prefix line, and
  // answered 413 as a POST call would be.
  struct Held {
    std::atomic<std::size_t>& pending;
    std::size_t bytes = 0;
    ~Held() { pending -= bytes; }
  } reserved{pendingBytes_};
  bool refusing = false;
  std::string head;
  while (true) {
    HeadRead read = readFrameHead(std::string_view(buffer).substr(at), limit);
    if (read.refusal != 0) return closeWith(read.refusal);
    if (!read.head) {
      if (!need(read.needed)) return;
      continue;
    }
    const FrameHead& frame = *read.head;
    at += frame.length;
    bool fin = frame.fin;
    unsigned opcode = frame.opcode;
    std::uint64_t size = frame.size;
    bool control = opcode >= 0x8;
    if (message.size() + head.size() + size > limit) return closeWith(1009);
    if (!control && !refusing) {
      if (pendingBytes_.fetch_add(size) + size > limits_.pendingBytes) {
        pendingBytes_ -= size;
        refusing = true;
        head = message.substr(0, std::min<std::size_t>(message.size(), 320));
        std::string().swap(message);
        pendingBytes_ -= std::exchange(reserved.bytes, 0);
      } else {
        reserved.bytes += size;
      }
    }
    if (!control && refusing) {
      // Read in pieces and dropped, but for the start of the message.
      for (std::uint64_t done = 0; done < size;) {
        std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 64 * 1024));
        if (!need(piece)) return;
        if (head.size() < 320) {
          std::string part = buffer.substr(at, std::min(piece, 320 - head.size()));
          unmask(part.data(), part.size(), frame.key, done);
          head += part;
        }
        at += piece;
        done += piece;
      }
      if ((opcode == 0x0) != continuing) return closeWith(1002);
      continuing = !fin;
      if (fin) {
        refusing = false;
        onMessage(socket, std::exchange(head, std::string()) + "\n", 0);
      }
      continue;
    }
    if (!need(size)) return;
    // Unmasked where it lies; a message's text is copied at most once, into the message.
    char* data = buffer.data() + at;
    unmask(data, size, frame.key);
    std::string_view payload(data, size);
    at += size;
    switch (opcode) {
      case 0x1:
      case 0x0:
        if ((opcode == 0x0) != continuing) return closeWith(1002);
        if (fin && message.empty() && size > kKeptBufferBytes && at == buffer.size()) {
          // A large message that ends the buffer becomes the message itself,
          // moved down over its frame's head instead of copied.
          buffer.erase(0, buffer.size() - size);
          message = std::exchange(buffer, std::string());
          at = 0;
        } else {
          message.append(payload);
        }
        continuing = !fin;
        if (fin) {
          onMessage(socket, std::exchange(message, std::string()),
                    std::exchange(reserved.bytes, 0));
        }
        break;
      case 0x8:
        return closeWith(1000);
      case 0x9:
        socket->send(0xA, {payload});
        break;
      case 0xA:
        break;
      default:
        return closeWith(1003);  // binary and unknown messages
    }
    // A connection keeps only a small buffer between messages.
    if (buffer.capacity() > kKeptBufferBytes && buffer.size() - at <= kKeptBufferBytes) {
      buffer.erase(0, at);
      buffer.shrink_to_fit();
      at = 0;
    }
  }
}

// `reserved` is 0 for a call that did not fit the budget: it is answered 413.
void LoopbackServer::onMessage(const std::shared_ptr<Socket>& socket, std::string message,
                               std::size_t reserved) {
  std::size_t line = message.find('\n');
  std::string_view head = std::string_view(message).substr(0, line == std::string::npos ? 0 : line);
  std::string_view body = std::string_view(message).substr(line + 1);
  if (line == std::string::npos || line > 300 ||
      (!head.starts_with("call ") && !head.starts_with("cancel "))) {
    pendingBytes_ -= reserved;
    return;
  }
  if (head.starts_with("cancel ")) {
    pendingBytes_ -= reserved;
    // Answered at once on the reader, never queued behind calls; a call
    // still waiting for its turn is answered here as cancelled.
    auto cancelled = fromJson<CallId>(body);
    std::optional<SocketCall> dropped;
    if (cancelled && !cancelled->ID.empty()) {
      std::lock_guard lock(socket->callsMutex);
      auto waiting = std::ranges::find(socket->waiting, cancelled->ID, &SocketCall::id);
      if (waiting != socket->waiting.end()) {
        dropped = std::move(*waiting);
        socket->waiting.erase(waiting);
      }
    }
    if (dropped) {
      pendingBytes_ -= dropped->reserved;
      socket->send(0x1, {"answer ", dropped->id, " 200\n", answerError("context canceled")});
    } else {
      (void)bridge_.handleCancel(body);
    }
    return;
  }
  SocketCall call{std::string(head.substr(5)), std::move(message), line, reserved};
  if (reserved == 0) {
    socket->send(0x1, {"answer ", call.id, " 413\n", tooLargeAnswer()});
    return;
  }
  {
    std::lock_guard lock(socket->callsMutex);
    if (socket->running >= limits_.socketCalls) {
      socket->waiting.push_back(std::move(call));
      return;
    }
    ++socket->running;
  }
  // A worker answers the socket's calls that wait after this one, in turn.
  workers_.submit([this, socket, call = std::move(call)]() mutable {
    answer(socket, std::move(call));
    while (auto next = socket->next()) answer(socket, std::move(*next));
  });
}

void LoopbackServer::answer(const std::shared_ptr<Socket>& socket, SocketCall call) {
  Bridge::Reply reply = bridge_.handleCall(std::string_view(call.message).substr(call.line + 1));
  pendingBytes_ -= call.reserved;
  std::string status = std::to_string(reply.status);
  socket->send(0x1, {"answer ", call.id, " ", status, "\n", reply.body});
  if (reply.large) returnFreePagesSoon();
}

namespace {

class BrowserWindows final : public Windows {
 public:
  explicit BrowserWindows(LoopbackServer& server) : server_(server) {}
  Expected<void> open(std::string_view address) override {
    // Other local users can read a process's arguments: the address
    // carries a launch code that works once, for a minute, never the token.
    std::string url = "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(address) +
                      "#code=" + server_.launchCode();
    // The address goes to xdg-open as one argument; no shell reads it.
    char* argv[] = {const_cast<char*>("xdg-open"), url.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) == 0) {
      // Reaped when it ends, so that no opener stays behind as a zombie.
      std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
      return {};
    }
    std::printf("Open %s\n", url.c_str());
    std::fflush(stdout);
    return {};
  }

 private:
  LoopbackServer& server_;
};

}  // namespace

std::unique_ptr<Windows> browserWindows(LoopbackServer& server) {
  return std::make_unique<BrowserWindows>(server);
}

}  // namespace vantrel

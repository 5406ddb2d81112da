#include "shell/loopback_server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <spawn.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/ids.hpp"
#include "shell/assets.hpp"

extern char** environ;

namespace vantrel {
namespace {

// Compares without stopping at the first difference, so the time taken
// says nothing about the token.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

int send(MHD_Connection* connection, unsigned status, std::string_view body,
         std::string_view contentType) {
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(response, "Cross-Origin-Resource-Policy", "same-origin");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Cache-Control", "no-store");
  if (!contentType.empty()) {
    MHD_add_response_header(response, "Content-Type", std::string(contentType).c_str());
  }
  if (contentType.starts_with("text/html")) {
    MHD_add_response_header(response, "Content-Security-Policy", kPagePolicy);
  }
  int queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

struct LoopbackServer::Exchange {
  std::string path;
  std::string body;
};

LoopbackServer::LoopbackServer(Bridge& bridge, std::vector<Asset> assets)
    : bridge_(bridge), assets_(std::move(assets)), token_(newId()) {}

LoopbackServer::~LoopbackServer() {
  bridge_.cancelAll();
  // Calls that are ending get their answers out before the connections close.
  {
    std::unique_lock lock(exchangesMutex_);
    exchangesDone_.wait_for(lock, std::chrono::seconds(5), [&] { return exchanges_ == 0; });
  }
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

Expected<std::unique_ptr<LoopbackServer>> LoopbackServer::start(Bridge& bridge,
                                                                std::vector<Asset> assets,
                                                                std::string_view address) {
  std::size_t colon = address.rfind(':');
  int port = -1;
  if (colon != std::string_view::npos) {
    std::from_chars(address.data() + colon + 1, address.data() + address.size(), port);
  }
  if (address.substr(0, colon) != "127.0.0.1" || port < 0 || port > 65535) {
    return fail("Listen on 127.0.0.1 with a port, such as 127.0.0.1:8737");
  }
  std::unique_ptr<LoopbackServer> server(new LoopbackServer(bridge, std::move(assets)));
  sockaddr_in listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(static_cast<std::uint16_t>(port));
  listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A thread per connection: bridge calls run several at a time and a slow
  // call never holds up another.
  server->daemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG, 0,
      nullptr, nullptr, reinterpret_cast<MHD_AccessHandlerCallback>(&LoopbackServer::handle),
      server.get(), MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&listen),
      MHD_OPTION_NOTIFY_COMPLETED,
      reinterpret_cast<MHD_RequestCompletedCallback>(&LoopbackServer::completed), server.get(),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(1 << 20), MHD_OPTION_END);
  if (server->daemon_ == nullptr) {
    return fail("Cannot listen on " + std::string(address) + ": " + std::strerror(errno));
  }
  server->port_ = MHD_get_daemon_info(server->daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  return server;
}

std::string LoopbackServer::pageAddress() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/#token=" + token_;
}

bool LoopbackServer::allowed(MHD_Connection* connection) const {
  auto header = [&](const char* name) -> std::optional<std::string_view> {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
  std::string port = std::to_string(port_);
  auto host = header("Host");
  if (!host || (*host != "127.0.0.1:" + port && *host != "localhost:" + port)) return false;
  if (auto origin = header("Origin")) {
    if (*origin != "http://127.0.0.1:" + port && *origin != "http://localhost:" + port)
      return false;
  }
  auto token = header("X-Vantrel-Token");
  return token && sameSecret(*token, token_);
}

int LoopbackServer::handle(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char* upload,
                           std::size_t* uploadSize, void** state) {
  auto& server = *static_cast<LoopbackServer*>(self);
  if (*state == nullptr) {
    *state = new Exchange{url, {}};
    std::lock_guard lock(server.exchangesMutex_);
    ++server.exchanges_;
    return MHD_YES;
  }
  auto& exchange = *static_cast<Exchange*>(*state);
  std::string_view path(url);
  if (std::string_view(method) == "POST" && path.starts_with("/bridge/")) {
    if (*uploadSize > 0) {
      // Bridge bodies are bounded: a Request with its 2 MiB texts fits well.
      if (exchange.body.size() + *uploadSize > (64u << 20)) return MHD_NO;
      exchange.body.append(upload, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    return server.respond(connection, exchange);
  }
  if (std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
    return send(connection, 405, "", "text/plain");
  }
  if (path == "/") path = "/index.html";
  for (const Asset& asset : server.assets_) {
    if (asset.path == path) return send(connection, 200, asset.bytes, asset.contentType);
  }
  return send(connection, 404, "Not found", "text/plain");
}

int LoopbackServer::respond(MHD_Connection* connection, Exchange& exchange) {
  if (!allowed(connection)) return send(connection, 403, "", "");
  Bridge::Reply reply;
  if (exchange.path == "/bridge/call") {
    reply = bridge_.handleCall(exchange.body);
  } else if (exchange.path == "/bridge/cancel") {
    reply = bridge_.handleCancel(exchange.body);
  } else {
    reply = {404, ""};
  }
  return send(connection, static_cast<unsigned>(reply.status), reply.body,
              reply.status == 200 ? "application/json" : "");
}

void LoopbackServer::completed(void* self, MHD_Connection*, void** state, int) {
  if (*state == nullptr) return;
  delete static_cast<Exchange*>(*state);
  *state = nullptr;
  auto& server = *static_cast<LoopbackServer*>(self);
  std::lock_guard lock(server.exchangesMutex_);
  if (--server.exchanges_ == 0) server.exchangesDone_.notify_all();
}

namespace {

class BrowserWindows final : public Windows {
 public:
  explicit BrowserWindows(const LoopbackServer& server) : server_(server) {}
  Expected<void> open(std::string_view address) override {
    std::string url = "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(address) +
                      "#token=" + server_.token();
    // The address goes to xdg-open as one argument; no shell reads it.
    char* argv[] = {const_cast<char*>("xdg-open"), url.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) == 0) return {};
    std::printf("Open %s\n", url.c_str());
    std::fflush(stdout);
    return {};
  }

 private:
  const LoopbackServer& server_;
};

}  // namespace

std::unique_ptr<Windows> browserWindows(const LoopbackServer& server) {
  return std::make_unique<BrowserWindows>(server);
}

}  // namespace vantrel

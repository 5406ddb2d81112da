// A real HTTP(S) server on 127.0.0.1 for tests (test_server.py), started
// as a child process and stopped when the object dies.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

class TestServer {
 public:
  // With `clientAuthority`, a TLS server demands a client certificate
  // issued by it; /whoami answers with the certificate's common name.
  explicit TestServer(std::optional<TlsFiles> tls = std::nullopt,
                      std::optional<std::filesystem::path> clientAuthority = std::nullopt);
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path) const;

 private:
  pid_t child_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

// A forward proxy on 127.0.0.1 (test_proxy.py): HTTP, CONNECT and SOCKS5 on
// one port, asking for `user` ("name:password") when given; with `tls`, an
// HTTPS proxy.
class TestProxy {
 public:
  explicit TestProxy(std::optional<std::string> user = std::nullopt,
                     std::optional<TlsFiles> tls = std::nullopt);
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;
  ~TestProxy();

  int port() const { return port_; }

 private:
  pid_t child_ = -1;
  int port_ = 0;
};

// WebSocket servers on 127.0.0.1 (test_websocket.py): Python's websockets,
// and one that writes hostile frames byte for byte (`raw`).
class WebSocketServer {
 public:
  explicit WebSocketServer(std::optional<TlsFiles> tls = std::nullopt,
                           std::optional<std::filesystem::path> clientAuthority = std::nullopt);
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;
  ~WebSocketServer();

  int port() const { return port_; }
  // "ws://127.0.0.1:PORT" (wss:// with TLS) followed by `path`.
  std::string url(std::string_view path, bool raw = false) const;

 private:
  pid_t child_ = -1;
  int port_ = 0;
  int rawPort_ = 0;
  bool tls_ = false;
};

// The OpenID Connect provider of the sign-in tests (frontend/e2e/
// oidc_provider.mjs) on 127.0.0.1, with `options` such as "--access-ttl".
class OidcProvider {
 public:
  explicit OidcProvider(std::vector<std::string> options = {});
  OidcProvider(const OidcProvider&) = delete;
  OidcProvider& operator=(const OidcProvider&) = delete;
  ~OidcProvider();

  // "http://127.0.0.1:PORT" followed by `path`; the issuer without one.
  std::string url(std::string_view path = "") const;
  // Plays the user in Chromium at `url` (oidc_browser.mjs): signs in as
  // alice and agrees; gives the address the browser was sent back to.
  static std::string browse(const std::string& url);
  // A program in `folder` that does the same with the address it is given,
  // in the background, for VANTREL_BROWSER.
  static std::filesystem::path browserProgram(const std::filesystem::path& folder);

 private:
  pid_t child_ = -1;
  int port_ = 0;
};

// nghttpd serving the files of `root` over HTTP/2 on 127.0.0.1: with TLS,
// or in clear text to clients that speak HTTP/2 from the first byte.
class Http2Server {
 public:
  Http2Server(const std::filesystem::path& root, std::optional<TlsFiles> tls);
  Http2Server(const Http2Server&) = delete;
  Http2Server& operator=(const Http2Server&) = delete;
  ~Http2Server();

  std::string url(std::string_view path) const;

 private:
  pid_t child_ = -1;
  int port_ = 0;
  bool tls_ = true;
};

}  // namespace vantrel::testing

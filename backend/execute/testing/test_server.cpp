#include "execute/testing/test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

// Handed to posix_spawnp so that children inherit this process's environment, PATH included.
extern char** environ;

namespace vantrel::testing {

namespace {

// Starts a script (Python's unless `program` says) that prints "PORT <n>"
// once it listens, or "PORT <n> <m>" for two ports.
pid_t startScript(const char* script, const std::vector<std::string>& options, int& port,
                  int* second = nullptr, const char* program = "python3") {
  int pipe[2];
  if (::pipe(pipe) != 0) std::abort();
  std::vector<std::string> arguments = {program, script};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe[0]);
  pid_t child = -1;
  if (posix_spawnp(&child, program, &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  FILE* output = ::fdopen(pipe[0], "r");
  char line[64] = {};
  int other = 0;
  if (output == nullptr || std::fgets(line, sizeof line, output) == nullptr ||
      std::sscanf(line, "PORT %d %d", &port, &other) < (second ? 2 : 1)) {
    throw std::runtime_error(std::string(script) + " did not start");
  }
  if (second != nullptr) *second = other;
  std::fclose(output);
  return child;
}

// The check matters: kill with -1, the value of a child that never started, would signal every
// process it may reach. Waiting afterwards reaps the child, so no zombie stays behind.
void stop(pid_t child) {
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

// The scripts' options for TLS and for an authority of client certificates.
std::vector<std::string> tlsOptions(const std::optional<TlsFiles>& tls,
                                    const std::optional<std::filesystem::path>& clientAuthority) {
  std::vector<std::string> options;
  if (tls) {
    options.insert(options.end(),
                   {"--cert", tls->certificate.string(), "--key", tls->key.string()});
  }
  if (clientAuthority) options.insert(options.end(), {"--client-ca", clientAuthority->string()});
  return options;
}

}  // namespace

TestServer::TestServer(std::optional<TlsFiles> tls,
                       std::optional<std::filesystem::path> clientAuthority)
    : tls_(tls.has_value()) {
  child_ = startScript(VANTREL_TEST_SERVER, tlsOptions(tls, clientAuthority), port_);
}

TestProxy::TestProxy(std::optional<std::string> user, std::optional<TlsFiles> tls) {
  std::vector<std::string> options = tlsOptions(tls, std::nullopt);
  if (user) options.insert(options.end(), {"--user", *user});
  child_ = startScript(VANTREL_TEST_PROXY, options, port_);
}

TestProxy::~TestProxy() { stop(child_); }

WebSocketServer::WebSocketServer(std::optional<TlsFiles> tls,
                                 std::optional<std::filesystem::path> clientAuthority)
    : tls_(tls.has_value()) {
  child_ = startScript(VANTREL_TEST_WEBSOCKET, tlsOptions(tls, clientAuthority), port_, &rawPort_);
}

WebSocketServer::~WebSocketServer() { stop(child_); }

std::string WebSocketServer::url(std::string_view path, bool raw) const {
  return std::string(tls_ ? "wss" : "ws") +
         "://127.0.0.1:" + std::to_string(raw ? rawPort_ : port_) + std::string(path);
}

TestServer::~TestServer() { stop(child_); }

OidcProvider::OidcProvider(std::vector<std::string> options) {
  child_ = startScript(VANTREL_OIDC_PROVIDER, options, port_, nullptr, "node");
}

OidcProvider::~OidcProvider() { stop(child_); }

std::string OidcProvider::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::filesystem::path OidcProvider::browserProgram(const std::filesystem::path& folder) {
  std::filesystem::path program = folder / "browser";
  std::FILE* file = std::fopen(program.c_str(), "w");
  if (file == nullptr) std::abort();
  std::fprintf(file, "#!/bin/sh\nnode '%s' \"$1\" >/dev/null 2>&1 &\n", VANTREL_OIDC_BROWSER);
  std::fclose(file);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  return program;
}

std::string OidcProvider::browse(const std::string& url) {
  std::string command = "node " + std::string(VANTREL_OIDC_BROWSER) + " '" + url + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// Adds no slash: `path` has to bring its own, as in "/echo".
std::string TestServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

namespace {

// A port that was free a moment ago, for servers that cannot report theirs.
int freePort() {
  // The address leaves the port at 0, which asks the kernel to pick one; getsockname then tells
  // which. Closing the socket frees it for the server, so another process could take it in
  // between.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Probes by opening a connection and closing it at once.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

// port_ is set before the body runs, since the command line needs it. nghttpd expects the private
// key before the certificate.
Http2Server::Http2Server(const std::filesystem::path& root, std::optional<TlsFiles> tls)
    : port_(freePort()), tls_(tls.has_value()) {
  std::vector<std::string> arguments = {"nghttpd", "-d", root.string(), std::to_string(port_)};
  if (tls) {
    arguments.push_back(tls->key.string());
    arguments.push_back(tls->certificate.string());
  } else {
    arguments.push_back("--no-tls");
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&child_, "nghttpd", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("nghttpd did not start");
  }
  // nghttpd reports no port, so readiness is found by trying: at most 200 times with 10 ms
  // between, about two seconds.
  for (int attempt = 0; attempt < 200 && !accepts(port_); ++attempt) ::usleep(10'000);
}

Http2Server::~Http2Server() { stop(child_); }

std::string Http2Server::url(std::string_view path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) +
         std::string(path);
}

}  // namespace vantrel::testing

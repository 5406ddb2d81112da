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

extern char** environ;

namespace vantrel::testing {

TestServer::TestServer(std::optional<TlsFiles> tls,
                       std::optional<std::filesystem::path> clientAuthority)
    : tls_(tls.has_value()) {
  int pipe[2];
  if (::pipe(pipe) != 0) std::abort();
  std::vector<std::string> arguments = {"python3", VANTREL_TEST_SERVER};
  if (tls) {
    arguments.insert(arguments.end(),
                     {"--cert", tls->certificate.string(), "--key", tls->key.string()});
  }
  if (clientAuthority)
    arguments.insert(arguments.end(), {"--client-ca", clientAuthority->string()});
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe[0]);
  if (posix_spawnp(&child_, "python3", &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  FILE* output = ::fdopen(pipe[0], "r");
  if (output == nullptr || std::fscanf(output, "PORT %d", &port_) != 1) {
    throw std::runtime_error("the test server did not start");
  }
  std::fclose(output);
}

TestServer::~TestServer() {
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
}

std::string TestServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

namespace {

// A port that was free a moment ago, for servers that cannot report theirs.
int freePort() {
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
  for (int attempt = 0; attempt < 200 && !accepts(port_); ++attempt) ::usleep(10'000);
}

Http2Server::~Http2Server() {
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
}

std::string Http2Server::url(std::string_view path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) +
         std::string(path);
}

}  // namespace vantrel::testing

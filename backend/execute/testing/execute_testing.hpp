// The fixture of execution tests: a real server on 127.0.0.1 and the
// sources an execution reads, with a jar that records what it is given.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "execute/execute.hpp"
#include "execute/testing/test_server.hpp"
#include "prepare/prepare_testing.hpp"

namespace vantrel::testing {

// A jar that keeps every cookie it is given and sends all of them back.
class RecordingJar final : public CookieJar {
 public:
  std::string cookieHeader(std::string_view) override { return cookies; }
  // Keeps the name=value part up to the first ';' and drops the attributes: "a=1; Path=/" then
  // "b=2" gives "a=1; b=2". A repeated name is appended again, not replaced.
  void store(std::string_view, const std::vector<std::string>& setCookie) override {
    for (const std::string& line : setCookie) {
      if (!cookies.empty()) cookies += "; ";
      cookies += line.substr(0, line.find(';'));
    }
  }
  std::string cookies;
};

class ExecuteTest : public FilesTest {
 protected:
  Expected<Result> run(Request request, Sessions sessions = Sessions::Off,
                       const CallContext* call = nullptr) {
    if (request.Method.empty()) request.Method = "GET";
    CallContext none;
    ExecutionSources sources{
        uploads,
        keychain,
        credentials,
        downloads,
        [this](const std::string&, const std::string&) { return jar; },
        [this](const std::string&) { return roots; },
        [this](const std::string&) -> Expected<std::optional<ClientIdentity>> { return identity; },
        [this](const ParsedUrl&) -> Expected<std::optional<ProxyChoice>> { return proxy; }};
    sources.socket = socket;
    sources.onSocketMessage = [this](const SocketMessage& message, std::string_view) {
      std::lock_guard lock(messagesMu);
      messages.push_back(message);
    };
    return execute(call ? *call : none, environment, VaultVariables::Refused, sessions,
                   std::move(request), authentication, sources);
  }
  Result ok(Request request, Sessions sessions = Sessions::Off) {
    auto result = run(std::move(request), sessions);
    EXPECT_TRUE(result) << result.error().message();
    return result.value_or(Result{});
  }
  std::string failure(Request request) {
    auto result = run(std::move(request));
    return result ? "succeeded" : result.error().message();
  }
  static Request get(std::string url, bool follow = false) {
    Request request;
    request.Method = "GET";
    request.URL = std::move(url);
    request.FollowRedirects = follow;
    return request;
  }

  TestServer server;
  Environment environment{"Dev", TextMap{}};
  Authentication authentication;
  MemoryKeychain keychain;
  Credentials credentials;
  Downloads downloads;
  std::shared_ptr<RecordingJar> jar = std::make_shared<RecordingJar>();
  std::shared_ptr<const std::string> roots;
  std::optional<ClientIdentity> identity;
  std::optional<ProxyChoice> proxy;
  // A WebSocket request's control, and every message it logged.
  SocketControl* socket = nullptr;
  std::mutex messagesMu;
  std::vector<SocketMessage> messages;
};

}  // namespace vantrel::testing

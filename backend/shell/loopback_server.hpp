// Loopback browser mode: the page and the bridge over HTTP on 127.0.0.1,
// for machines without a display and for tests in a browser. Every bridge
// request must carry the launch token, a Host of this server and, when it
// has one, the page's own Origin; anything else is refused with 403 and
// runs nothing. No CORS headers are ever sent.
//
// Besides POST /bridge/call and /bridge/cancel, GET /bridge/socket opens a
// WebSocket (the same checks at the upgrade; the token comes as the second
// of the subprotocols "vantrel" and TOKEN) that carries calls and cancels
// on one connection, so that a browser's limit of connections per host
// never holds a call or a cancel behind others. Its text messages:
//   page:   "call ID\n" + the body of a POST call, "cancel ID\n" + {"id"}
//   server: "answer ID STATUS\n" + the body a POST call is answered with
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/concurrent_map.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/dialogs.hpp"
#include "shell/worker_pool.hpp"

struct MHD_Daemon;
struct MHD_Connection;

namespace vantrel {

// What the loopback server lets clients take.
struct LoopbackLimits {
  std::size_t connections = 4096;
  // Connections that send nothing for this long close, idle or half-sent.
  unsigned idleSeconds = 15;
  // A request's headers must be complete this long after the connection
  // opened or its last request ended, however slowly they trickle in.
  unsigned headerSeconds = 10;
  // A WebSocket that takes no frame of an answer for this long is closed.
  unsigned writeSeconds = 15;
  // Calls run on this many workers; more calls wait for one.
  std::size_t workers = WorkerPool::kDefaultThreads;
  // One WebSocket's calls take at most this many of them at once; its
  // further calls wait in order, so one page cannot hold every worker.
  std::size_t socketCalls = WorkerPool::kDefaultThreads / 2;
  // One call's body, and the bodies of all calls being received.
  std::size_t bodyBytes = 64u << 20;
  std::size_t pendingBytes = 256u << 20;
};
class LoopbackServer {
 public:
  // Listens on `address` ("127.0.0.1:PORT"; port 0 picks a free one).
  static Expected<std::unique_ptr<LoopbackServer>> start(Bridge& bridge, std::vector<Asset> assets,
                                                         std::string_view address,
                                                         LoopbackLimits limits = LoopbackLimits());
  // Cancels the calls that are running and lets them answer (5 seconds at
  // most); false when some call ignored its cancel and still runs, and the
  // process should end without destroying what it uses. Once is enough.
  bool stop();
  // Stops, then closes every connection.
  ~LoopbackServer();

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:PORT/#token=TOKEN"
  std::string pageAddress() const;
  // A code that POST /bridge/launch {"code"} exchanges for the token,
  // once, within kLaunchCodeLifetime.
  std::string launchCode();

  static constexpr std::chrono::seconds kLaunchCodeLifetime{60};

 private:
  LoopbackServer(Bridge& bridge, std::vector<Asset> assets, LoopbackLimits limits);
  struct Exchange;
  // The server's callbacks, with the exact types it calls them by.
  friend struct ServerCallbacks;
  // Each answers true when the connection stays usable.
  bool begin(::MHD_Connection* connection, std::string_view path, std::string_view method,
             void** state);
  void receive(Exchange& exchange, std::string_view bytes);
  bool respond(::MHD_Connection* connection, Exchange& exchange);
  // The 413 answer to a call over bodyBytes, and answering it.
  std::string tooLargeAnswer() const;
  bool tooLarge(::MHD_Connection* connection);
  // Host and Origin are this server's (the page's own).
  bool fromPage(::MHD_Connection* connection) const;
  // ... and the token is there, where `path` needs it.
  bool allowed(::MHD_Connection* connection, std::string_view path) const;
  bool takeLaunchCode(std::string_view code);
  // The WebSocket's upgrade, and its messages once open.
  struct Socket;
  struct SocketCall;
  bool upgrade(::MHD_Connection* connection);
  void serve(std::shared_ptr<Socket> socket, std::string extra);
  // `message` holds `reserved` bytes of the shared budget, given back once
  // it is answered.
  void onMessage(const std::shared_ptr<Socket>& socket, std::string message, std::size_t reserved);
  void answer(const std::shared_ptr<Socket>& socket, SocketCall call);
  // Connections whose request headers are due by a time: the watcher
  // shuts those that are late.
  enum class Headers { Opened, Due, Met, Upgraded, Closed };
  void watchHeaders(::MHD_Connection* connection, Headers state);
  void watch();

  Bridge& bridge_;
  std::vector<Asset> assets_;
  std::string token_;
  LoopbackLimits limits_;
  int port_ = 0;
  MHD_Daemon* daemon_ = nullptr;
  std::atomic<std::size_t> pendingBytes_ = 0;
  ConcurrentMap<Exchange*, std::shared_ptr<Exchange>> live_;
  std::mutex codesMutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> codes_;
  std::mutex socketsMutex_;
  std::vector<std::shared_ptr<Socket>> sockets_;
  std::mutex watchMutex_;
  std::condition_variable watchChanged_;
  struct HeaderWatch {
    std::chrono::steady_clock::time_point due;
    bool upgraded = false;
  };
  std::map<::MHD_Connection*, HeaderWatch> watched_;
  bool watchStopping_ = false;
  std::thread watcher_;
  std::optional<bool> stopped_;  // what stop() found
  // Last, so that it stops first: its jobs use everything above.
  WorkerPool workers_;
};

// Further windows in browser mode: the address with a launch code, opened
// with xdg-open where it exists and printed otherwise.
std::unique_ptr<Windows> browserWindows(LoopbackServer& server);

}  // namespace vantrel

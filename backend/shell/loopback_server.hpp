// Loopback browser mode: the page and the bridge over HTTP on 127.0.0.1,
// for machines without a display and for tests in a browser. Every bridge
// request must carry the launch token, a Host of this server and, when it
// has one, the page's own Origin; anything else is refused with 403 and
// runs nothing. No CORS headers are ever sent.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrent_map.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "shell/bridge.hpp"
#include "shell/dialogs.hpp"

struct MHD_Daemon;
struct MHD_Connection;

namespace vantrel {

// One file of the embedded page.
struct Asset {
  std::string path;  // "/index.html", "/assets/app.js"
  std::string contentType;
  std::string_view bytes;
};

class LoopbackServer {
 public:
  // Listens on `address` ("127.0.0.1:PORT"; port 0 picks a free one).
  static Expected<std::unique_ptr<LoopbackServer>> start(Bridge& bridge, std::vector<Asset> assets,
                                                         std::string_view address);
  ~LoopbackServer();

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:PORT/#token=TOKEN"
  std::string pageAddress() const;

 private:
  LoopbackServer(Bridge& bridge, std::vector<Asset> assets);
  struct Exchange;
  static int handle(void* self, ::MHD_Connection* connection, const char* url, const char* method,
                    const char* version, const char* upload, std::size_t* uploadSize, void** state);
  static void completed(void* self, ::MHD_Connection* connection, void** state, int reason);
  int respond(::MHD_Connection* connection, Exchange& exchange);
  bool allowed(::MHD_Connection* connection) const;

  Bridge& bridge_;
  std::vector<Asset> assets_;
  std::string token_;
  int port_ = 0;
  MHD_Daemon* daemon_ = nullptr;
  // Requests between their first byte and their answer.
  std::mutex exchangesMutex_;
  std::condition_variable exchangesDone_;
  int exchanges_ = 0;
};

// Further windows in browser mode: the address with the token, opened with
// xdg-open where it exists and printed otherwise.
std::unique_ptr<Windows> browserWindows(const LoopbackServer& server);

}  // namespace vantrel

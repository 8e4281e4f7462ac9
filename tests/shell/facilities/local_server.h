#pragma once
// A small HTTP and WebSocket server on 127.0.0.1 (port 0) for the facility
// tests. It records every request it receives, so a test can show that a
// refused request never arrived.
//
// HTTP:  /echo            -> 200, JSON {method, target, headers, body}
//        /status/<n>      -> status n with reason "Custom Reason"
//        /redirect?to=<u> -> 302 to u (percent-encoded)
//        /see-other       -> 303 to /echo
//        /bytes           -> 200 with a body that is not valid UTF-8
// WS:    any path upgrades; the server then obeys text commands:
//        "burst <n> <size>" sends n numbered messages of about size bytes,
//        "close <code> <reason>" closes, "binary" sends one binary frame,
//        anything else is echoed back.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace lark::testing {

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool websocket = false;
};

class LocalServer {
 public:
  /// Listens on `address` (127.0.0.1 by default) at a free port.
  explicit LocalServer(const std::string& address = "127.0.0.1");
  ~LocalServer();

  unsigned short port() const;
  std::vector<SeenRequest> seen() const;
  /// Connections accepted (a connection that sent nothing still counts).
  int connections() const;
  /// Close frames received from clients: {code, reason}.
  std::vector<std::pair<int, std::string>> closes_received() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lark::testing

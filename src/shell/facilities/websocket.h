#pragma once
// WebSocket connections made by the shell for the document (the host's event
// socket). One I/O thread carries every connection; text messages go to the
// document as "ws:message" events in arrival order, a close from the host ends
// the connection, and a close by the document is a normal close (1000,
// "Disconnected by client"). Only ws:// addresses on this computer are
// allowed, as for HTTP fetch.

#include <functional>
#include <memory>
#include <string>

#include "platform/bridge.h"
#include "platform/result.h"
#include "shell/facilities/http_fetch.h"

namespace lark::facilities {

struct WsTarget {
  std::string host;
  std::string port;
  std::string target;  // path and query
};

inline constexpr const char* kWsOutOfScope =
    "This address can't be opened: Lark only connects to ws://127.0.0.1 and ws://localhost.";

/// The parts of a ws:// address on this computer, or the refusal.
Result<WsTarget> parse_ws_url(const std::string& url);

class WebSocketHub {
 public:
  /// `emit` receives "ws:message" events from the I/O thread.
  explicit WebSocketHub(EmitFn emit);
  ~WebSocketHub();
  WebSocketHub(const WebSocketHub&) = delete;
  WebSocketHub& operator=(const WebSocketHub&) = delete;

  /// Any thread. `done` runs on the I/O thread with the new socket's id once
  /// the handshake succeeded, or with the failure.
  void connect(const std::string& url, HeaderList headers, std::function<void(Result<long long>)> done);
  /// Sends one text message; `done` runs once it was written.
  void send(long long id, std::string data, std::function<void(Result<void>)> done);
  /// Closes with 1000 "Disconnected by client"; `done` runs at once. No event
  /// follows for this socket.
  void close(long long id, std::function<void(Result<void>)> done);
  /// Closes every open socket the same way (the page that opened them is gone).
  void close_all();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lark::facilities

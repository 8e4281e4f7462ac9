#pragma once
// The document's way into the shell: named requests with one JSON reply each,
// and events pushed to every document view. Platform-independent; the web
// view backend feeds requests in and carries replies and events out.
//
// Every entry passes one boundary guard (guarded below): nothing thrown by a
// handler, inline or on a worker, crosses the channel; it becomes one failure
// reply. Arguments are read with platform/bridge_args.h.
//
// Threads: add() is called during start-up, before the window loads its
// document. route() is called on the UI thread. A ReplyFn and an EmitFn may
// be called from any thread, exactly once for a ReplyFn; the backend posts the
// delivery to the UI thread.

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace lark {

using Json = nlohmann::json;
// Reply records whose key order is fixed (LocalHostInfo, DeviceKeyPair).
using OrderedJson = nlohmann::ordered_json;

/// One reply: a JSON value on success, or one user-facing message on failure.
struct BridgeReply {
  bool ok = true;
  std::string body;  // serialized JSON value when ok; the message when not

  static BridgeReply value(const Json& v) { return {true, v.dump()}; }
  static BridgeReply value(const OrderedJson& v) { return {true, v.dump()}; }
  static BridgeReply null() { return {true, "null"}; }
  static BridgeReply failure(std::string message) { return {false, std::move(message)}; }
};

using ReplyFn = std::function<void(BridgeReply)>;
using EmitFn = std::function<void(const std::string& event, const Json& payload)>;
using Handler = std::function<void(const Json& args, ReplyFn reply)>;

/// The failure a handler's exception becomes: "Lark ran into an unexpected
/// problem: <what>" (or without the colon part when nothing says what).
inline BridgeReply unexpected_failure(const char* what) {
  return BridgeReply::failure(what != nullptr ? std::string("Lark ran into an unexpected problem: ") + what
                                              : std::string("Lark ran into an unexpected problem."));
}

/// The boundary guard: runs `body`, and anything it throws becomes one failure
/// sent through `reply`. Used by the router for every request and by every
/// task that answers from a worker.
template <typename Body>
void guarded(const ReplyFn& reply, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    try {
      reply(unexpected_failure(e.what()));
    } catch (...) {
    }
  } catch (...) {
    try {
      reply(unexpected_failure(nullptr));
    } catch (...) {
    }
  }
}

/// The table of everything the document may ask of the shell. The thirteen
/// commands use plain snake_case names; facilities use "area:operation"
/// names ("http:fetch", "window:show"). See docs/bridge.md.
class BridgeRouter {
 public:
  void add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

  bool has(std::string_view name) const { return handlers_.find(std::string(name)) != handlers_.end(); }

  /// Runs the handler for `name` inside the boundary guard, or replies with
  /// the unknown-command failure. Names compare byte for byte, so a name that
  /// differs only in case is declined.
  void route(const std::string& name, const Json& args, const ReplyFn& reply) const noexcept {
    guarded(reply, [&] {
      auto it = handlers_.find(name);
      if (it == handlers_.end()) {
        reply(BridgeReply::failure("Command " + name + " not found"));
        return;
      }
      it->second(args, reply);
    });
  }

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace lark

#pragma once
// The document's way into the shell: named requests with one JSON reply each,
// and events pushed to every document view. Platform-independent; the web
// view backend feeds requests in and carries replies and events out.
//
// Threads: add() is called during start-up, before the window loads its
// document. route() is called on the UI thread. A ReplyFn and an EmitFn may
// be called from any thread, exactly once for a ReplyFn; the backend posts the
// delivery to the UI thread.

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

/// The table of everything the document may ask of the shell. The thirteen
/// commands use plain snake_case names; facilities use "area:operation"
/// names ("http:fetch", "window:show"). See docs/bridge.md.
class BridgeRouter {
 public:
  void add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

  bool has(std::string_view name) const { return handlers_.find(std::string(name)) != handlers_.end(); }

  /// Runs the handler for `name`, or replies with the unknown-command failure.
  /// Names compare byte for byte, so a name that differs only in case is
  /// declined.
  void route(const std::string& name, const Json& args, ReplyFn reply) const {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) {
      reply(BridgeReply::failure("Command " + name + " not found"));
      return;
    }
    it->second(args, std::move(reply));
  }

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace lark

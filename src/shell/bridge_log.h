#pragma once
// A record of the document's bridge traffic, for test builds: with
// LARK_BRIDGE_LOG naming a file, every request is appended to it as one JSON
// line once it has been answered:
//
//   {"seq":3,"name":"http:fetch","args":{...},"ok":true,"type":"object","keys":["body",...]}
//
// `seq` counts requests in the order they came in. The reply is kept only as
// its shape (ok, the value's JSON type and, for an object, its keys), never
// its value, and arguments that carry credentials are replaced by
// "(withheld)": a key named like a secret, token or admin credential, a
// header like Authorization or x-lark-admin, a body or WebSocket message. The Windows test replays such
// a record into lark.exe and compares the shapes. Builds without
// LARK_AUTOMATION never write one.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/bridge.h"

namespace lark::shell {

/// The shape of one reply: {"ok", "type", "keys"} (keys only for objects).
Json reply_shape(const BridgeReply& reply);

/// `args` with every credential-bearing value replaced by "(withheld)".
Json withhold_secrets(const Json& args);

class BridgeLog {
 public:
  /// A log appending to `path`; an empty path logs nothing.
  explicit BridgeLog(std::string path);

  /// The log LARK_BRIDGE_LOG names, in a test build; otherwise none.
  static BridgeLog from_environment();

  bool enabled() const { return state_ != nullptr; }

  /// `reply` wrapped so that its answer is logged with the request first.
  ReplyFn wrap(const std::string& name, const Json& args, ReplyFn reply) const;

 private:
  struct State {
    std::string path;
    std::mutex mutex;
    std::atomic<long> next{0};
  };
  std::shared_ptr<State> state_;
};

}  // namespace lark::shell

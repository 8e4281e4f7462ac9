/*
 * Turns each answered bridge request into one JSON line appended to a file. withhold_secrets masks
 * credential-bearing arguments, reply_shape reduces the answer to ok, type and keys, and
 * BridgeLog::wrap ties both around the caller's ReplyFn. seq is taken when a request is wrapped,
 * but the line is written only when its reply arrives, so lines can appear out of seq order. A
 * BridgeLog built with an empty path has no State and wraps nothing.
 */
#include "shell/bridge_log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "lark/build_info.h"

namespace lark::shell {
namespace {

constexpr const char* kWithheld = "(withheld)";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// This is a substring match on the lowered key, so "apiKey", "bodyText" and "payloadSize" all
// count as secret.
bool secret_key(const std::string& key) {
  const std::string k = lower(key);
  for (const char* word : {"secret", "token", "password", "key", "admin", "body", "data", "payload", "nonce"}) {
    if (k.find(word) != std::string::npos) return true;
  }
  return false;
}

bool secret_header(const std::string& name) {
  const std::string n = lower(name);
  for (const char* word : {"auth", "admin", "cookie", "token", "key", "secret", "password"}) {
    if (n.find(word) != std::string::npos) return true;
  }
  return false;
}

const char* type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::null: return "null";
    default: return "number";
  }
}

}  // namespace

Json reply_shape(const BridgeReply& reply) {
  Json shape = {{"ok", reply.ok}};
  if (!reply.ok) return shape;
  // The body is parsed without exceptions: a body that is not JSON comes back discarded and is
  // reported as type "unreadable".
  const Json value = Json::parse(reply.body, nullptr, false);
  shape["type"] = value.is_discarded() ? "unreadable" : type_name(value);
  if (value.is_object()) {
    Json keys = Json::array();
    for (const auto& item : value.items()) keys.push_back(item.key());
    shape["keys"] = std::move(keys);
  }
  return shape;
}

Json withhold_secrets(const Json& args) {
  if (args.is_array()) {
    // A header list: [[name, value], ...].
    Json out = Json::array();
    for (const auto& item : args) {
      if (item.is_array() && item.size() == 2 && item[0].is_string() && secret_header(item[0].get<std::string>())) {
        out.push_back(Json::array({item[0], kWithheld}));
      } else {
        out.push_back(withhold_secrets(item));
      }
    }
    return out;
  }
  if (!args.is_object()) return args;
  Json out = Json::object();
  for (const auto& item : args.items()) {
    // Nulls and booleans under a secret-looking key stay visible. So {"token":null} is logged
    // unchanged, while {"token":"abc"} becomes {"token":"(withheld)"}.
    const bool plain = item.value().is_null() || item.value().is_boolean();
    out[item.key()] = secret_key(item.key()) && !plain ? Json(kWithheld) : withhold_secrets(item.value());
  }
  return out;
}

BridgeLog::BridgeLog(std::string path) {
  if (path.empty()) return;
  state_ = std::make_shared<State>();
  state_->path = std::move(path);
}

BridgeLog BridgeLog::from_environment() {
  // Without the automation build flag the variable is never read and the log stays disabled.
  const char* path = build::kAutomation ? std::getenv("LARK_BRIDGE_LOG") : nullptr;
  return BridgeLog(path != nullptr ? path : "");
}

ReplyFn BridgeLog::wrap(const std::string& name, const Json& args, ReplyFn reply) const {
  if (!state_) return reply;
  Json line = {{"seq", state_->next++}, {"name", name}, {"args", withhold_secrets(args)}};
  return [state = state_, line = std::move(line), reply = std::move(reply)](BridgeReply answer) mutable {
    line.update(reply_shape(answer));
    {
      const std::string text = line.dump() + "\n";
      // The file is opened for each line in append mode under the mutex, so concurrent replies
      // never interleave their lines. If the open fails, the line is dropped and the reply still
      // goes through.
      std::lock_guard<std::mutex> hold(state->mutex);
      if (std::FILE* file = std::fopen(state->path.c_str(), "a")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
      }
    }
    reply(std::move(answer));
  };
}

}  // namespace lark::shell

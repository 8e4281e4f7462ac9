#include "shell/wiring.h"

#include <exception>

namespace lark::shell {

void wire_hooks(ShellHooks& hooks) {
  (void)hooks;
}

void wire_router(BridgeRouter& router, ShellState& state, EmitFn emit) {
  (void)router;
  (void)state;
  (void)emit;
}

void start_background(ShellState& state, EmitFn emit) {
  (void)state;
  (void)emit;
}

void route_guarded(const BridgeRouter& router, const std::string& name, const Json& args, ReplyFn reply) noexcept {
  try {
    router.route(name, args, reply);
  } catch (const std::exception& e) {
    try {
      reply(BridgeReply::failure(std::string("The command ") + name + " failed: " + e.what()));
    } catch (...) {
    }
  } catch (...) {
    try {
      reply(BridgeReply::failure("The command " + name + " failed."));
    } catch (...) {
    }
  }
}

void open_in_browser(const std::string& url) {
  (void)url;
}

}  // namespace lark::shell

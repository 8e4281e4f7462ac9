/*
 * Connects the shell to the other subsystems: quit hooks for the update and local-host steps, the
 * router's commands and facilities, the update watch, exception-guarded routing, and new-window
 * links sent through the external-URL command.
 */
#include "shell/wiring.h"

#include <exception>
#include <memory>

#include "commands/commands.h"
#include "commands/launching.h"
#include "localhost/local_host.h"
#include "platform/process.h"
#include "shell/facilities/facilities.h"
#include "update/update.h"

namespace lark::shell {

void wire_hooks(ShellHooks& hooks) {
  hooks.install_pending_on_quit = [](ShellState& state) { update::install_pending_on_quit(state); };
  hooks.stop_local_host = [](ShellState& state) { localhost::stop_local_host(state, false); };
}

void wire_router(BridgeRouter& router, ShellState& state, EmitFn emit) {
  commands::register_commands(router, state);
  facilities::register_facilities(router, std::move(emit));
}

void start_background(ShellState& state, EmitFn emit) { update::start_update_watch(state, std::move(emit)); }

// The function is noexcept, so an exception escaping it would end the process; each failure reply
// is therefore wrapped too, and if reply itself throws, the request gets no answer.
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
  // The same checks and launch as the open_external_url command; a refused
  // address is dropped, as a new window of another origin never opens here.
  try {
    // Built once, on first use; if make_process_launcher throws, the catch below swallows it and
    // the static is initialised again on the next call.
    static const std::unique_ptr<platform::ProcessLauncher> launcher = platform::make_process_launcher();
    (void)commands::open_external_url(*launcher, url);
  } catch (...) {
  }
}

}  // namespace lark::shell
